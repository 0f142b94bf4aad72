/*
 * Takes a session's key events through a row of gates and queues those that pass for the core, and
 * holds the session facts and relative mouse calls the rest of the input model uses. A key goes
 * first to the local shortcut hooks, then past the view-only, camera and input-source tests, then
 * through modifier tracking, and ends in `sendKeyToCore`, which puts it on `keyDispatch` so that
 * sends keep their order. The four modifier flags are shared state: key handling sets them,
 * `modify` reads them. The session may go at any time, so it is looked up again on each use and
 * after waits.
 */
#include "app/models/input_model.h"

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/relative_mouse_model.h"
#include "app/models/shortcut_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::kInputSource2;


// Physical-key names of keyboard page 7 that bindings can use.
std::optional<std::string> inputPhysicalKeyName(uint32_t key) {
  // The upper 16 bits must be usage page 7: 0x70004 passes and has id 4, while the bare id 4
  // without its page has no name.
  if ((key & 0xFFFF0000u) != 0x70000u) return std::nullopt;
  const uint32_t id = key & 0xFFFF;
  // Letters run in alphabetical order, so id 4 gives "a" and id 29 gives "z".
  if (id >= 4 && id <= 29) return std::string(1, char('a' + (id - 4)));
  // The digit row starts at one: id 30 gives "digit1" and id 38 "digit9". Zero follows nine on the
  // usage page, hence its own line.
  if (id >= 30 && id <= 38) return "digit" + std::to_string(id - 29);
  if (id == 39) return "digit0";
  // Id 58 gives "f1" and id 69 "f12"; higher function keys have no name and cannot be bound.
  if (id >= 58 && id <= 69) return "f" + std::to_string(id - 57);
  switch (id) {
    // The main Enter and the keypad Enter share a name, so one binding answers to both.
    case 40: case 88: return "enter";
    case 42: return "backspace";
    case 43: return "tab";
    case 44: return "space";
    case 73: return "insert";
    case 74: return "home";
    case 75: return "page_up";
    case 76: return "delete";
    case 77: return "end";
    case 78: return "page_down";
    case 79: return "arrow_right";
    case 80: return "arrow_left";
    case 81: return "arrow_down";
    case 82: return "arrow_up";
    default: return std::nullopt;
  }
}

// Finds the release slot of a modifier key and points `flag` at the caller's matching bool. Left
// and right keys have their own slots but share one flag, and the super key shares the command
// flag. For any other key, AltGr included, `flag` stays as it was, so callers must test the result
// before writing through it.
std::optional<ToReleaseKeys::Slot> slotOf(LogicalKey key, bool* alt, bool* ctrl, bool* shift, bool* command,
                                          bool*& flag) {
  switch (key) {
    case LogicalKey::altLeft: flag = alt; return ToReleaseKeys::altLeft;
    case LogicalKey::altRight: flag = alt; return ToReleaseKeys::altRight;
    case LogicalKey::controlLeft: flag = ctrl; return ToReleaseKeys::controlLeft;
    case LogicalKey::controlRight: flag = ctrl; return ToReleaseKeys::controlRight;
    case LogicalKey::shiftLeft: flag = shift; return ToReleaseKeys::shiftLeft;
    case LogicalKey::shiftRight: flag = shift; return ToReleaseKeys::shiftRight;
    case LogicalKey::metaLeft: flag = command; return ToReleaseKeys::metaLeft;
    case LogicalKey::metaRight: flag = command; return ToReleaseKeys::metaRight;
    case LogicalKey::superKey: flag = command; return ToReleaseKeys::superKey;
    default: return std::nullopt;
  }
}

}  // namespace

InputModel*& InputModel::lastEnteredRef() {
  static InputModel* entered = nullptr;  // the process's input model under the pointer
  return entered;
}

const char* mouseButtonName(MouseButtons b) {
  switch (b) {
    case MouseButtons::left: return "left";
    case MouseButtons::right: return "right";
    case MouseButtons::wheel: return "wheel";
    case MouseButtons::back: return "back";
    case MouseButtons::forward: return "forward";
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return "";
}

std::string buttonsName(int mask) {
  switch (mask) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "wheel";
    case 8: return "back";
    case 16: return "forward";
    default: return "";
  }
}

void ToReleaseKeys::release(const std::function<void(const KeyEvent&)>& callback) {
  for (auto& slot : events)
    if (slot) {
      // The callback gets a copy because handling the key-up can empty this very slot, as
      // `handleKeyUpEventModifiers` does. The loop itself clears nothing.
      const KeyEvent event = *slot;
      callback(event);
    }
}

base::Json PointerEventToCore::toJson() const {
  base::Json inner = base::Json::object();
  inner["t"] = type;
  inner["v"] = value;
  base::Json j = base::Json::object();
  j["k"] = kind;
  j["v"] = std::move(inner);
  return j;
}

// The session id is copied once here and stays empty if the session is already gone. The callbacks
// capture `this`, which works because this model owns the relative mouse model they are given to.
InputModel::InputModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {
  if (auto ffi = parent_.get()) sessionId_ = ffi->sessionId();
  RelativeMouseModel::Callbacks cb;
  cb.keyboardPerm = [this] { return keyboardPerm(); };
  cb.isViewCamera = [this] { return isViewCamera(); };
  cb.peerVersion = [this] { return peerVersion(); };
  cb.peerPlatform = [this] { return peerPlatform(); };
  cb.modify = [this](base::Json m) { return modify(std::move(m)); };
  cb.getPointerInside = [this] { return pointerInsideImage; };
  cb.setPointerInside = [this](bool v) { pointerInsideImage = v; };
  _relativeMouse = std::make_unique<RelativeMouseModel>(parent_, sessionId_, relativeMouseMode, std::move(cb));
  _relativeMouse->onDisabled = [this] {
    if (pointerLockCenterCanceller) pointerLockCenterCanceller();
  };
  // Mirrors the mode into the window's map of sessions, keyed by session id. The map is copied,
  // changed and put back through `set`, not edited in place.
  relativeModeWatcher_ = relativeMouseMode.listen([this](const bool& on) {
    auto ffi = session();
    if (!ffi || ffi->id.empty()) return;
    auto map = ffi->stateGlobal().relativeMouseActive.get();
    map[ffi->id] = on;
    ffi->stateGlobal().relativeMouseActive.set(std::move(map));
  });
}

InputModel::~InputModel() {
  // Only its own entry is cleared: the pointer may have entered another session's model since.
  if (lastEnteredRef() == this) lastEnteredRef() = nullptr;
}

std::string InputModel::peerVersion() const {
  auto ffi = session();
  return ffi ? ffi->ffiModel().peerInfo->version : std::string();
}

// Answers none when the session is gone, where `peerVersion` answers an empty string.
std::optional<std::string> InputModel::peerPlatform() const {
  auto ffi = session();
  if (!ffi) return std::nullopt;
  return ffi->ffiModel().peerInfo->platform;
}

bool InputModel::keyboardPerm() const {
  // A recovery pause reads as a missing permission, so the relative mouse model, which asks
  // through its callback, sees it too.
  if (recoveryPaused) return false;
  auto ffi = session();
  return ffi && ffi->ffiModel().keyboard();
}

bool InputModel::isViewCamera() const {
  auto ffi = session();
  return ffi && ffi->connType == ConnType::viewCamera;
}

bool InputModel::isViewOnly() const {
  auto ffi = session();
  return ffi && ffi->ffiModel().viewOnly;
}

bool InputModel::showMyCursor() const {
  auto ffi = session();
  return ffi && ffi->ffiModel().showMyCursor;
}

bool InputModel::useEdgeScroll() const {
  auto ffi = session();
  return ffi && ffi->canvasModel().scrollStyle == ScrollStyle::scrolledge;
}

void InputModel::updateTrackpadSpeed() {
  auto parent = parent_.get();
  if (!parent) return;
  LifetimePtr<FFI> weak = parent;
  // The speed arrives later; a session gone by then keeps nothing.
  auto read = [](LifetimePtr<FFI> weak, InputModel* self) -> QCoro::Task<void> {
    auto ffi = weak.get();
    if (!ffi || !ffi->core()) co_return;
    auto* core = ffi->core();
    const std::string sid = ffi->sessionId();
    auto speed = co_await guarded(weak.token(), core->sessionGetTrackpadSpeed(sid));
    // Two layers can be empty, the guarded call and the stored value; either way the speed is 100.
    int value = speed && *speed ? **speed : 100;
    // A value out of range falls back to 100 and is not clamped: 5 becomes 100, not 10. A valid
    // 250 gives an inner factor of 2.5.
    if (value < 10 || value > 1000) value = 100;
    self->trackpadSpeed = value;
    self->trackpadSpeedInner = value / 100.0;
  };
  // The task handle is dropped. A QCoro task starts at once and runs on without it, so the caller
  // returns before the new speed is in place.
  read(weak, this);
}

QCoro::Task<void> InputModel::updateKeyboardMode() {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->core()) co_return;
  auto* core = ffi->core();
  // Clears the raw session pointer so that it cannot be used after the wait; `weak` then tells
  // whether the session is still there before the member is written.
  ffi = nullptr;
  auto mode = co_await core->sessionGetKeyboardMode(sessionId_);
  if (weak.expired()) co_return;
  keyboardMode = mode && *mode ? **mode : "legacy";
}

void InputModel::setRecoveryPaused(bool paused) {
  // The flag goes up first, so that key sends through `newKeyboardMode` stop before the steps
  // below run. Lifting the pause changes only the flag; the modifiers stay cleared.
  recoveryPaused = paused;
  if (!paused) return;
  keyDispatch.discardPending();
  setRelativeMouseMode(false);
  enterOrLeave(false);
  resetModifiers();
  // A second discard, for whatever the steps since the first one may have queued.
  keyDispatch.discardPending();
}

QCoro::Task<void> InputModel::tapHidKey(int usage) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi || !ffi->window().shell()) co_return;
  UiTimers& timers = ffi->shell().timers();
  ffi = nullptr;
  newKeyboardMode("ui_key", usage, true);
  // The press is sent before the wait and the release after it. The session is tested again here
  // because it may have closed in those 100 ms.
  if (!co_await timers.delay(std::chrono::milliseconds(100)) || weak.expired()) co_return;
  newKeyboardMode("ui_key", usage, false);
}

void InputModel::disposeSideButtonTracking() {
  // No path of this system holds a side button down for a session.
  if (lastEnteredRef() == this) lastEnteredRef() = nullptr;
}

// ---- Keys.

void InputModel::handleKeyEvent(const KeyEvent& event) {
  if (recoveryPaused) return;
  auto ffi = session();
  if (!ffi) return;
  // This offer carries an empty match, so it brings the hooks no binding lookup; the view-only
  // branch below makes its offer with one.
  if (localShortcuts && localShortcuts->tryDispatch(event, false, {})) return;
  // In view-only mode a key can fire a local shortcut but goes no further, and the modifier flags
  // are not updated.
  if (ffi->ffiModel().viewOnly) {
    _tryDispatchUiShortcut(event);
    return;
  }
  if (ffi->connType == ConnType::viewCamera) return;
  if (ffi->stateGlobal().getInputSource(ffi->core()) != kInputSource2) return;
  // Must run before the modifier handlers: it may overwrite all four flags from the keyboard's
  // state, and this event's own change has to come on top.
  _syncUiShortcutModifiersAfterViewOnly(event.physicalKey);
  // The left and right Meta keys stop here and are not sent to the core.
  if (event.physicalKey == 0x700E3 || event.physicalKey == 0x700E7) return;
  if (_relativeMouse->handleKeyEvent(event, alt, command, ctrl)) return;
  // A repeat changes no flag, as its first press has already set it.
  if (event.kind == KeyKind::up) handleKeyUpEventModifiers(event);
  else if (event.kind == KeyKind::down) handleKeyDownEventModifiers(event);
  // Comes before the send below so that restored modifiers are queued ahead of the key they belong
  // to.
  _restoreUiShortcutModifiers(event);
  // The page is cut off, so 0x700E0 goes out as 0xE0 (224). A repeat counts as a press.
  newKeyboardMode(event.character.value_or(""), static_cast<int>(event.physicalKey & 0xFFFF), event.kind != KeyKind::up);
}

void InputModel::handleKeyDownEventModifiers(const KeyEvent& event) {
  bool* flag = nullptr;
  const auto slot = slotOf(event.logicalKey, &alt, &ctrl, &shift, &command, flag);
  if (!slot) return;
  *flag = true;
  // Stores a ready-made key-up for the same key, so `ToReleaseKeys::release` can let go of it
  // later without the real event.
  toReleaseKeys.events[*slot] = KeyEvent{KeyKind::up, event.physicalKey, event.logicalKey, std::nullopt, event.timestamp};
}

void InputModel::handleKeyUpEventModifiers(const KeyEvent& event) {
  bool* flag = nullptr;
  const auto slot = slotOf(event.logicalKey, &alt, &ctrl, &shift, &command, flag);
  if (!slot) return;
  *flag = false;
  toReleaseKeys.events[*slot].reset();
}

int InputModel::_buildLockModes() const {
  const KeyboardState k = keyboardNow();
  // Each lock has its own bit: Caps Lock and Num Lock together give 2 + 4 = 6.
  return (k.capsLock ? 2 : 0) | (k.numLock ? 4 : 0) | (k.scrollLock ? 8 : 0);
}

void InputModel::newKeyboardMode(const std::string& character, int usbHid, bool downOrUp) {
  // The pause is tested here and not in `sendKeyToCore`, so a direct caller of that method must
  // test it itself.
  if (recoveryPaused) return;
  sendKeyToCore(character, usbHid, downOrUp);
}

void InputModel::sendKeyToCore(const std::string& character, int usbHid, bool downOrUp) {
  auto ffi = session();
  if (!ffi || !ffi->core()) return;
  // The lock states are those of the moment the key was typed.
  const int lockModes = _buildLockModes();
  LifetimePtr<FFI> weak = ffi;
  const std::string sessionId = sessionId_;
  // The send may run later, when its turn comes, so it holds copies and a weak session pointer and
  // looks the session up again. A session gone by then drops the key.
  keyDispatch.run([weak, sessionId, character, usbHid, lockModes, downOrUp]() -> QCoro::Task<void> {
    auto ffi = weak.get();
    if (!ffi || !ffi->core()) co_return;
    auto* core = ffi->core();
    ffi = nullptr;
    auto sending = core->sessionHandleUiKeyEvent(sessionId, character, usbHid, lockModes, downOrUp);
    co_await std::move(sending);
  });
}

void InputModel::resetModifiers() {
  // Clears the flags only; the key-ups in `toReleaseKeys` stay. The shortcut hooks are cleared
  // just when the session has closed.
  shift = ctrl = alt = command = false;
  auto ffi = session();
  if (ffi && ffi->closed() && localShortcuts) localShortcuts->clear();
}

// Adds a field only for a modifier that is held, with the string "true"; one that is not held is
// left out instead of being sent as false.
base::Json InputModel::modify(base::Json message) const {
  if (ctrl) message["ctrl"] = "true";
  if (shift) message["shift"] = "true";
  if (alt) message["alt"] = "true";
  if (command) message["command"] = "true";
  return message;
}

void InputModel::_tryDispatchUiShortcut(const KeyEvent& event) {
  if (!localShortcuts) return;
  const uint32_t key = event.physicalKey;
  // The lookup is passed as a function, so the keyboard is read and the bindings are searched only
  // if the hooks call it.
  localShortcuts->tryDispatch(event, isViewOnly(), [this, key]() -> std::optional<std::string> {
    const KeyboardState k = keyboardNow();
    // Some systems report AltGr as Ctrl plus Alt, which would look like a binding's modifiers
    // while the user is typing a character.
    if (k.altGraphHeld) return std::nullopt;
    const auto held = [&](uint32_t a, uint32_t b) { return k.held.contains(a) || k.held.contains(b); };
    return _matchUiShortcut(key, held(0x700E2, 0x700E6), held(0x700E3, 0x700E7), held(0x700E0, 0x700E4),
                            held(0x700E1, 0x700E5));
  });
}

// Answers the action of the first binding whose key and modifiers both fit. The command state is
// accepted but plays no part in the match.
std::optional<std::string> InputModel::_matchUiShortcut(uint32_t key, bool altHeld, bool, bool ctrlHeld,
                                                        bool shiftHeld) const {
  if (isViewCamera()) return std::nullopt;
  const auto name = inputPhysicalKeyName(key);
  if (!name || !shortcutConfig) return std::nullopt;
  const base::Json config = shortcutConfig();
  // A config without "enabled" counts as switched off.
  if (!config.is_object() || !config.value("enabled", false) || config.value("pass_through", false)) return std::nullopt;
  // Filled in the fixed order primary, alt, shift, which the comparison below relies on.
  std::vector<std::string> heldMods;
  if (ctrlHeld) heldMods.push_back("primary");
  if (altHeld) heldMods.push_back("alt");
  if (shiftHeld) heldMods.push_back("shift");
  const auto bindings = config.find("bindings");
  if (bindings == config.end() || !bindings->is_array()) return std::nullopt;
  for (const auto& b : *bindings) {
    if (!b.is_object()) continue;
    const auto action = b.find("action");
    const auto bkey = b.find("key");
    // An incomplete binding is passed over and does not end the search.
    if (action == b.end() || !action->is_string() || bkey == b.end() || !bkey->is_string() || *bkey != *name) continue;
    // Collects the binding's modifiers in canonical order, each at most once, so the lists compare
    // directly: ["shift", "primary"] becomes primary, shift and fits Ctrl+Shift held.
    std::vector<std::string> mods;
    if (const auto m = b.find("mods"); m != b.end() && m->is_array())
      for (const char* canonical : {"primary", "ctrl", "alt", "shift"})
        for (const auto& entry : *m)
          if (entry.is_string() && entry == canonical) {
            mods.push_back(canonical);
            break;
          }
    // The sets must be equal, so an extra held Shift prevents the match. A binding without known
    // modifiers never fires here, which keeps plain keys free.
    if (!mods.empty() && mods == heldMods) return action->get<std::string>();
  }
  return std::nullopt;
}

void InputModel::_syncUiShortcutModifiersAfterViewOnly(uint32_t key) {
  if (!localShortcuts) return;
  const KeyboardState k = keyboardNow();
  // The flags missed any modifier pressed during view-only mode, since those events return early.
  // When the hooks ask for it, they are rebuilt from the keys physically held, either side
  // counting.
  if (!localShortcuts->resumeModifiersAfterViewOnly(key, k.held)) return;
  const auto held = [&](uint32_t a, uint32_t b) { return k.held.contains(a) || k.held.contains(b); };
  ctrl = held(0x700E0, 0x700E4);
  alt = held(0x700E2, 0x700E6);
  shift = held(0x700E1, 0x700E5);
  command = held(0x700E3, 0x700E7);
}

void InputModel::_restoreUiShortcutModifiers(const KeyEvent& event) {
  if (!localShortcuts) return;
  const auto keys = localShortcuts->takeModifiersToRestore(event, keyboardNow().held);
  auto ffi = session();
  // Sends presses only, without a character. The pause is tested here because this path bypasses
  // `newKeyboardMode`.
  for (uint32_t k : keys)
    if (!recoveryPaused && ffi && ffi->core()) sendKeyToCore("", static_cast<int>(k & 0xFFFF), true);
}

// ---- Relative mouse entry points.

bool InputModel::isRelativeMouseModeSupported() const { return _relativeMouse->isSupported(); }
bool InputModel::setRelativeMouseMode(bool on) { return _relativeMouse->setRelativeMouseMode(on); }
void InputModel::toggleRelativeMouseMode() { _relativeMouse->toggleRelativeMouseMode(); }
void InputModel::updateImageViewSize(QSizeF size) { _relativeMouse->updateImageViewSize(size); }
QCoro::Task<void> InputModel::updatePointerLockCenter() { return _relativeMouse->updatePointerLockCenter(); }
void InputModel::onWindowFocus() { _relativeMouse->onWindowFocus(); }
void InputModel::onWindowBlur() { _relativeMouse->onWindowBlur(); }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.get()) return;
  // Names both sides of each modifier, since the shared flags cannot tell which one is down.
  if (auto ffi = session(); ffi && ffi->core())
    for (const char* key : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
      ffi->core()->sessionInputKey(sessionId_, key, false, false, false, false, false, false);
  resetModifiers();
  setRelativeMouseMode(false);
}

void InputModel::disposeRelativeMouseMode() {
  // Runs while the canceller is still set, so that `onDisabled`, if it is called from here, can
  // still use it.
  _relativeMouse->dispose();
  pointerLockCenterCanceller = nullptr;
  if (relativeModeWatcher_) relativeMouseMode.unlisten(relativeModeWatcher_);
  // Zero marks the watcher as removed, so a second call does not unlisten again.
  relativeModeWatcher_ = 0;
  auto ffi = session();
  // The window's state is left alone once the window has gone (a session closing after it
  // asks nothing of the core then, which is how its absence shows here).
  if (!ffi || ffi->id.empty() || !ffi->core()) return;
  auto map = ffi->stateGlobal().relativeMouseActive.get();
  // With the watcher gone, the session's entry has to be taken out by hand. The map is written
  // back only if there was an entry to erase.
  if (map.erase(ffi->id)) ffi->stateGlobal().relativeMouseActive.set(std::move(map));
}

}  // namespace tarnwick::app::models
