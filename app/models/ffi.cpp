/*
 * Runs one session from building its models to clearing them. A start adds the session to the core
 * or joins it to an existing one, then listens to its stream. Each stream item passes a
 * synchronous gate (onItem) and goes on in a coroutine (handleItem), which hands JSON events to
 * the dispatcher's handler and frames, cursors and textures to their models. What belongs to one
 * start sits in a shared StartState that the coroutines hold across their waits. Three lifetimes
 * are checked separately, because each can end during a wait: the window's, the session's and the
 * aggregate's.
 */
#include "app/models/ffi.h"

#include <QUuid>

#include "app/shell/common.h"
#include "app/shell/future.h"
#include "app/shell/shell_context.h"
#include "app/window/multi_window_manager.h"
#include "app/models/ab_model.h"
#include "app/models/account_models.h"
#include "app/models/canvas_model.h"
#include "app/models/chat_model.h"
#include "app/models/cm_file_model.h"
#include "app/models/cursor_model.h"
#include "app/models/elevation_model.h"
#include "app/models/ffi_model.h"
#include "app/models/file_model.h"
#include "app/models/group_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "app/models/input_shortcut_hooks.h"
#include "app/models/peer_core.h"
#include "app/models/peer_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/recording_model.h"
#include "app/models/server_model.h"
#include "app/models/session_display.h"
#include "app/models/shortcut_model.h"
#include "app/models/terminal_model.h"
#include "app/models/texture_model.h"
#include "app/models/user_model.h"
#include "app/native/gpu_texture_renderer.h"
#include "app/native/platform_ffi.h"
#include "app/native/rgba_texture_renderer.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

// Without a "?", find gives npos and substr returns the whole string; "123456?key=abc" gives
// "123456".
std::string peerIdForDisplay(const std::string& peer) { return peer.substr(0, peer.find('?')); }

// What one start keeps until its stream ends.
struct FFI::StartState {
  // Made by the dispatcher at each start; the coroutines call it with a decoded event.
  SessionEventHandler handler;
  bool gpuSupported = false;
  // Goes up once per start, so the cached peer data is asked for a single time; an attached start
  // that brings its own data raises it in advance.
  bool cachedDataRequested = false;
  // Once set, onItem lets nothing through but the "close" event, and items already waiting for the
  // replay are dropped.
  bool stopped = false;
  // Present only when an attached start replays its initial data. Items other than events wait for
  // it, so replayInitialData has to complete it on success and on failure alike.
  std::optional<Completer<Unit>> replay;
  // The window that is asked for the cached data; its presence also means that the core session
  // was not newly added by this start.
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::string> nativePeerId;
  std::optional<CachedPeerData> initialPeerData;
  // Lives as long as the state, and close() cancels it before letting the state go.
  StreamSubscription subscription;
};

// The constructor is private, so the shared_ptr is built from a plain new. The models come after
// it, when shared_from_this already works.
std::shared_ptr<FFI> FFI::create(WindowContext& window, std::optional<std::string> sessionId) {
  std::string id = sessionId ? *sessionId : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
  std::shared_ptr<FFI> ffi(new FFI(window, std::move(id)));
  ffi->makeModels();
  return ffi;
}

// window_ is a plain reference and does not keep the window alive; the token taken here tells
// later code whether it may still be used.
FFI::FFI(WindowContext& window, std::string sessionId)
    : window_(window), sessionId_(std::move(sessionId)), windowAlive_(window.aliveToken()) {}

// Defined here because the unique_ptr members need the complete model types, which the header only
// declares.
FFI::~FFI() = default;

void FFI::makeModels() {
  // Once each, in this order; the session models reach this aggregate only through `weak`.
  LifetimePtr<FFI> weak = weakRef();
  imageModel_ = std::make_unique<ImageModel>(weak);
  ffiModel_ = std::make_unique<FfiModel>(weak);
  cursorModel_ = std::make_unique<CursorModel>(weak);
  canvasModel_ = std::make_unique<CanvasModel>(weak);
  serverModel_ = std::make_unique<ServerModel>(weak);
  chatModel_ = std::make_unique<ChatModel>(weak);
  fileModel_ = std::make_unique<FileModel>(weak);
  {
    // The window may have no shell yet; the tab model then gets no core and no timers, and its
    // texts stay untranslated.
    ShellContext* ctx = window_.shell();
    std::shared_ptr<PeerCore> peerCore = ctx ? ctx->registry.find<PeerCore>("") : nullptr;
    UiTimers* timers = ctx ? &ctx->timers() : nullptr;
    peerTabModel_ = std::make_unique<PeerTabModel>(
        std::move(peerCore), timers, [weak](const std::string& line) {
          if (auto* self = weak.get()) self->log(line);
        },
        [ctx](const std::string& text) { return ctx ? translate(*ctx, text) : text; });
  }
  qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(weak);
  recordingModel_ = std::make_unique<RecordingModel>(weak);
  inputModel_ = std::make_unique<InputModel>(weak);
  elevationModel_ = std::make_unique<ElevationModel>();
  cmFileModel_ = std::make_unique<CmFileModel>(weak);
  textureModel_ = std::make_unique<TextureModel>(weak);
  shortcutModel_ = std::make_unique<ShortcutModel>(weak);
  // The key path offers its keys to the window's local shortcut machinery.
  inputModel_->localShortcuts = makeInputShortcutHooks(weak);
  // Worked out anew at each call, so a changed configuration is seen without setting this again.
  inputModel_->shortcutConfig = [weak] { return activeShortcutConfigJson(weak); };
  // Only the window's first lists (its global aggregate's) get the events; those of later
  // aggregates are refused the same handler names and stay empty.
  auto listLog = [alive = windowAlive_, window = &window_](const std::string& line) {
    // The lists hold a raw window pointer, so the token is checked before it is followed.
    if (!alive.expired()) window->log(line);
  };
  PlatformFFI& registry = window_.platformFFI();
  recentPeersModel_ = std::make_unique<Peers>(registry, "recent peer", "load_recent_peers", Peers::InitPeers{}, listLog);
  favoritePeersModel_ = std::make_unique<Peers>(registry, "fav peer", "load_fav_peers", Peers::InitPeers{}, listLog);
  lanPeersModel_ = std::make_unique<Peers>(registry, "discovered peer", "load_lan_peers", Peers::InitPeers{}, listLog);
}

DialogStack& FFI::dialogs() {
  // Built at first use, not in makeModels, since it needs a shell, which the window may not have
  // when the aggregate is made.
  if (!dialogs_) dialogs_ = makeDialogStack(shell());
  return *dialogs_;
}

app::PeerInfo FFI::peerInfo() const {
  const auto& p = *ffiModel_->peerInfo;
  return app::PeerInfo{p.username, p.hostname, p.platform, p.version};
}

void FFI::login(const std::string& osUsername, const std::string& osPassword, const std::string& forSession,
                const std::string& password, bool remember) {
  // Acts on the session named by the caller, not on sessionId_; without a core the call does
  // nothing.
  if (auto* c = core()) c->sessionLogin(forSession, osUsername, osPassword, password, remember);
}

void FFI::send2FA(const std::string& forSession, const std::string& code, bool trustThisDevice) {
  if (auto* c = core()) c->sessionSend2Fa(forSession, code, trustThisDevice);
}

// Not yet known counts as not direct.
bool FFI::directConnection() const { return ffiModel_->direct.value_or(false); }
int FFI::trackpadSpeed() const { return inputModel_->trackpadSpeed; }
void FFI::updateTrackpadSpeed() { inputModel_->updateTrackpadSpeed(); }
// Null while the window has no account, unlike userModelOf and its neighbours below, which follow
// the pointer unchecked.
app::UserModel* FFI::userModel() { return window_.account() ? &window_.account()->user : nullptr; }
app::AbModel* FFI::abModel() { return window_.account() ? &window_.account()->ab : nullptr; }
UserModel& FFI::userModelOf() { return window_.account()->user; }
AbModel& FFI::abModelOf() { return window_.account()->ab; }
GroupModel& FFI::groupModel() { return window_.account()->group; }

ShellContext& FFI::shell() { return *window_.shell(); }
PlatformFFI& FFI::platform() { return window_.platformFFI(); }
// The token is looked at before window_ is touched, so this may be called after the window has
// gone. Ask again after a wait instead of keeping the pointer.
CorvexaImpl* FFI::core() { return windowAlive_.expired() ? nullptr : window_.platformFFI().ffiBind(); }
StateGlobal& FFI::stateGlobal() { return window_.stateGlobal(); }

RgbaTextureRenderer& FFI::rgbaRenderer() {
  if (!rgbaRenderer_) rgbaRenderer_ = std::make_unique<RgbaTextureRenderer>(window_.host().messenger());
  return *rgbaRenderer_;
}

GpuTextureRenderer& FFI::gpuRenderer() {
  if (!gpuRenderer_)
    gpuRenderer_ = std::make_unique<GpuTextureRenderer>(std::make_unique<MethodChannelGpuTextureRenderer>(window_.host().messenger()));
  return *gpuRenderer_;
}

// Drops the line once the window has gone, so coroutines that finish late can still call it.
void FFI::log(const std::string& line) const {
  if (!windowAlive_.expired()) window_.log(line);
}

void FFI::setClosedForTesting(bool closed) {
  if (closed) session_.expire();
  else if (session_.expired()) session_.renew();
}

// The order matters: the core must know the session before its stream is opened, and the state
// must be complete before the stream is listened to. Each early return leaves the aggregate
// without a new stream.
void FFI::start(const std::string& peerId, StartOptions o) {
  // An aggregate that was closed, or whose stream ended, can be started again; without the renewal
  // onItem would refuse every item.
  if (session_.expired()) session_.renew();
  // The first flag set wins. isRdp chooses no kind here: a port forward with isRdp is still
  // ConnType::portForward, and the flag only travels to the core.
  if (o.isFileTransfer) connType = ConnType::fileTransfer;
  else if (o.isViewCamera) connType = ConnType::viewCamera;
  else if (o.isPortForward) connType = ConnType::portForward;
  else if (o.isTerminal) connType = ConnType::terminal;
  else {
    connType = ConnType::defaultConn;
    chatModel_->resetClientMode();
    canvasModel_->id = peerId;
    cursorModel_->peerId = peerId;
  }
  CorvexaImpl* c = core();
  if (!c) {
    log("The core is not bound; the session " + peerIdForDisplay(peerId) + " cannot start");
    return;
  }
  // Known from here on: what the start sets off (the first textures) names the peer.
  id = peerId;
  const std::string shownId = peerIdForDisplay(peerId);
  // Three cases: no tabWindowId adds a new session; tabWindowId with a display joins an existing
  // session for that display; tabWindowId alone adds nothing and goes straight to the stream.
  if (!o.tabWindowId) {
    // A new session; whatever the core answers, the stream is listened to.
    (void)c->sessionAddSync(sessionId_, peerId, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp, o.isTerminal,
                            o.switchUuid.value_or(""), o.forceRelay.value_or(false), o.password.value_or(""),
                            o.isSharedPassword.value_or(false), o.connToken);
    // The administrator-terminal wish is for the terminal it was set for, which the core took
    // with this add: later plain terminals must not ask for administrator mode.
    if (o.isTerminal) (void)c->mainSetEnv("IS_TERMINAL_ADMIN", "");
  } else if (o.display) {
    if (!o.displays) {
      log("Unreachable, failed to add existed session to " + shownId + ", the displays is null while display is " +
          std::to_string(*o.display));
      return;
    }
    // An attached session skips the add and only records its display below.
    if (!o.attachedSession) {
      auto answer = c->sessionAddExistedSync(o.nativePeerId.value_or(peerId), sessionId_, *o.displays, o.isViewCamera);
      // The call can fail in two ways, by an error result or by a value that carries a message;
      // only an empty message counts as success.
      const std::string error = answer ? *answer : answer.error().message;
      if (!answer || !error.empty()) {
        log("Unreachable, failed to add existed session to " + shownId + ", " + error);
        return;
      }
    }
    ffiModel_->peerInfo->currentDisplay = *o.display;
    if (o.attachedSession) ffiModel_->selectedDisplay = *o.display;
  }
  // Only these two kinds set up a texture here; a start that names no display begins with display
  // 0.
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel_->updateCurrentDisplay(o.display.value_or(0));
  inputModel_->updateTrackpadSpeed();

  // All three are needed: tabWindowId 2 with display 1 and displays {1} starts with that list,
  // while tabWindowId 2 alone uses the plain start.
  const bool withDisplays = o.tabWindowId && o.display && o.displays;
  auto stream = withDisplays ? c->sessionStartWithDisplays(sessionId_, o.nativePeerId.value_or(peerId), *o.displays)
                             : c->sessionStart(sessionId_, peerId);

  auto state = std::make_shared<StartState>();
  state->handler = ffiModel_->startEventListener(sessionId_, peerId);
  imageModel_->updateUserTextureRender();
  const auto gpu = c->mainHasGpuTextureRender();
  // A failed query counts as no support, so GPU textures are then refused.
  state->gpuSupported = gpu && *gpu;
  state->tabWindowId = o.tabWindowId;
  state->display = o.display;
  state->nativePeerId = o.nativePeerId;
  state->initialPeerData = o.initialPeerData;
  // Replaces the state of an earlier start; that start's listener holds it only weakly and goes
  // quiet once nobody else does.
  start_ = state;

  if (o.attachedSession && o.initialPeerData) {
    id = peerId;
    // Keeps onItem from asking the other window for data that is already here.
    state->cachedDataRequested = true;
    // Has to exist before the call below: a QCoro task runs at once up to its first wait and may
    // complete the replay before it returns.
    state->replay.emplace();
    replayInitialData(weakRef(), state);
  }
  LifetimePtr<FFI> weak = weakRef();
  // The state owns the subscription, so a listener that owned the state could keep both alive in a
  // circle.
  std::weak_ptr<StartState> weakState = state;
  state->subscription = stream.listen([weak, weakState](EventToUI item) {
    FFI* self = weak.get();
    auto s = weakState.lock();
    if (!self || !s) return;
    // What an item sets off may close the session's tab, which drops the aggregate's last owner.
    auto keep = self->shared_from_this();
    self->onItem(s, std::move(item));
  });
  id = peerId;
}

void FFI::onItem(const std::shared_ptr<StartState>& state, EventToUI item) {
  // A session whose window has gone has no binding to read a frame or answer an event with.
  if (closed() || windowAlive_.expired()) return;
  // "close" must still pass, because it is what ends the session token after a stop.
  if (state->stopped) {
    const auto* event = std::get_if<EventToUI::Event>(&item.value);
    if (!event || event->field0 != "close") return;
  }
  if (state->tabWindowId && !state->cachedDataRequested) {
    // Raised before the timer is set, so a second item that arrives before it fires queues no
    // second request. The zero delay lets the current item begin its handling first.
    state->cachedDataRequested = true;
    LifetimePtr<FFI> weak = weakRef();
    cachedDataTimer_ = shell().timers().singleShot(std::chrono::milliseconds(0), [weak, state] { requestCachedData(weak, state); });
  }
  // Not awaited: the stream goes on while this item waits, and the coroutine owns its copies of
  // the item and the state.
  handleItem(weakRef(), state, std::move(item));
}

// Static and with parameters by value, so that the coroutine's frame owns what it needs even if
// the aggregate goes during a wait.
QCoro::Task<void> FFI::handleItem(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state, EventToUI item) {
  const bool isEvent = std::holds_alternative<EventToUI::Event>(item.value);
  // Events pass at once, while frames, cursors and textures are held back until the peer data they
  // rely on has been replayed.
  if (state->replay && !isEvent) {
    if (!weak) co_return;
    co_await guarded(weak->sessionToken(), state->replay->future());
    // The replay may have failed, or an event may have stopped the session, during the wait.
    if (state->stopped) co_return;
  }
  FFI* self = weak.get();
  if (!self) co_return;
  if (auto* event = std::get_if<EventToUI::Event>(&item.value)) {
    // Bare text and not JSON, so it is compared before the decoder, which would reject it.
    // Expiring the token makes onItem refuse later items; the models stay as they are until
    // close().
    if (event->field0 == "close") {
      self->session_.expire();
      self->log("Exit session event loop");
      co_return;
    }
    auto decoded = base::parseStrict(event->field0);
    // An event that cannot be decoded is logged and dropped; the session goes on.
    if (!decoded) {
      self->log("json.decode fail1(): " + decoded.error().message + ", " + event->field0);
      co_return;
    }
    const base::Json& map = *decoded;
    // Such a message ends the attached view. With type "restarting" and any title, stopped goes
    // up, held frames are dropped and the replay goes no further, but the message itself still
    // reaches the handler below. A title or type that is not a string counts as empty.
    if (state->replay && self->ffiModel_->isTendline && map.value("name", "") == "msgbox") {
      const std::string title = map.contains("title") && map["title"].is_string() ? map["title"].get<std::string>() : "";
      const std::string type = map.contains("type") && map["type"].is_string() ? map["type"].get<std::string>() : "";
      if (title == "Connection Error" || type == "restarting" || type == "restarting-show") state->stopped = true;
    }
    auto handler = state->handler;
    // self is not used after this wait, since the handler may close the tab and with it the
    // aggregate.
    co_await handler(map);
    co_return;
  }
  // The aggregate stays while its models work on a frame, a cursor or a texture.
  auto keep = self->shared_from_this();
  if (auto* rgba = std::get_if<EventToUI::Rgba>(&item.value)) {
    co_await self->handleFrame(state, static_cast<int>(rgba->field0));
    co_return;
  }
  if (auto* cursor = std::get_if<EventToUI::Cursor>(&item.value)) {
    co_await self->ffiModel_->handleCursorData(*cursor);
    co_return;
  }
  if (auto* texture = std::get_if<EventToUI::Texture>(&item.value)) {
    const int display = static_cast<int>(texture->field0);
    const bool gpu = texture->field1;
    // Textures that are not GPU ones are always accepted; GPU ones only if the core reported
    // support at the start.
    if (!gpu || state->gpuSupported) {
      // Set before the listeners are told, so that they find the new type.
      self->textureModel_->setTextureType(display, gpu);
      self->textureModel_->framesPresented.notifyListeners();
      co_await self->onEvent2UIRgba();
    } else {
      self->log("the gpuTexture is not supported.");
    }
  }
}

QCoro::Task<void> FFI::handleFrame(std::shared_ptr<StartState>, int display) {
  if (!core()) co_return;  // unbound, or the window has gone while the item waited
  PlatformFFI& p = platform();
  const auto size = p.getRgbaSize(sessionId_, static_cast<uintptr_t>(display));
  // The image model never sees this frame, so it is handed back here; the same holds for a failed
  // read below.
  if (!size || *size == 0) {
    (void)p.nextRgba(sessionId_, static_cast<uintptr_t>(display));
    co_return;
  }
  auto pixels = p.getRgba(sessionId_, display, static_cast<size_t>(*size));
  if (!pixels) {
    (void)p.nextRgba(sessionId_, static_cast<uintptr_t>(display));
    co_return;
  }
  // Not awaited: the waiting dialog goes at once, and the picture need not wait for the view style
  // to be worked out.
  onEvent2UIRgba();
  // The image model hands the frame back itself.
  co_await imageModel_->onRgba(display, *pixels);
}

// Takes the data from the start's options if they brought it, else from the window the tab came
// from. Both pass through the same decoder as text.
QCoro::Task<void> FFI::requestCachedData(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state) {
  FFI* self = weak.get();
  if (!self) co_return;
  base::Json request = base::Json::object();
  request["id"] = state->nativePeerId.value_or(self->id);
  // True when the start named no display: tabWindowId 2 alone sends true, tabWindowId 2 with
  // display 1 sends false.
  request["close"] = !state->display.has_value();
  std::string text;
  if (state->initialPeerData) {
    text = state->initialPeerData->toString();
  } else {
    auto& manager = self->window_.windowManager();
    // Always set here, since onItem sets the timer only for a start that has it.
    const int target = *state->tabWindowId;
    const std::string argument = request.dump();
    // The guard ends this coroutine if the aggregate goes during the wait, so self is still valid
    // afterwards.
    auto answer = co_await guarded(weak.token(), manager.invoke(target, "get_cached_session_data", argument));
    if (answer)
      if (const auto* s = answer->getIf<std::string>()) text = *s;
  }
  auto log = [weak](const std::string& line) {
    if (auto* s = weak.get()) s->log(line);
  };
  auto data = CachedPeerData::fromString(text, log);
  if (!data) {
    self->log("Unreachable, the cached data cannot be decoded.");
    co_return;
  }
  co_await applyReplayedData(weak, std::move(*data), true);
}

// Its caller goes on after an early return (it completes the replay), so it looks at the
// aggregate itself after each wait instead of being ended by a guard.
QCoro::Task<void> FFI::applyReplayedData(LifetimePtr<FFI> weak, CachedPeerData data, bool showWaiting) {
  FFI* self = weak.get();
  if (!self) co_return;
  // Permissions go in before the peer data, ahead of the first wait.
  self->ffiModel_->setPermissions(data.permissions);
  auto& model = *self->ffiModel_;
  // A copy, because id can change or go with the aggregate while the call waits.
  const std::string peer = self->id;
  co_await model.handleCachedPeerData(std::move(data), peer, showWaiting);
  self = weak.get();
  // With showWaiting false, the attached replay, a closed or stopped session also ends the work
  // here; with true only the loss of the aggregate does. The check is repeated after the next
  // wait.
  if (!self || (showWaiting == false && (self->closed() || (self->start_ && self->start_->stopped)))) co_return;
  co_await sessionRefreshVideo(*self);
  self = weak.get();
  if (!self || (showWaiting == false && (self->closed() || (self->start_ && self->start_->stopped)))) co_return;
  // A currentDisplay of -1 is sent as 0; cast directly to uint64_t it would become
  // 18446744073709551615.
  if (auto* c = self->core())
    co_await c->sessionRequestNewDisplayInitMsgs(self->sessionId_, static_cast<uint64_t>(std::max(0, self->ffiModel_->peerInfo->currentDisplay)));
}

// Whatever happens, the replay is completed, or the held items would wait until the session ends.
QCoro::Task<void> FFI::replayInitialData(LifetimePtr<FFI> weak, std::shared_ptr<StartState> state) {
  bool failed = false;
  try {
    co_await applyReplayedData(weak, *state->initialPeerData, false);
  } catch (const std::exception& e) {
    failed = true;
    if (auto* self = weak.get()) self->log(std::string("Failed to replay the monitor's session data: ") + e.what());
  }
  FFI* self = weak.get();
  // No message for a session that is already closed or has already been stopped by a message of
  // its own.
  if (failed && self && !self->closed() && !state->stopped) {
    // Set before the replay is completed, so that the items it wakes find the stop and end.
    state->stopped = true;
    // Shaped like a "msgbox" event from the stream, so that the ordinary handler shows it.
    base::Json box = base::Json::object();
    box["name"] = "msgbox";
    box["type"] = "error";
    box["title"] = "Connection Error";
    box["text"] = "Unable to initialize this monitor. Close this tab and start a new Tendline session.";
    box["link"] = "";
    auto handler = state->handler;
    // Completed before the handler is awaited, so the held items do not hang on the message box.
    state->replay->complete(Unit{});
    co_await handler(box);
    co_return;
  }
  state->replay->complete(Unit{});
}

QCoro::Task<void> FFI::onEvent2UIRgba() {
  // Taken before the first wait, because nothing of the aggregate may be read afterwards without
  // it.
  const LifetimeToken alive = aliveToken();
  auto& model = *ffiModel_;
  // Checked apart from the first image, so the dialog also goes when it was put up again later in
  // the session.
  if (model.waitingForImageDialog.get()) {
    model.waitingForImageDialog.set(false);
    model.waitingForImageTimer.reset();
    dialogs().dismissByTag(sessionId_ + "-waiting-for-image");
  }
  if (!model.waitingForFirstImage.get()) co_return;
  // Cleared before the first wait: a second frame that arrives meanwhile returns at the check
  // above, and the callbacks run once.
  model.waitingForFirstImage.set(false);
  model.cancelPendingRestoreTimer();
  model.resetRestartReconnectState();
  // A question to the user (an incoming print job) stays until answered.
  dialogs().dismissAllButQuestions();
  std::optional<std::string> error;
  try {
    co_await guarded(alive, canvasModel_->updateViewStyle());
    co_await guarded(alive, canvasModel_->updateScrollStyle());
    co_await guarded(alive, canvasModel_->initializeEdgeScrollEdgeThickness());
    // A copy, so that a callback may change the list, as close() does, without upsetting the loop.
    auto callbacks = imageModel_->callbacksOnFirstImage;
    for (auto& cb : callbacks) cb(id);
  } catch (const std::exception& e) {
    // An exception skips the remaining view steps and callbacks, but the pending monitor restore
    // below still takes place.
    error = e.what();
  }
  if (alive.expired()) co_return;
  applyPendingMonitorRestore();
  if (error) log("onEvent2UIRgba: " + *error);
}

void FFI::applyPendingMonitorRestore() {
  auto& model = *ffiModel_;
  // Copied first, so that the cancel below cannot take the value away.
  const auto index = model.pendingRestoreDisplay;
  model.cancelPendingRestoreTimer();
  if (!index || closed()) return;
  const auto& displays = model.peerInfo->displays.get();
  // -1 needs at least one display, any other value an index the peer has now; otherwise the
  // restore is dropped. With an empty display list even -1 is refused.
  if (*index == -1 ? displays.empty() : !model.peerInfo->isIndex(*index)) return;
  openMonitorInTheSameTab(*index, *this, /*recordSelection=*/false, /*updateCursorPos=*/false);
}

// Works in a fixed order: end the session, silence the stream, send off the view's place, clear
// the models, and only then wait for the core.
QCoro::Task<void> FFI::close(bool closeSession) {
  // The tab may drop the last owner during a wait; this keeps the members valid to the end.
  auto keep = shared_from_this();
  // First, so that closed() already answers true for whatever the steps below set off.
  session_.expire();
  // Nothing of the session's stream reaches it from here on, not even while the close waits.
  if (start_) {
    start_->subscription.cancel();
    start_.reset();
  }
  chatModel_->close();
  serverModel_->close();
  // Others may share these models, so emptying the map alone would not end them.
  for (auto& [terminalId, model] : terminalModels_) model->dispose();
  terminalModels_.clear();
  // The view's place is sent to the core before the models are cleared; its answer is
  // waited for only once they are. The models reach the window's state, and the window may
  // go (the viewer ends) while the core answers.
  std::optional<QCoro::Task<void>> canvasSaved;
  // Without an image there is no view worth saving, and without the window no way to send it.
  if (imageModel_->image() && !windowAlive_.expired()) {
    // The cursor is saved relative to its display: x 2020 with an origin of 1920 is sent as 100.
    canvasSaved.emplace(setCanvasConfig(*this, ffiModel_->peerInfo->currentDisplay,
                                        cursorModel_->x - cursorModel_->displayOriginX,
                                        cursorModel_->y - cursorModel_->displayOriginY, canvasModel_->x, canvasModel_->y,
                                        canvasModel_->scale));
  }
  imageModel_->callbacksOnFirstImage.clear();
  shortcutModel_->clear();
  co_await imageModel_->update(std::nullopt);
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  inputModel_->resetModifiers();
  inputModel_->disposeRelativeMouseMode();
  inputModel_->disposeSideButtonTracking();
  if (canvasSaved) co_await std::move(*canvasSaved);
  // Looked at again, since the window may have gone during the waits above.
  if (closeSession && !windowAlive_.expired())
    if (auto* c = core()) co_await c->sessionClose(sessionId_);
  log("model " + loggedPeerId() + " closed");
  // Last, because the log line above still reads the id.
  id.clear();
}

QCoro::Task<bool> FFI::invokeMethod(std::string method, std::string arguments) {
  co_return co_await platform().invokeMethod(method, arguments);
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  log("[FFI] Registering terminal model for terminal " + std::to_string(terminalId));
  // Registering an id again replaces the earlier entry.
  terminalModels_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  log("[FFI] Unregistering terminal model for terminal " + std::to_string(terminalId));
  // Only gives up this map's share of the model and does not dispose it; an unknown id changes
  // nothing.
  terminalModels_.erase(terminalId);
}

void FFI::routeTerminalResponse(const base::Json& event) {
  const int terminalId = TerminalModel::getTerminalIdFromEvt(event, [this](const std::string& l) { log(l); });
  const auto it = terminalModels_.find(terminalId);
  // A response for a terminal that is not registered is dropped.
  if (it != terminalModels_.end()) it->second->handleTerminalResponse(event);
}

}  // namespace tarnwick::app::models
