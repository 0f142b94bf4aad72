/*
 * Builds two ways of showing an account error. The banner is live: it listens to an error text and
 * a loading flag held by shared pointer, and a change of either runs refresh(), which works out
 * visibility and text from both values. The network panel is a snapshot: it reads its state once
 * while being built, and its Retry button calls the callback it copied.
 */
#include "app/shell/widgets/error_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {
}  // namespace

ErrorBanner::ErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                         std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), error_(std::move(error)), loading_(std::move(loading)) {
  setObjectName("error-banner");
  // The fill follows a property, not the name: the views that show a banner name it after
  // what it reports.
  setProperty("errorBanner", true);
  // A QWidget subclass paints no style sheet background unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("*[errorBanner=\"true\"] { background: %1; }").arg(widget_helpers::cssRgba(ctx.theme().color().errorBannerFill)));
  auto* l = new QHBoxLayout(this);
  l->addWidget(assetIconLabel(ctx, "info", 18, 0xFFF95151));
  text_ = new QLabel;
  text_->setObjectName("error-banner-text");
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->addWidget(text_, 1);
  auto* close = new QToolButton;
  close->setObjectName("error-banner-close");
  close->setAutoRaise(true);
  setAssetIcon(ctx, close, "close", 16);
  QObject::connect(close, &QToolButton::clicked, [onClose] {
    if (onClose) onClose();
  });
  l->addWidget(close);
  errorListener_ = error_->listen([this](const std::string&) { refresh(); });
  loadingListener_ = loading_->listen([this](const bool&) { refresh(); });
  // Sets the first state from the current values, without waiting for a change.
  refresh();
}

// Both listeners capture this, so they must be removed before the banner goes: the reactives are
// shared and may live on.
ErrorBanner::~ErrorBanner() {
  error_->unlisten(errorListener_);
  loading_->unlisten(loadingListener_);
}

void ErrorBanner::refresh() {
  // Loading wins over an error: with loading true and error "x" the banner hides, and it comes
  // back with "x" once loading turns false.
  const bool hidden = loading_->get() || error_->get().empty();
  // Shown by its layout once placed: showing it before would open it as a window of its own.
  if (hidden || parentWidget()) setVisible(!hidden);
  if (hidden) return;
  const auto text = QString::fromStdString(translate(ctx_, error_->get()));
  text_->setText(text);
  text_->setToolTip(text);
}

QWidget* buildErrorBanner(ShellContext& ctx, std::function<void()> onClose,
                          std::shared_ptr<Reactive<std::string>> error, std::shared_ptr<Reactive<bool>> loading) {
  return new ErrorBanner(ctx, std::move(onClose), std::move(error), std::move(loading));
}

QWidget* netWorkErrorWidget(ShellContext& ctx, const AccountErrorState& state) {
  auto* panel = new QWidget;
  panel->setObjectName("network-error");
  auto* l = new QVBoxLayout(panel);
  l->setAlignment(Qt::AlignCenter);
  if (!state.failureFromServerReply) {
    auto* tip = new QLabel(QString::fromStdString(translate(ctx, "network_error_tip")));
    tip->setAlignment(Qt::AlignCenter);
    l->addWidget(tip);
  }
  auto* retry = new QPushButton(QString::fromStdString(translate(ctx, "Retry")));
  retry->setObjectName("button-Retry");
  // Copies the callback, since state is a reference that may be gone by the time of a click.
  QObject::connect(retry, &QPushButton::clicked, [refresh = state.refreshCurrentUser] {
    if (refresh) refresh();
  });
  l->addWidget(retry, 0, Qt::AlignHCenter);
  auto* error = new QLabel(QString::fromStdString(state.errorText));
  error->setObjectName("network-error-text");
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error->setStyleSheet("color: red; font-size: 11px;");
  error->setAlignment(Qt::AlignCenter);
  l->addWidget(error);
  return panel;
}

}  // namespace tarnwick::app
