#include "app/desktop/windows/session_picture.h"

#include <QPainter>

#include "app/common/shared_state.h"
#include "app/desktop/widgets/quality_monitor.h"
#include "app/common/shell_context.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/texture_model.h"
#include "app/models/wakelock_manager.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

namespace {

std::optional<std::string> textOf(const base::Json& start, const char* key) {
  const auto it = start.find(key);
  return it != start.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

std::optional<bool> flagOf(const base::Json& start, const char* key) {
  const auto it = start.find(key);
  return it != start.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
}

}  // namespace

SessionPicture::SessionPicture(UiInstance& instance, std::string peer, const base::Json& start, WindowType kind, QWidget* parent)
    : QWidget(parent), instance_(instance), peer_(std::move(peer)), windowAlive_(instance.aliveToken()) {
  setObjectName(QString::fromStdString("session:" + models::peerIdForDisplay(peer_)));
  setAutoFillBackground(false);
  ShellContext* shell = instance.shell();
  if (!shell) return;
  initSharedStates(*shell, peer_);
  ConnectionTypeState::init(*shell, peer_);
  ffi_ = models::FFI::create(instance);
  shell->registry.put(peer_, ffi_);
  ffi_->imageModel().addListener([this] { update(); });
  models::StartOptions options;
  options.isViewCamera = kind == WindowType::viewCamera;
  options.password = textOf(start, "password");
  options.isSharedPassword = flagOf(start, "isSharedPassword");
  options.forceRelay = flagOf(start, "forceRelay");
  options.connToken = textOf(start, "connToken");
  options.switchUuid = textOf(start, "switch_uuid");
  ffi_->ffiModel().updateEventListener(ffi_->sessionId(), peer_);
  ffi_->start(peer_, options);
  auto* monitor = new QualityMonitor(ffi_->qualityMonitorModel(), this);
  monitor->move(8, 8);
  ffi_->qualityMonitorModel().checkShowQualityMonitor(ffi_->sessionId());
  const std::string key = ffi_->sessionId();
  models::WakelockManager::of(*shell).enable(key);
  windowListener_ = instance.listenWindowEvents([this, key](const std::string& event) {
    ShellContext* ctx = instance_.shell();
    if (!ctx) return;
    if (event == "minimize") models::WakelockManager::of(*ctx).disable(key);
    else if (event == "restore" || event == "maximize") models::WakelockManager::of(*ctx).enable(key);
  });
}

SessionPicture::~SessionPicture() {
  if (!ffi_) return;
  if (!windowAlive_.expired())
    if (ShellContext* shell = instance_.shell()) {
      instance_.unlistenWindowEvents(windowListener_);
      models::WakelockManager::of(*shell).disable(ffi_->sessionId());
      shell->registry.remove<models::FFI>(peer_);
      removeSharedStates(*shell, peer_);
      ConnectionTypeState::remove(*shell, peer_);
    }
  // The aggregate keeps itself alive until its tear-down is done.
  ffi_->textureModel().onRemotePageDispose(true);
  ffi_->imageModel().disposeImage();
  ffi_->close();
}

void SessionPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const QImage* image = ffi_ ? ffi_->imageModel().image() : nullptr;
  if (!image || image->isNull()) {
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(models::peerIdForDisplay(peer_)));
    return;
  }
  const QSize fitted = image->size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, *image);
}

}  // namespace tarnwick::app
