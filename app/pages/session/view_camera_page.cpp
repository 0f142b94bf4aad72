/*
 * Runs one tab's camera session from start to teardown. The constructor opens the session,
 * registers for the first image, starts the connection, and then stacks the picture, quality
 * monitor and toolbar over the page. Pointer events enter through the region, which sends hover
 * positions to the input model and passes enter, exit and press to the page through hooks. Window
 * events and the first image come later as callbacks and adjust the blur flag, the wakelock and
 * the blocked overlay layer. The destructor takes this apart in a fixed order, after looking up
 * whether the core session should outlive the page.
 */
#include "app/pages/session/view_camera_page.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/blockable_overlay.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/image_paint.h"
#include "app/frame/kb_layout_type_chooser.h"
#include "app/frame/quality_monitor.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/touch_gesture_region.h"
#include "app/window/links.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/recording_model.h"
#include "app/window/state_global.h"
#include "app/models/texture_model.h"
#include "app/models/wakelock_manager.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

// The map is created on first use and registered under one tag, so a later call with the same
// context finds the same entries. The returned reference relies on the registry holding on to the
// map.
std::map<std::string, bool>& closeSessionOnDispose(ShellContext& ctx) {
  constexpr const char* kTag = "view_camera_close_session_on_dispose";
  auto found = ctx.registry.find<std::map<std::string, bool>>(kTag);
  if (!found) {
    found = std::make_shared<std::map<std::string, bool>>();
    ctx.registry.put(kTag, found, /*permanent=*/true);
  }
  return *found;
}

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(LifetimePtr<models::FFI> ffi, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)) {
  setObjectName("camera-view");
  // Without tracking, Qt delivers moves only while a button is held, and plain hovering would
  // never reach mouseMoveEvent.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Qt skips erasing the background for an opaque widget, so paintEvent has to cover the whole
  // rect itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The picture is painted by the camera image view inside this region.
void CameraRawPointerMouseRegion::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void CameraRawPointerMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // The session can end before the region does, so the pointer is fetched anew for each move, and
  // a null one drops the move after it was accepted.
  auto ffi = ffi_.get();
  if (!ffi) return;
  const QPointF at = event->position();
  // Only y is clamped: a position of (-3, -2) goes out as (-3, 0).
  ffi->inputModel().handlePointerDevicePos("mouse", true, "", at.x(), std::max(0.0, at.y()));
}

// The button itself is not forwarded; the page's hook uses the press to take keyboard focus and to
// correct a stale blur flag.
void CameraRawPointerMouseRegion::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onPointerDown) onPointerDown();
}

// Release, double click, wheel and keys end here: nothing of them reaches the peer.
void CameraRawPointerMouseRegion::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CameraRawPointerMouseRegion::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void CameraRawPointerMouseRegion::wheelEvent(QWheelEvent* event) { event->accept(); }
void CameraRawPointerMouseRegion::keyPressEvent(QKeyEvent* event) { event->accept(); }
void CameraRawPointerMouseRegion::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void CameraRawPointerMouseRegion::enterEvent(QEnterEvent* event) {
  if (onEnter) onEnter(event->position());
}

// A leave event carries no position, so the global cursor is mapped into the region. The result
// can lie outside the rect: with the region's corner at (100, 50) and the cursor at (95, 80), the
// hook gets (-5, 30).
void CameraRawPointerMouseRegion::leaveEvent(QEvent*) {
  if (onExit) onExit(mapFromGlobal(QCursor::pos()));
}

// Members initialize in declaration order, so params_ is filled before session_ reads its id; the
// params argument is already moved from by then. The wakelock key is a fresh UUID, which keeps
// this page's hold apart from that of another page for the same peer.
ViewCameraPage::ViewCameraPage(WindowContext& window, DesktopTabController* tabController, ViewCameraPageParams params,
                               QWidget* parent)
    : QWidget(parent), window_(window), tabController_(tabController), params_(std::move(params)),
      session_(window, window.shell(), window.aliveToken(), params_.id), wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
  setObjectName(QString::fromStdString("view_camera:" + models::peerIdForDisplay(params_.id)));
  blockState_ = std::make_shared<BlockableOverlayState>();
  ShellContext* shell = window_.shell();
  toolbarState_ = std::make_shared<ToolbarState>(window_.platformFFI().ffiBind(), [this](const std::string& line) { window_.log(line); });
  session_.open(params_.sessionId);
  // The session's dialogs open over its own page, so a hidden tab's stay with it.
  session_.ffi()->dialogManager().setOverlayState(this);

  LifetimeToken alive = lifetime_.token();
  // Registered before start(), so that an early picture is not missed. The token turns the
  // callback into a no-op once the page is being torn down.
  session_.ffi()->imageModel().addCallbackOnFirstImage([this, alive](const std::string&) {
    if (!alive.expired()) onFirstImage();
  });
  models::StartOptions options;
  options.isViewCamera = true;
  options.password = params_.password;
  options.isSharedPassword = params_.isSharedPassword;
  options.forceRelay = params_.forceRelay;
  options.connToken = params_.connToken;
  options.tabWindowId = params_.tabWindowId;
  options.display = params_.display;
  options.displays = params_.displays;
  session_.ffi()->start(params_.id, options);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The region must exist before the ImagePaint below, whose listenerBuilder puts the painted
  // widget inside it.
  region_ = new CameraRawPointerMouseRegion(session_.ffi(), this);
  region_->onEnter = [this](QPointF) { enterView(); };
  region_->onExit = [this](QPointF at) { leaveView(at); };
  region_->onPointerDown = [this] {
    // A press implies the window is active, so a blur flag still set here is stale; it is logged
    // and cleared.
    if (windowBlurred_) {
      window_.log("Unexpected status: onPointerDown is triggered while the remote window is in blur status");
      windowBlurred_ = false;
    }
    if (!region_->hasFocus()) region_->setFocus(Qt::MouseFocusReason);
  };
  ImagePaintParams view;
  view.ffi = session_.ffi();
  view.cursorOverImage = pointerOverImage_;
  view.cameraView = true;
  // The nesting is detector, region, painted picture: the picture becomes a child of the region,
  // and the region is handed to the touch detector that is returned.
  view.listenerBuilder = [this](QWidget* painted) {
    painted->setParent(region_);
    return static_cast<QWidget*>(new RawTouchGestureDetectorRegion(region_, session_.ffi(), /*isCamera=*/true));
  };
  imagePaint_ = new ImagePaint(std::move(view), this);
  overlay_ = new BlockableOverlay(imagePaint_, blockState_, this);
  imagePaint_->show();  // reparented into the overlay
  column->addWidget(overlay_, 1);
  qualityMonitor_ = new QualityMonitor(session_.ffi()->qualityMonitorModel(), this);
  session_.ffi()->qualityMonitorModel().checkShowQualityMonitor(session_.ffi()->sessionId());
  toolbar_ = new RemoteToolbar(
      params_.id, session_.ffi(), toolbarState_,
      [this, alive](const std::string& key, std::function<void(bool)> handler) {
        if (!alive.expired()) registerEnterLeaveCallback(key, std::move(handler));
      },
      [this, alive](const std::string& key) {
        if (!alive.expired()) removeEnterLeaveCallback(key);
      },
      this);
  // The toolbar is not in the column layout; it floats over its siblings and has to be on top of
  // their stacking order.
  toolbar_->raise();

  const std::string id = params_.id;
  // Deferred to the event loop because the tab is added to the controller only after this
  // constructor returns. Calling onSelected directly would look up a page that the controller does
  // not hold yet.
  QTimer::singleShot(0, this, [this, alive, id] {
    if (alive.expired() || session_.windowGone()) return;
    // Until the first picture; the picture's arrival closes it.
    if (session_.ffi()->ffiModel().waitingForFirstImage.get()) showConnectingDialog(window_, session_.ffi()->dialogManager(), id);
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(id);
  });
  if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
  session_.ffi()->ffiModel().updateEventListener(session_.ffi()->sessionId(), params_.id);
  session_.ffi()->dialogManager().loadMobileActionsOverlayVisible();
  windowListener_ = window_.listenWindowEvents([this](const std::string& event) { onWindowEvent(event); });
  // The chat window opens in the overlay; the dialogs keep opening over the whole page, above
  // the toolbar.
  applyFfi(*blockState_, *session_.ffi());
  session_.ffi()->chatModel().setOverlayState(blockState_);
  session_.ffi()->dialogManager().setOverlayState(this);
}

ViewCameraPage::~ViewCameraPage() {
  // The toolbar, the picture and the overlay listen to the aggregate's models: they go first.
  delete toolbar_;
  // The window listener stays registered until further down, and its focus branch tests this
  // pointer.
  toolbar_ = nullptr;
  // Expired only after the toolbar is deleted, so a key removal made during that deletion still
  // passes its check. From here on, a late first image is ignored.
  lifetime_.expire();
  delete qualityMonitor_;
  delete imagePaint_;
  region_ = nullptr;
  // window_ is a reference and cannot be tested itself. Once the window is gone, shell stays null
  // and the steps below that need either are skipped.
  const bool windowGone = session_.windowGone();
  ShellContext* shell = windowGone ? nullptr : window_.shell();
  bool closeSession = true;
  if (shell) {
    // The entry is consumed, so it counts for one teardown only. A stored false for this peer
    // gives keepCoreSession(true); a later page for the same peer closes its session again unless
    // a new entry is made.
    auto& entries = closeSessionOnDispose(*shell);
    if (auto it = entries.find(params_.id); it != entries.end()) {
      closeSession = it->second;
      entries.erase(it);
    }
  }
  session_.keepCoreSession(!closeSession);
  if (!windowGone)
    window_.log("VIEW CAMERA PAGE dispose session " + session_.ffi()->sessionId() + " " + models::peerIdForDisplay(params_.id));
  // The textures are the window's: a window already gone took them with it.
  if (!windowGone) {
    runDetached(session_.ffi()->textureModel().onViewCameraPageDispose(closeSession));
  }
  if (closeSession) session_.ffi()->inputModel().enterOrLeave(false);
  if (!windowGone) {
    window_.unlistenWindowEvents(windowListener_);
    session_.ffi()->dialogManager().hideMobileActionsOverlay();
  }
  session_.ffi()->imageModel().disposeImage();
  if (shell) models::WakelockManager::of(*shell).disable(wakelockKey_);
  // The session handle closes the aggregate and removes its entries as the members go.
}

std::string ViewCameraPage::sessionId() const { return session_.ffi()->sessionId(); }

void ViewCameraPage::registerEnterLeaveCallback(const std::string& key, std::function<void(bool)> callback) {
  enterLeave_.add(key, std::move(callback));
}

void ViewCameraPage::removeEnterLeaveCallback(const std::string& key) { enterLeave_.remove(key); }

// Entering and leaving are mirror images: the hover flag, the system key setting and the toolbar's
// callback each get opposite values. With no core, the flag and the callback are still updated.
void ViewCameraPage::enterView() {
  pointerOverImage_->set(true);
  if (CorvexaImpl* core = session_.ffi()->core()) {
    runDetached(core->hostStopSystemKeyPropagate(false));
  }
  enterLeave_.notify(true);
}

void ViewCameraPage::leaveView(QPointF position) {
  // The edge move is tried before the hover flag drops, and only when the model reports keyboard
  // permission. The position may already be outside the region.
  if (session_.ffi()->ffiModel().keyboard()) session_.ffi()->inputModel().tryMoveEdgeOnExit(models::Vec2{position.x(), position.y()});
  pointerOverImage_->set(false);
  if (CorvexaImpl* core = session_.ffi()->core()) {
    runDetached(core->hostStopSystemKeyPropagate(true));
  }
  enterLeave_.notify(false);
}

// Events not named here are ignored. The blur flag is set by blur alone and cleared by focus,
// restore or a press in the region.
void ViewCameraPage::onWindowEvent(const std::string& event) {
  ShellContext* shell = window_.shell();
  if (event == "focus") {
    windowBlurred_ = false;
    window_.stateGlobal().focused.set(true);
    // Back in the window: the toolbar reads the docking options again.
    if (toolbar_) toolbar_->parentUpdated();
  } else if (event == "blur") {
    windowBlurred_ = true;
    // Dropping focus here makes the next press find the region unfocused and claim focus again.
    if (region_) region_->clearFocus();
    window_.stateGlobal().focused.set(false);
  } else if (event == "restore") {
    // Cleared here as well, so a press that comes before any focus event is not logged as
    // unexpected.
    windowBlurred_ = false;
    if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
  } else if (event == "maximize") {
    // Minimizing gives up the wakelock, so both ways back, restore and maximize, take it again
    // under the same key.
    if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
  } else if (event == "minimize") {
    if (shell) models::WakelockManager::of(*shell).disable(wakelockKey_);
  }
}

void ViewCameraPage::onFirstImage() {
  ShellContext* shell = window_.shell();
  CorvexaImpl* core = session_.ffi()->core();
  // With the picture there, nothing over it is left to block.
  blockState_->setMiddleBlocked(false);
  if (!shell || !core) return;
  showKBLayoutTypeChooserIfNeeded(*shell, core, session_.ffi()->ffiModel().peerInfo->platform, session_.ffi()->dialogManager());
  // No answer from the core counts as not recording.
  session_.ffi()->recordingModel().updateStatus(core->sessionGetIsRecording(session_.ffi()->sessionId()).value_or(false));
}

}  // namespace tarnwick::app
