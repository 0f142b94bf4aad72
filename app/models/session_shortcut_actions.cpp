/*
 * Runs a session's shortcut actions against its models and its core. Registration stores handlers
 * that hold only a weak reference to the session. When one runs, it looks up the open session,
 * checks its conditions and then acts, either through a model or through an awaited core call.
 * Around a wait, the handlers copy out the session ID and the core pointer, clear the looked-up
 * session, and look it up anew before touching a model again. A handler added here needs the same
 * order, because the session may close during any wait.
 */
#include "app/models/session_shortcut_actions.h"

#include <sstream>

#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/peer_info.h"
#include "app/shell/prompts.h"
#include "app/models/recording_model.h"
#include "app/models/session_display.h"
#include "app/models/shortcut_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/models/model_helpers.h"

namespace tarnwick::app::models {

namespace {
using model_helpers::kInputSource2;

// Also the implementation assumed for a peer that sends no list of privacy mode implementations.
constexpr const char* kMagImpl = "privacy_mode_impl_mag";

// "1.4.8" as a list of numbers; parts that are not numbers end the list.
std::vector<int> versionParts(const std::string& version) {
  std::vector<int> parts;
  std::stringstream in(version);
  std::string part;
  while (std::getline(in, part, '.')) {
    // The limit of six digits keeps std::stoi within the range of int, so it can't throw. Reading
    // stops at the first bad part: "1.x.8" gives {1}, and an empty string gives an empty list.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 6) break;
    parts.push_back(std::stoi(part));
  }
  return parts;
}

// Compares number by number after padding the shorter list with zeros. Against {1, 4, 8}, "1.4"
// becomes {1, 4, 0} and is too old, while "1.10" becomes {1, 10, 0} and passes, which a comparison
// of the text would get wrong. `least` is taken by value because it is padded too.
bool versionAtLeast(const std::string& version, std::vector<int> least) {
  auto parts = versionParts(version);
  parts.resize(std::max(parts.size(), least.size()), 0);
  least.resize(parts.size(), 0);
  return parts >= least;
}

// The session while it is open, with its core binding.
struct Open {
  // Plain pointers that keep nothing alive: use them only up to the next co_await, then call
  // openSession again.
  FFI* ffi = nullptr;
  CorvexaImpl* core = nullptr;
  explicit operator bool() const { return ffi && core; }
};

Open openSession(const LifetimePtr<FFI>& weak) {
  Open o;
  o.ffi = weak.get();
  // A session that is closed but still exists counts as gone, so its core isn't asked for.
  if (!o.ffi || o.ffi->closed()) o.ffi = nullptr;
  if (o.ffi) o.core = o.ffi->core();
  return o;
}

// Empty both when no state is held for this session and when the held state is empty, so callers
// treat an empty string as "no privacy mode on".
std::string privacyModeOf(FFI& ffi) {
  const auto holder = PrivacyModeState::find(ffi.shell(), ffi.id);
  return holder ? holder->get() : std::string();
}

// A privacy mode that is on and does not allow display switching blocks it.
bool privacyBlocksDisplaySwitch(FFI& ffi) {
  const auto mode = privacyModeOf(ffi);
  return !mode.empty() && !allowDisplaySwitchInPrivacyMode(*ffi.ffiModel().peerInfo, mode);
}

void openDisplay(FFI& ffi, CorvexaImpl& core, int display, bool updateCursorPos) {
  const auto& pi = *ffi.ffiModel().peerInfo;
  const auto individual = core.sessionGetDisplaysAsIndividualWindows(ffi.sessionId());
  // Separate windows need both the peer's support and the stored "Y". A missing answer from the
  // core falls back to the session's own tab, the one path that uses `updateCursorPos`.
  if (pi.isSupportMultiUiSession && individual && *individual == "Y") {
    openMonitorInNewTabOrWindow(ffi, display, ffi.id, std::nullopt);
  } else {
    openMonitorInTheSameTab(display, ffi, /*recordSelection=*/true, updateCursorPos);
  }
}

void switchDisplay(const LifetimePtr<FFI>& weak, int step) {
  auto s = openSession(weak);
  if (!s || privacyBlocksDisplaySwitch(*s.ffi)) return;
  const auto& pi = *s.ffi->ffiModel().peerInfo;
  const int n = static_cast<int>(pi.displays.get().size());
  if (n <= 1) return;
  const int current = pi.currentDisplay;
  // From the all-displays view, next goes to the first display and previous to the last. Otherwise
  // the index wraps around: with three displays, a step of -1 from 0 gives -1 % 3 = -1, then (-1 +
  // 3) % 3 = 2. The added n is needed because % keeps the sign in C++.
  const int target = current == -1 ? (step > 0 ? 0 : n - 1) : ((current + step) % n + n) % n;
  openDisplay(*s.ffi, *s.core, target, /*updateCursorPos=*/false);
}

void showAllDisplays(const LifetimePtr<FFI>& weak) {
  auto s = openSession(weak);
  if (!s || privacyBlocksDisplaySwitch(*s.ffi)) return;
  const auto& pi = *s.ffi->ffiModel().peerInfo;
  // Does nothing when all displays are already shown, so pressing the shortcut again doesn't
  // switch back.
  if (pi.isSupportMultiUiSession && pi.displays.get().size() > 1 && pi.currentDisplay != -1)
    openDisplay(*s.ffi, *s.core, -1, /*updateCursorPos=*/true);
}

// The tab controller the handlers were given, while it is still the window's.
DesktopTabController* tabsOf(FFI& ffi, DesktopTabController* given) {
  // Only the addresses are compared, so the stored pointer isn't followed unless the window still
  // has that controller.
  return ffi.window().tabController() == given ? given : nullptr;
}

void switchTab(const LifetimePtr<FFI>& weak, DesktopTabController* given, int step) {
  auto s = openSession(weak);
  if (!s) return;
  auto* tabs = tabsOf(*s.ffi, given);
  if (!tabs) return;
  const int count = tabs->length();
  if (count <= 1) return;
  const int index = tabs->indexOf(s.ffi->id);
  if (index < 0) return;
  // Adding the count keeps the sum from going negative for steps of -1: index 0 of 4 tabs goes to
  // (0 - 1 + 4) % 4 = 3.
  tabs->jumpTo((index + step + count) % count);
}

// Flips a session toggle and answers its value afterwards (none counts as false).
QCoro::Task<bool> flipOption(LifetimePtr<FFI> weak, std::string option) {
  auto s = openSession(weak);
  if (!s) co_return false;
  const std::string sessionId = s.ffi->sessionId();
  CorvexaImpl* core = s.core;
  s = {};
  co_await core->sessionToggleOption(sessionId, option);
  // The session may have closed during the toggle; then the value isn't read and the answer is
  // false.
  if (!openSession(weak)) co_return false;
  auto value = co_await core->sessionGetToggleOption(sessionId, option);
  // Three separate checks: the call succeeded, it carried a value, and that value is true.
  co_return value && *value && **value;
}

// Like flipOption but without the toggle, for a value that must be read and not changed.
QCoro::Task<bool> readToggle(LifetimePtr<FFI> weak, std::string option) {
  auto s = openSession(weak);
  if (!s) co_return false;
  const std::string sessionId = s.ffi->sessionId();
  CorvexaImpl* core = s.core;
  s = {};
  auto value = co_await core->sessionGetToggleOption(sessionId, option);
  co_return value && *value && **value;
}

QCoro::Task<void> toggleViewOnly(LifetimePtr<FFI> weak) {
  // The model is given the value read back from the core, not a flag flipped here, so the two
  // agree even if the toggle had no effect.
  const bool viewOnly = co_await flipOption(weak, "view-only");
  auto s = openSession(weak);
  if (!s) co_return;
  s.ffi->ffiModel().setViewOnly(s.ffi->id, viewOnly);
  s = {};
  // The cursor setting is read again after view-only has changed, so that the model ends up with
  // the core's current value for both.
  const bool showMyCursor = co_await readToggle(weak, "show-my-cursor");
  if (auto again = openSession(weak)) again.ffi->ffiModel().setShowMyCursor(showMyCursor);
}

QCoro::Task<void> toggleShowMyCursor(LifetimePtr<FFI> weak) {
  const bool on = co_await flipOption(weak, "show-my-cursor");
  auto s = openSession(weak);
  if (!s) co_return;
  s.ffi->ffiModel().setShowMyCursor(on);
  // The call below is a toggle, not a setter: with view-only already on, it would switch it off.
  // Turning the cursor off leaves view-only as it is.
  if (!on || s.ffi->ffiModel().viewOnly) co_return;
  s = {};
  // Showing one's own cursor puts the session into view-only mode.
  const bool viewOnly = co_await flipOption(weak, "view-only");
  if (auto again = openSession(weak)) again.ffi->ffiModel().setViewOnly(again.ffi->id, viewOnly);
}

// Sets the mode only if the session has keyboard permission, isn't view-only, and the peer and the
// input source both accept the mode. Otherwise the current mode stays.
QCoro::Task<void> keyboardMode(LifetimePtr<FFI> weak, std::string mode) {
  auto s = openSession(weak);
  if (!s) co_return;
  auto& model = s.ffi->ffiModel();
  if (!model.keyboard() || model.viewOnly) co_return;
  const std::string sessionId = s.ffi->sessionId();
  // Captures `s` by reference, so it must not be called after `s` is cleared below. A failed
  // answer counts as not supported.
  auto supported = [&](const std::string& m) {
    auto answer = s.core->sessionIsKeyboardModeSupported(sessionId, m);
    return answer && *answer;
  };
  if (!supported(mode)) co_return;
  if (model.peerInfo->isWayland() && mode != "map") co_return;
  // This input source accepts just one mode: "map" where it is supported, else "legacy". With
  // "map" supported, a request for "translate" or "legacy" ends here.
  if (s.ffi->stateGlobal().inputSource == kInputSource2) {
    const std::string only = supported("map") ? "map" : "legacy";
    if (mode != only) co_return;
  }
  CorvexaImpl* core = s.core;
  s = {};
  co_await core->sessionSetKeyboardMode(sessionId, mode);
  auto again = openSession(weak);
  if (!again) co_return;
  auto& input = again.ffi->inputModel();
  again = {};
  // Runs after the core has answered, so the input model is updated once the new mode has been
  // set.
  co_await input.updateKeyboardMode();
}

QCoro::Task<void> plugOutAllVirtualDisplays(LifetimePtr<FFI> weak, std::function<bool(FFI&)> showMenu) {
  auto s = openSession(weak);
  if (!s || s.ffi->connType != ConnType::defaultConn) co_return;
  // A test passed in at registration replaces the default one; it isn't an additional condition.
  if (!(showMenu ? showMenu(*s.ffi) : showVirtualDisplayMenu(*s.ffi))) co_return;
  if (!privacyModeOf(*s.ffi).empty()) co_return;
  const auto& pi = *s.ffi->ffiModel().peerInfo;
  // The count is checked for this driver only; with the other one the core is called even if no
  // virtual display is plugged in.
  if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
  const std::string sessionId = s.ffi->sessionId();
  CorvexaImpl* core = s.core;
  s = {};
  co_await core->sessionToggleVirtualDisplay(sessionId, -1, false);
}

// The implementation whose label the peer lists, or none.
std::optional<std::string> privacyImplOfLabel(const PeerInfo& pi, const std::string& label) {
  const auto it = pi.platformAdditions.find("supported_privacy_mode_impl");
  if (it == pi.platformAdditions.end() || !it->is_array()) return std::nullopt;
  // Each usable entry is a pair of implementation key and label. The label is compared and the key
  // returned; entries of another shape are skipped, and the first match wins.
  for (const auto& pair : *it)
    if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1] == label) return pair[0].get<std::string>();
  return std::nullopt;
}

// Decides whether `impl` may be toggled, and the order of the checks matters. Turning on from off
// needs the peer's feature and keyboard permission. Turning off the mode that is on is allowed
// before the permission and display checks, so a mode can still be left after its permission is
// withdrawn.
bool mayChangePrivacyMode(FFI& ffi, const std::string& impl) {
  auto& model = ffi.ffiModel();
  if (ffi.connType != ConnType::defaultConn || model.viewOnly) return false;
  const auto state = privacyModeOf(ffi);
  const auto& pi = *model.peerInfo;
  if (state.empty() && (!pi.features.privacyMode || !model.keyboard())) return false;
  if (state == impl) return true;
  // Only an explicit false refuses; a permission the peer never sent counts as granted.
  if (const auto it = model.permissions.find("privacy_mode"); it != model.permissions.end() && !it->second) return false;
  if (allowDisplaySwitchInPrivacyMode(pi, impl)) return true;
  // Where displays can't be switched during privacy mode, the session must already show index 0,
  // which the message calls Display 1, and must not be a multi-window session.
  if (pi.currentDisplay == 0) {
    auto* core = ffi.core();
    const auto multi = core ? core->sessionIsMultiUiSession(ffi.sessionId()) : BridgeResult<bool>(false);
    if (!(multi && *multi)) return true;
  }
  prompts(ffi.shell()).message(ffi.dialogManager(), ffi.sessionId(), "custom-nook-nocancel-hasclose", "info",
                               "Please switch to Display 1 first");
  return false;
}

QCoro::Task<void> privacyMode(LifetimePtr<FFI> weak, std::string label, bool olderPeerFlipsToggle) {
  auto s = openSession(weak);
  if (!s) co_return;
  const auto& pi = *s.ffi->ffiModel().peerInfo;
  const std::string sessionId = s.ffi->sessionId();
  CorvexaImpl* core = s.core;
  // Without a list from the peer there is no implementation to pick, so the plain session toggle
  // is flipped instead. Only the first privacy action asks for this; the second does nothing on
  // such a peer.
  if (olderPeerFlipsToggle && !pi.platformAdditions.contains("supported_privacy_mode_impl")) {
    if (!mayChangePrivacyMode(*s.ffi, kMagImpl)) co_return;
    s = {};
    co_await core->sessionToggleOption(sessionId, "privacy-mode");
    co_return;
  }
  const auto impl = privacyImplOfLabel(pi, label);
  if (!impl || !mayChangePrivacyMode(*s.ffi, *impl)) co_return;
  // Choosing the mode that is on turns it off; choosing one while none or another is on turns the
  // chosen one on. This is worked out before `s` is cleared because it reads the session.
  const bool on = privacyModeOf(*s.ffi) != *impl;
  s = {};
  co_await core->sessionTogglePrivacyMode(sessionId, *impl, on);
}

QCoro::Task<void> reverseMouseWheel(LifetimePtr<FFI> weak) {
  auto s = openSession(weak);
  if (!s) co_return;
  auto& model = s.ffi->ffiModel();
  if (!model.keyboard() || model.viewOnly) co_return;
  const std::string sessionId = s.ffi->sessionId();
  auto current = s.core->sessionGetReverseMouseWheelSync(sessionId);
  std::string value = current && *current ? **current : std::string();
  // The session's own value comes first, then the user's default. If both are empty, the value
  // isn't "Y", so the first press sets "Y".
  if (value.empty()) value = s.core->mainGetUserDefaultOption("reverse_mouse_wheel").value_or("");
  CorvexaImpl* core = s.core;
  s = {};
  co_await core->sessionSetReverseMouseWheel(sessionId, value == "Y" ? "N" : "Y");
}

QCoro::Task<void> voiceCall(LifetimePtr<FFI> weak) {
  auto s = openSession(weak);
  if (!s) co_return;
  const auto status = s.ffi->chatModel().voiceCallStatus.get();
  const std::string sessionId = s.ffi->sessionId();
  CorvexaImpl* core = s.core;
  s = {};
  // A call still waiting for an answer is closed as well, so a second press withdraws the request.
  if (status == VoiceCallStatus::connected || status == VoiceCallStatus::waitingForResponse) {
    co_await core->sessionCloseVoiceCall(sessionId);
  } else {
    co_await core->sessionRequestVoiceCall(sessionId);
  }
}

// Closes the tab only after the end-of-session note prompt, which the user can cancel. Session and
// controller are checked before and after the prompt, since either may have changed while it was
// open.
QCoro::Task<void> closeTab(LifetimePtr<FFI> weak, DesktopTabController* given) {
  auto s = openSession(weak);
  if (!s || !tabsOf(*s.ffi, given)) co_return;
  ShellContext& ctx = s.ffi->shell();
  const std::string key = s.ffi->id;
  s = {};
  auto ffiOfTab = [&ctx](const std::string& k) -> app::ShellSession* { return ctx.registry.find<app::ShellSession>(k).get(); };
  const bool cancelled = co_await prompts(ctx).askTabEndNote(key, ffiOfTab);
  if (cancelled) co_return;
  auto again = openSession(weak);
  if (!again) co_return;
  if (auto* tabs = tabsOf(*again.ffi, given)) tabs->closeBy(key);
}

// Wraps a plain function as the coroutine a handler must be. There is no wait inside, so `fn` has
// finished by the time the task is done; actions that wait return their own task instead.
ShortcutModel::Handler at(std::function<void()> fn) {
  return [fn = std::move(fn)]() -> QCoro::Task<void> {
    fn();
    co_return;
  };
}

}  // namespace

bool allowDisplaySwitchInPrivacyMode(const PeerInfo& peer, const std::string& implKey) {
  if (peer.platform == "Mac OS") return true;
  // For a Windows peer with the magnifier implementation, "1.4.7" is refused and "1.5" passes. Any
  // other platform is refused whatever its version.
  return peer.platform == "Windows" && versionAtLeast(peer.version, {1, 4, 8}) &&
         (implKey == kMagImpl || implKey == "privacy_mode_impl_exclude_from_capture");
}

bool showVirtualDisplayMenu(FFI& ffi) {
  const auto& pi = *ffi.ffiModel().peerInfo;
  return pi.platform == "Windows" && pi.isInstalled() && (pi.isCorvexaIdd() || pi.isAmyuniIdd());
}

void registerSessionShortcutActions(FFI& ffi, SessionShortcutOptions options) {
  auto& model = ffi.shortcutModel();
  // The handlers capture this and not `ffi`, because the reference would dangle if a handler ran
  // after the session was gone.
  LifetimePtr<FFI> weak = ffi.weakRef();
  model.registerHandler("toggle_fullscreen", at([weak] {
                          if (auto s = openSession(weak)) {
                            auto& state = s.ffi->stateGlobal();
                            state.setFullscreen(!state.fullscreen.get());
                          }
                        }));
  model.registerHandler("toggle_recording", at([weak] {
                          if (auto s = openSession(weak)) s.ffi->recordingModel().toggle();
                        }));
  model.registerHandler("switch_display_next", at([weak] { switchDisplay(weak, +1); }));
  model.registerHandler("switch_display_prev", at([weak] { switchDisplay(weak, -1); }));
  model.registerHandler("switch_display_all", at([weak] { showAllDisplays(weak); }));
  if (auto* tabs = options.tabController) {
    model.registerHandler("switch_tab_next", at([weak, tabs] { switchTab(weak, tabs, +1); }));
    model.registerHandler("switch_tab_prev", at([weak, tabs] { switchTab(weak, tabs, -1); }));
    model.registerHandler("close_tab", [weak, tabs] { return closeTab(weak, tabs); });
  }
  if (!options.toolbarState.expired()) {
    // Held weakly and locked at each press, so the handlers don't keep the toolbar alive and do
    // nothing once it is gone.
    auto toolbar = options.toolbarState;
    model.registerHandler("toggle_toolbar", at([weak, toolbar] {
                            auto s = openSession(weak);
                            if (auto t = toolbar.lock(); s && t) t->switchHide(s.ffi->sessionId());
                          }));
    model.registerHandler("pin_toolbar", at([weak, toolbar] {
                            auto s = openSession(weak);
                            if (auto t = toolbar.lock(); s && t) t->switchPin();
                          }));
  }
  model.registerHandler("toggle_chat", at([weak] {
                          auto s = openSession(weak);
                          if (!s) return;
                          auto& chat = s.ffi->chatModel();
                          // The conversation is selected before the overlay is toggled, so the
                          // overlay works on this session's chat.
                          chat.changeCurrentKey(MessageKey{s.ffi->id, ChatModel::clientModeID});
                          chat.toggleChatOverlay();
                        }));
  model.registerHandler("toggle_voice_call", [weak] { return voiceCall(weak); });
  model.registerHandler("toggle_show_my_cursor", [weak] { return toggleShowMyCursor(weak); });
  for (const char* mode : {"map", "translate", "legacy"}) {
    const std::string m = mode;
    model.registerHandler("keyboard_mode_" + m, [weak, m] { return keyboardMode(weak, m); });
  }
  auto showMenu = options.showVirtualDisplayMenu;
  model.registerHandler("plug_out_all_virtual_displays", [weak, showMenu] { return plugOutAllVirtualDisplays(weak, showMenu); });
  // The label must equal the one in the peer's list, since privacyMode finds the implementation by
  // it.
  model.registerHandler("privacy_mode_1", [weak] { return privacyMode(weak, "privacy_mode_impl_mag_tip", true); });
  model.registerHandler("privacy_mode_2", [weak] { return privacyMode(weak, "privacy_mode_impl_virtual_display_tip", false); });
  model.registerHandler("toggle_view_only", [weak] { return toggleViewOnly(weak); });
  model.registerHandler("toggle_reverse_mouse_wheel", [weak] { return reverseMouseWheel(weak); });
  model.registerHandler("toggle_relative_mouse_mode", at([weak] {
                          if (auto s = openSession(weak)) s.ffi->inputModel().toggleRelativeMouseMode();
                        }));
}

}  // namespace tarnwick::app::models
