/*
 * Drives one remote-desktop tab from its first show to its disposal. Showing the page calls
 * start(), which opens the session, hooks its models, starts the connection and builds the
 * widgets. From then on model listeners and window, pointer and focus events steer the dialogs,
 * the overlays and the keyboard focus. The peer counts as ready once its description has been
 * received and the first image is no longer awaited, and several methods test that pair. Callbacks
 * that may run late carry a token of lifetime_, which the destructor expires before it undoes
 * listeners and deletes widgets.
 */
#include "app/pages/session/remote_page.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/peer_bool_option.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/blockable_overlay.h"
#include "app/shell/widgets/dialog_questions.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/shell/widgets/mobile_actions.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/frame/toolbar.h"
#include "app/pages/technician/tarnwick_clipboard_status.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/cursor_paint.h"
#include "app/frame/image_paint.h"
#include "app/frame/kb_layout_type_chooser.h"
#include "app/frame/quality_monitor.h"
#include "app/frame/remote_input.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/touch_gesture_region.h"
#include "app/window/links.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/cursor_model.h"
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
#include "app/native/platform_ffi.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {
// The quiet time after the last move or resize before a locked pointer is centred again.
constexpr std::chrono::milliseconds kRecenterDelay{100};
}  // namespace

// Tells, by peer id, whether disposing of a page also closes its core session. The page's
// destructor reads the entry and erases it; a peer without an entry has its session closed. The
// map is made on first use and then shared through the shell's registry.
std::map<std::string, bool>& remoteCloseSessionOnDispose(ShellContext& ctx) {
  constexpr const char* kTag = "remote_close_session_on_dispose";
  auto found = ctx.registry.find<std::map<std::string, bool>>(kTag);
  if (!found) {
    found = std::make_shared<std::map<std::string, bool>>();
    ctx.registry.put(kTag, found, /*permanent=*/true);
  }
  return *found;
}

// Nothing is opened here; that waits for start(). Members are initialised in the order of their
// declaration, so params_ must be declared before session_, which reads params_.id after the move.
// The random wakelock key keeps this page's hold apart from that of any other page.
RemotePage::RemotePage(WindowContext& window, DesktopTabController* tabController, RemotePageParams params, QWidget* parent)
    : QWidget(parent), window_(window), tabController_(tabController), params_(std::move(params)),
      session_(window, window.shell(), window.aliveToken(), params_.id), wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
  setObjectName(QString::fromStdString("remote:" + models::peerIdForDisplay(params_.id)));
  setAutoFillBackground(false);
  toolbarState_ = params_.toolbarState ? params_.toolbarState : std::make_shared<ToolbarState>();
  blockState_ = std::make_shared<BlockableOverlayState>();
}

models::FFI* RemotePage::initializedFfi() const { return session_.ffi().get(); }

// A session id handed in with the parameters wins, even before the session is open. Otherwise the
// result is empty until start() has run.
std::string RemotePage::sessionId() const {
  if (params_.sessionId) return *params_.sessionId;
  return session_.ffi() ? session_.ffi()->sessionId() : std::string();
}

void RemotePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  start();
}

// Each show event leads here, but the work is done once: an open session, a released page or a
// window that is gone ends the call. A tab that was never shown has therefore not connected.
void RemotePage::start() {
  if (session_.ffi() || released_ || session_.windowGone()) return;
  ShellContext* shell = window_.shell();
  session_.open(params_.sessionId);
  if (shell && shell->appName() == "TarnwickTechnician") installRecovery();
  auto& model = session_.ffi()->ffiModel();
  model.isTendline = params_.tendline;
  LifetimeToken alive = lifetime_.token();
  if (params_.tendline && params_.onTendlineMonitors) {
    model.onTendlineMonitors = [this, alive] {
      // Put off to the next turn of the event loop so that the handler runs outside the model's
      // own call. The session may close in between, hence the checks inside.
      QTimer::singleShot(0, this, [this, alive] {
        if (alive.expired() || !session_.ffi() || session_.ffi()->closed()) return;
        params_.onTendlineMonitors(*session_.ffi());
      });
    };
  }
  // Hooked before the session starts below, so that the first image cannot arrive without a
  // listener.
  session_.ffi()->imageModel().addCallbackOnFirstImage([this, alive](const std::string&) {
    if (!alive.expired()) onFirstImage();
  });
  session_.ffi()->canvasModel().initializeEdgeScrollFallback();
  models::StartOptions options;
  options.forceRelay = params_.forceRelay;
  options.isSharedPassword = params_.isSharedPassword;
  options.password = params_.password;
  options.switchUuid = params_.switchUuid;
  options.connToken = params_.connToken;
  options.tabWindowId = params_.tabWindowId;
  options.nativePeerId = params_.nativePeerId;
  options.attachedSession = params_.attachedSession;
  options.initialPeerData = params_.initialPeerData;
  options.display = params_.display;
  options.displays = params_.displays;
  session_.ffi()->start(params_.id, options);
  buildBody();

  const std::string id = params_.id;
  // By the time this runs an attached session may already be ready, or recovery may be under way;
  // in both cases the connecting dialog would only cover the page.
  QTimer::singleShot(0, this, [this, alive, id] {
    if (alive.expired() || session_.windowGone() || !session_.ffi() || session_.ffi()->closed()) return;
    const auto& m = session_.ffi()->ffiModel();
    const bool ready = m.peerInfo->received.get() && !m.waitingForFirstImage.get();
    if (recovering_.get() || ready) return;
    // Cancelling closes this page's own tab, whichever tab is selected by then.
    showConnectingDialog(window_, session_.ffi()->dialogManager(), id);
  });
  if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
  model.updateEventListener(session_.ffi()->sessionId(), params_.id);
  auto quality = session_.ffi()->qualityMonitorModel().checkShowQualityMonitor(session_.ffi()->sessionId());
  (void)quality;
  session_.ffi()->dialogManager().loadMobileActionsOverlayVisible();
  {
    auto& visible = session_.ffi()->dialogManager().mobileActionsOverlayVisible;
    const int id = visible.listen([this, alive](const bool&) {
      if (!alive.expired()) refreshMobileActions();
    });
    // The undo step holds the session weakly, so running it after the session has ended does
    // nothing.
    LifetimePtr<models::FFI> session = session_.ffi();
    unlisten_.push_back([session, id] {
      if (auto s = session.get()) s->dialogManager().mobileActionsOverlayVisible.unlisten(id);
    });
  }
  // Copies the session's stored toggles into the states shared under the peer id. An option the
  // core does not return counts as false.
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || session_.windowGone() || !session_.ffi()) return;
    ShellContext* s = window_.shell();
    CorvexaImpl* core = session_.ffi()->core();
    if (!s || !core) return;
    const std::string session = session_.ffi()->sessionId();
    if (auto show = ShowRemoteCursorState::find(*s, params_.id))
      show->set(core->sessionGetToggleOptionSync(session, "show-remote-cursor").value_or(false));
    if (auto zoom = PeerBoolOption::find(*s, params_.id)) zoom->set(core->sessionGetToggleOptionSync(session, "zoom-cursor").value_or(false));
  });
  windowListener_ = window_.listenWindowEvents([this](const std::string& event) { onWindowEvent(event); });
  // The session's dialogs open over its own page and its chat window in the page's overlay,
  // so a hidden tab's stay with it; a press beside an open chat window unblocks the picture.
  applyFfi(*blockState_, *session_.ffi());
  session_.ffi()->chatModel().setOverlayState(blockState_);
  session_.ffi()->dialogManager().setOverlayState(this);
  QTimer::singleShot(0, this, [this, alive, id] {
    if (alive.expired() || session_.windowGone()) return;
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(id);
  });
  // Lets the input model drop a re-centring that is still pending. The destructor clears this
  // hook, since it points into the page.
  session_.ffi()->inputModel().pointerLockCenterCanceller = [this, alive] {
    if (!alive.expired()) _cancelPointerLockCenterDebounceTimer();
  };
  receivedWatcher_ = model.peerInfo->received.listen([this, alive](const bool& received) {
    if (alive.expired()) return;
    onImageStateChanged();
    if (received) {
      runDetached(_normalizeWaylandKeyboardModeIfNeeded());
    }
  });
  const int waitingWatcher = model.waitingForFirstImage.listen([this, alive](const bool&) {
    if (!alive.expired()) onImageStateChanged();
  });
  LifetimePtr<models::FFI> weak = session_.ffi();
  unlisten_.push_back([weak, waitingWatcher] {
    if (auto s = weak.get()) s->ffiModel().waitingForFirstImage.unlisten(waitingWatcher);
  });
  // Covers a description that was there before the listener above was added. Should both start the
  // check, the flags in the coroutine turn the second one away.
  if (model.peerInfo->received.get()) {
    runDetached(_normalizeWaylandKeyboardModeIfNeeded());
  }
}

// Builds from the inside out: picture, remote cursor and quality monitor are children of body_,
// the key scope brings body_ into content_, the toolbar joins it there, and the blockable overlay
// wraps the result. placeOverlays() then gives the layers their sizes, as no layout does it.
void RemotePage::buildBody() {
  content_ = new QWidget;
  content_->setObjectName("remote-content");
  content_->setAttribute(Qt::WA_StyledBackground);
  content_->setStyleSheet("#remote-content { background: black; }");
  body_ = new QWidget;
  body_->setObjectName("remote-desktop-body");
  ShellContext* shell = window_.shell();
  ImagePaintParams view;
  view.ffi = session_.ffi();
  view.cursorOverImage = cursorOverImage_;
  if (shell) {
    view.zoomCursor = PeerBoolOption::find(*shell, params_.id);
    view.keyboardEnabled = KeyboardEnabledState::find(*shell, params_.id);
    view.remoteCursorMoved = RemoteCursorMovedState::find(*shell, params_.id);
  }
  // The painted picture sits in the pointer region, which the touch region wraps and the
  // image view places.
  view.listenerBuilder = [this](QWidget* painted) {
    region_ = new RawPointerMouseRegion(session_.ffi(), painted, std::nullopt);
    region_->onEnter = [this](models::Vec2) { enterView(); };
    region_->onExit = [this](models::Vec2 at) { leaveView(at); };
    region_->onPointerDown = [this](const models::PointerEvent&) { onPointerDown(); };
    return static_cast<QWidget*>(new RawTouchGestureDetectorRegion(region_, session_.ffi(), /*isCamera=*/false));
  };
  imageView_ = new ImagePaint(std::move(view), body_);
  // The remote cursor is painted while the peer shows it and it moved last, unless the peer
  // paints it into its frames.
  auto* cursor = new CursorPaint(session_.ffi(), shell ? PeerBoolOption::find(*shell, params_.id) : nullptr, body_);
  // The cursor layer covers the whole picture, so without this it would take the pointer events
  // meant for the region below.
  cursor->setAttribute(Qt::WA_TransparentForMouseEvents);
  cursorPaint_ = cursor;
  if (shell) {
    auto shows = ShowRemoteCursorState::find(*shell, params_.id);
    auto moved = RemoteCursorMovedState::find(*shell, params_.id);
    LifetimeToken alive = lifetime_.token();
    // Works out the visibility afresh from both shared states and the canvas, so it does not
    // matter which of them changed. A missing state hides the cursor.
    auto refresh = [this, alive, shows, moved] {
      if (alive.expired() || !cursorPaint_ || !session_.ffi()) return;
      cursorPaint_->setVisible(shows && moved && shows->get() && moved->get() && !session_.ffi()->canvasModel().cursorEmbedded());
    };
    if (shows) {
      const int id = shows->listen([refresh](const bool&) { refresh(); });
      unlisten_.push_back([shows, id] { shows->unlisten(id); });
    }
    if (moved) {
      const int id = moved->listen([refresh](const bool&) { refresh(); });
      unlisten_.push_back([moved, id] { moved->unlisten(id); });
    }
    QTimer::singleShot(0, this, refresh);
  }
  auto* monitor = new QualityMonitor(session_.ffi()->qualityMonitorModel(), body_);
  qualityMonitor_ = monitor;
  LifetimeToken alive = lifetime_.token();
  keyScope_ = new RawKeyFocusScope(session_.ffi(), [this, alive](bool focused) {
    if (!alive.expired()) onFocusChange(focused);
  }, body_, content_);
  LifetimeToken toolbarAlive = lifetime_.token();
  toolbar_ = new RemoteToolbar(
      params_.id, session_.ffi(), toolbarState_,
      [this, toolbarAlive](const std::string& key, std::function<void(bool)> handler) {
        if (!toolbarAlive.expired()) registerEnterLeaveCallback(key, std::move(handler));
      },
      [this, toolbarAlive](const std::string& key) {
        if (!toolbarAlive.expired()) removeEnterLeaveCallback(key);
      },
      content_);
  // Must come before the overlay is made, which wraps recoveryOverlay_ when there is one and
  // content_ otherwise.
  buildRecoveryLayers();
  // The floating chat window and the mobile button bar open in the page's blockable overlay,
  // above the picture and the toolbar.
  overlay_ = new BlockableOverlay(recoveryOverlay_ ? static_cast<QWidget*>(recoveryOverlay_) : content_, blockState_, this);
  placeOverlays();
  // Reparented widgets stay hidden until shown again.
  for (QWidget* w : {static_cast<QWidget*>(overlay_), static_cast<QWidget*>(recoveryOverlay_), content_, dropTarget_,
                     static_cast<QWidget*>(keyScope_), body_, static_cast<QWidget*>(imageView_)})
    if (w) w->show();
  // Keys go to the session as soon as the page shows.
  if (canFocusRemoteInput()) keyScope_->setFocus(Qt::OtherFocusReason);
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
  // The bar is pulled back inside a page that shrank.
  if (mobileActions_) refreshMobileActions(true);
}

// Brings the button bar in line with the current state: it shows only for a ready Android peer
// whose overlay is switched on. A bar that is already right is kept, so repeated calls never make
// a second one. With rebuild set, the old bar goes and a new one is made in the same call, which
// resizeEvent() uses.
void RemotePage::refreshMobileActions(bool rebuild) {
  ShellContext* shell = window_.shell();
  bool show = false;
  if (session_.ffi() && shell && overlay_ && !session_.ffi()->closed()) {
    const auto& model = session_.ffi()->ffiModel();
    const bool ready = model.peerInfo->received.get() && !model.waitingForFirstImage.get();
    show = ready && model.isPeerAndroid() && session_.ffi()->dialogManager().mobileActionsOverlayVisible.get();
  }
  if (mobileActions_ && (!show || rebuild)) {
    // The bar may be going from inside its own button's click (its hide button): it is hidden
    // now and deleted once that event returned.
    mobileActions_->hide();
    mobileActions_->deleteLater();
    mobileActions_ = nullptr;
  }
  if (!show || mobileActions_) return;
  LifetimePtr<models::FFI> weak = session_.ffi();
  // Turns a member function of the input model into a button handler. The handler holds the
  // session weakly, so a press after the session ended does nothing.
  auto input = [weak](QCoro::Task<void> (models::InputModel::*action)()) {
    return [weak, action] {
      if (auto s = weak.get()) {
        runDetached((s->inputModel().*action)());
      }
    };
  };
  MobileActions actions;
  actions.back = input(&models::InputModel::onMobileBack);
  actions.home = input(&models::InputModel::onMobileHome);
  actions.recent = input(&models::InputModel::onMobileApps);
  // Hidden from its own button, the bar stays hidden in the next sessions too.
  actions.hide = [weak] {
    if (auto s = weak.get()) s->dialogManager().setMobileActionsOverlayVisible(false, true);
  };
  mobileActions_ = makeMobileActionsOverlayEntry(overlay_, session_.ffi()->canvasModel().scale, DraggablePositions::of(*shell).mobile,
                                                 std::move(actions), shell->assetsRoot);
}

// Sizes the layers to the page and then restores their stacking, because raise() puts a widget
// above its siblings and so the order of the calls counts. Resize events can come before
// buildBody(), when content_ is still null, and the optional layers are checked one by one.
void RemotePage::placeOverlays() {
  if (!content_) return;
  if (overlay_) overlay_->setGeometry(rect());
  if (recoveryOverlay_) recoveryOverlay_->setGeometry(rect());
  content_->setGeometry(rect());
  const QRect inner = content_->rect();
  if (dropTarget_) dropTarget_->setGeometry(inner);
  if (keyScope_) keyScope_->setGeometry(inner);
  if (body_) body_->setGeometry(inner);
  if (imageView_) imageView_->setGeometry(inner);
  if (cursorPaint_) {
    cursorPaint_->setGeometry(inner);
    cursorPaint_->raise();
  }
  if (qualityMonitor_) qualityMonitor_->raise();
  if (toolbar_) {
    toolbar_->raise();
    // The page changed: the toolbar reads the docking options again (an any-edge choice made
    // meanwhile in the settings).
    toolbar_->parentUpdated();
  }
  if (clipboardStrip_) {
    clipboardStrip_->adjustSize();
    const int h = clipboardStrip_->sizeHint().height();
    // Sits 16 pixels from the sides and the bottom. In an 800 by 600 page a strip 40 high gets y =
    // 600 - 16 - 40 = 544 and width 768; in a page too small for that, the position and width stop
    // at 0 instead of going negative.
    clipboardStrip_->setGeometry(16, std::max(0, inner.height() - 16 - h), std::max(0, inner.width() - 32), h);
    clipboardStrip_->raise();
  }
}

// Takes the page apart in a fixed order: late callbacks are disarmed first, then listeners and
// hooks are removed while the models still exist, then the widgets that use those models are
// deleted. A page that never opened its session has nothing to undo. When the window is already
// gone, the steps that need it or its shell are skipped.
RemotePage::~RemotePage() {
  lifetime_.expire();
  if (!session_.isOpen()) return;
  const bool windowGone = session_.windowGone();
  ShellContext* shell = windowGone ? nullptr : window_.shell();
  disposeRecovery();
  bool closeSession = true;
  if (shell) {
    auto& entries = remoteCloseSessionOnDispose(*shell);
    // The entry is used up here, so it governs this disposal only and a later page for the same
    // peer closes its session by default.
    if (auto it = entries.find(params_.id); it != entries.end()) {
      closeSession = it->second;
      entries.erase(it);
    }
  }
  session_.keepCoreSession(!closeSession);
  if (!windowGone) window_.log("REMOTE PAGE dispose session " + session_.ffi()->sessionId() + " " + models::peerIdForDisplay(params_.id));
  if (CorvexaImpl* core = windowGone ? nullptr : session_.ffi()->core()) {
    runDetached(core->hostStopSystemKeyPropagate(true));
  }
  pointerLockCenterTimer_.reset();
  session_.ffi()->ffiModel().peerInfo->received.unlisten(receivedWatcher_);
  for (auto& undo : unlisten_) undo();
  session_.ffi()->inputModel().pointerLockCenterCanceller = nullptr;
  session_.ffi()->inputModel().keyboardState = nullptr;
  // The textures are the window's: a window already gone took them with it.
  if (!windowGone) {
    runDetached(session_.ffi()->textureModel().onRemotePageDispose(closeSession));
  }
  if (closeSession) session_.ffi()->inputModel().enterOrLeave(false);
  if (!windowGone) {
    window_.unlistenWindowEvents(windowListener_);
    session_.ffi()->dialogManager().hideMobileActionsOverlay();
  }
  // The overlays listen to the aggregate's models: they go before the aggregate can.
  delete toolbar_;
  toolbar_ = nullptr;
  delete qualityMonitor_;
  qualityMonitor_ = nullptr;
  delete cursorPaint_;
  cursorPaint_ = nullptr;
  delete imageView_;
  imageView_ = nullptr;
  // The region was built into the image view's tree and went with it, so only the pointer is
  // cleared.
  region_ = nullptr;
  // The images go after the widgets that paint them.
  session_.ffi()->imageModel().disposeImage();
  session_.ffi()->cursorModel().disposeImages();
  if (!shell) return;
  // A closed connection asks for the Wayland keyboard consent again; a moved tab keeps it.
  if (closeSession) clearWaylandKeyboardPromptSuppressedForConnection(*shell, session_.ffi()->sessionId());
  models::WakelockManager::of(*shell).disable(wakelockKey_);
  // The session handle closes the aggregate and removes its entries as the members go.
}

// For a tab that was given a running session but never shown: no session handle was opened that
// would close it, so the core is told directly by id. released_ is set before the other checks, so
// a later show cannot start the page.
void RemotePage::releaseUnopenedSession() {
  if (released_) return;
  released_ = true;
  if (!params_.attachedSession || !params_.sessionId || session_.ffi() || session_.windowGone()) return;
  if (!window_.shell()) return;
  if (CorvexaImpl* core = window_.platformFFI().ffiBind()) {
    runDetached(core->sessionClose(*params_.sessionId));
  }
  session_.releaseUnopened();
}

// A page without a tab controller counts as selected. The index is checked at both ends, so -1, or
// 2 with only two tabs, gives false instead of reading past the list.
bool RemotePage::tabSelected() const {
  if (!tabController_) return true;
  const auto& state = tabController_->state();
  return state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size()) &&
         state.tabs[static_cast<size_t>(state.selected)].key == params_.id;
}

// A hidden tab must not take the keys from the selected one, nor may the picture take them while
// the overlay blocks it.
bool RemotePage::canFocusRemoteInput() const { return tabSelected() && !blockState_->middleBlocked(); }

void RemotePage::requestFocus() {
  if (keyScope_ && !keyScope_->hasFocus()) keyScope_->setFocus(Qt::MouseFocusReason);
}

void RemotePage::registerEnterLeaveCallback(const std::string& key, std::function<void(bool)> callback) {
  enterLeave_.add(key, std::move(callback));
}

void RemotePage::removeEnterLeaveCallback(const std::string& key) { enterLeave_.remove(key); }

// Switches on what leaveView() switches off again: key handling in the core, edge scrolling, the
// over-image state and the registered callbacks. Focus is taken only in an active window, so
// passing the pointer over one in the background does not draw the keys to it.
void RemotePage::enterView() {
  if (!session_.ffi()) return;
  if (CorvexaImpl* core = session_.ffi()->core()) {
    runDetached(core->hostStopSystemKeyPropagate(false));
  }
  session_.ffi()->canvasModel().rearmEdgeScroll();
  cursorOverImage_->set(true);
  enterLeave_.notify(true);
  if (!windowBlurred_ && canFocusRemoteInput()) requestFocus();
}

void RemotePage::leaveView(models::Vec2 position) {
  if (!session_.ffi()) return;
  if (CorvexaImpl* core = session_.ffi()->core()) {
    runDetached(core->hostStopSystemKeyPropagate(true));
  }
  session_.ffi()->canvasModel().disableEdgeScroll();
  // The exit position is passed on only while keyboard() holds.
  if (session_.ffi()->ffiModel().keyboard()) session_.ffi()->inputModel().tryMoveEdgeOnExit(position);
  cursorOverImage_->set(false);
  enterLeave_.notify(false);
}

void RemotePage::onPointerDown() {
  if (windowBlurred_) {
    window_.log("Unexpected status: onPointerDown is triggered while the remote window is in blur status");
    // A press shows that the window is in use after all. The flag has to be cleared before focus
    // is requested, since onFocusChange() drops any focus gained while it is set.
    windowBlurred_ = false;
  }
  requestFocus();
}

// Tells the input model whether the keys belong to the session. In a blurred window the answer is
// no whatever focused says, and the focus is given back on the next turn, not from within the
// focus change that is still being reported.
void RemotePage::onFocusChange(bool focused) {
  window_.log(std::string("onFocusChange(window active:") + (windowBlurred_ ? "false" : "true") + ") " + (focused ? "true" : "false"));
  if (!session_.ffi()) return;
  if (windowBlurred_) {
    LifetimeToken alive = lifetime_.token();
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired() && keyScope_) keyScope_->clearFocus();
    });
    session_.ffi()->inputModel().enterOrLeave(false);
    return;
  }
  session_.ffi()->inputModel().enterOrLeave(focused);
}

// Keeps the blur flag, the keyboard focus, the wakelock and relative mouse mode in step with the
// window. Minimising gives up the wakelock and restoring or maximising takes it again. Moves and
// resizes matter only to the centre of a locked pointer.
void RemotePage::onWindowEvent(const std::string& event) {
  if (!session_.ffi()) return;
  ShellContext* shell = window_.shell();
  auto& input = session_.ffi()->inputModel();
  const bool relative = input.relativeMouseMode.get();
  if (event == "focus") {
    windowBlurred_ = false;
    window_.stateGlobal().focused.set(true);
    if (toolbar_) toolbar_->parentUpdated();
    if (cursorOverImage_->get() && canFocusRemoteInput()) requestFocus();
    // In relative mode the focus is taken back even when the pointer is not over the image, unlike
    // in the line above.
    if (relative) {
      if (canFocusRemoteInput()) requestFocus();
      input.onWindowFocus();
    }
  } else if (event == "blur") {
    windowBlurred_ = true;
    if (keyScope_) keyScope_->clearFocus();
    window_.stateGlobal().focused.set(false);
    if (relative) input.onWindowBlur();
  } else if (event == "minimize") {
    if (shell) models::WakelockManager::of(*shell).disable(wakelockKey_);
    if (relative) input.onWindowBlur();
  } else if (event == "maximize") {
    if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
    updatePointerLockCenterIfNeeded();
  } else if (event == "restore" || event == "unmaximize") {
    windowBlurred_ = false;
    if (shell) models::WakelockManager::of(*shell).enable(wakelockKey_);
    updatePointerLockCenterIfNeeded();
  } else if (event == "move" || event == "resize") {
    updatePointerLockCenterIfNeeded();
  }
}

// Each call cancels the pending timer and starts a new one, so a burst is answered once. With
// events at 0, 40 and 80 ms, the centre is updated at about 180 ms. Relative mode is tested again
// when the timer fires, as it may have ended during the wait.
void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!session_.ffi() || !session_.ffi()->inputModel().relativeMouseMode.get()) return;
  _cancelPointerLockCenterDebounceTimer();
  LifetimeToken alive = lifetime_.token();
  // The timer is not dropped from its own callback: the next re-centre replaces it.
  pointerLockCenterTimer_ = window_.timers().singleShot(kRecenterDelay, [this, alive] {
    if (alive.expired()) return;
    if (!session_.ffi() || !session_.ffi()->inputModel().relativeMouseMode.get()) return;
    runDetached(session_.ffi()->inputModel().updatePointerLockCenter());
  });
}

// Cancels the timer but keeps the object, which the next re-centring or the destructor replaces.
void RemotePage::_cancelPointerLockCenterDebounceTimer() {
  if (pointerLockCenterTimer_) pointerLockCenterTimer_->cancel();
}

// Runs whenever the received flag or the wait for the first image changes. The button bar is
// refreshed before the ready test, so it also disappears when the peer stops being ready.
void RemotePage::onImageStateChanged() {
  if (!session_.ffi()) return;
  const auto& m = session_.ffi()->ffiModel();
  const bool ready = m.peerInfo->received.get() && !m.waitingForFirstImage.get();
  refreshMobileActions();
  if (!ready) return;
  // A privacy-mode change redescribes the peer; its dialogs (a refusal) stay for 3 s.
  ShellContext* shell = window_.shell();
  // A question to the user (an incoming print job) stays until answered.
  if (!shell || shell->timers().now() - togglePrivacyModeTime(*shell) > std::chrono::seconds(3))
    dismissAllButQuestions(session_.ffi()->dialogManager());
  LifetimeToken alive = lifetime_.token();
  // The picture is unblocked a turn later and only if the peer is still ready and no recovery has
  // begun, because either can change in between.
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || !session_.ffi() || recovering_.get()) return;
    const auto& model = session_.ffi()->ffiModel();
    if (model.peerInfo->received.get() && !model.waitingForFirstImage.get()) blockState_->setMiddleBlocked(false);
  });
  showDropTarget();
}

// Recovery and the local cursor are served first because they need neither shell nor core. The
// keyboard layout question, the recording state and the shortcuts need both, and are left out when
// one is missing.
void RemotePage::onFirstImage() {
  if (!session_.ffi()) return;
  if (recovery_) recovery_->frameReceived();
  session_.ffi()->canvasModel().activateLocalCursor();
  ShellContext* shell = window_.shell();
  CorvexaImpl* core = session_.ffi()->core();
  if (!shell || !core) return;
  showKBLayoutTypeChooserIfNeeded(*shell, core, session_.ffi()->ffiModel().peerInfo->platform, session_.ffi()->dialogManager());
  session_.ffi()->recordingModel().updateStatus(core->sessionGetIsRecording(session_.ffi()->sessionId()).value_or(false));
  registerShortcuts();
}

// Switches a Linux peer on Wayland to the "map" keyboard mode when the session supports it.
// waylandNormalizing_ admits one run at a time. waylandNormalized_ is set only when the mode is or
// has become "map", so after a failure, or for a peer that did not qualify, a later call checks
// again.
QCoro::Task<void> RemotePage::_normalizeWaylandKeyboardModeIfNeeded() {
  if (!session_.ffi() || waylandNormalized_ || waylandNormalizing_) co_return;
  waylandNormalizing_ = true;
  LifetimeToken alive = lifetime_.token();
  LifetimePtr<models::FFI> weak = session_.ffi();
  auto finish = [this, alive] {
    if (!alive.expired()) waylandNormalizing_ = false;
  };
  // This reference into the model is read only before the first co_await; the steps after it work
  // with the copied session id.
  const auto& peer = *session_.ffi()->ffiModel().peerInfo;
  CorvexaImpl* core = session_.ffi()->core();
  const std::string session = session_.ffi()->sessionId();
  if (peer.platform != "Linux" || !peer.isWayland() || !core || !core->sessionIsKeyboardModeSupported(session, "map").value_or(false)) {
    finish();
    co_return;
  }
  auto reading = core->sessionGetKeyboardMode(session);
  auto mode = co_await guarded(alive, weak.token(), std::move(reading));
  if (!mode) {
    window_.log("Failed to normalize Wayland keyboard mode: " + mode.error().toString());
    finish();
    co_return;
  }
  // The mode is already right, so nothing is written and later calls return at once.
  if (mode->value_or("") == "map") {
    waylandNormalized_ = true;
    finish();
    co_return;
  }
  auto setting = core->sessionSetKeyboardMode(session, "map");
  auto set = co_await guarded(alive, weak.token(), std::move(setting));
  if (!set) {
    window_.log("Failed to normalize Wayland keyboard mode: " + set.error().toString());
    finish();
    co_return;
  }
  // The core's mode has just changed, so the input model reads it again. The result of that
  // reading is not checked: the mode itself was set, and the work counts as done.
  auto rereading = session_.ffi()->inputModel().updateKeyboardMode();
  co_await guarded(alive, std::move(rereading));
  waylandNormalized_ = true;
  finish();
}

}  // namespace tarnwick::app

namespace tarnwick::app {

// Called from onFirstImage(), once a shell and a core are known to exist. The session's own
// actions are registered first and the toolbar's after them.
void RemotePage::registerShortcuts() {
  if (!session_.ffi()) return;
  models::SessionShortcutOptions options;
  options.tabController = tabController_;
  options.toolbarState = toolbarState_;
  models::registerSessionShortcutActions(*session_.ffi(), options);
  // The control items are built once for their shortcut handlers; the menus build their own.
  (void)toolbarControls(this, params_.id, *session_.ffi());
  registerToolbarShortcuts(this, params_.id, *session_.ffi());
}

}  // namespace tarnwick::app
