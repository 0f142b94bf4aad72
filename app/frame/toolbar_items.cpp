// The display and input items of the session menus: display, cursor and keyboard toggles, the
// view style, image quality, codec and privacy mode.
#include <QPointer>

#include "app/shell/peer_bool_option.h"
#include "app/shell/async_errors.h"
#include "app/shell/shared_state.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/session_dialogs.h"
#include "app/frame/toolbar.h"
#include "app/frame/toolbar_internal.h"
#include "app/window/screens.h"
#include "app/models/canvas_model.h"
#include "app/models/input_model.h"
#include "app/models/quality_monitor_model.h"
#include "app/models/session_shortcut_actions.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

// Stands in as the key for the display check in toolbarPrivacyMode when the peer sends no list of
// implementations. It is used for that check alone: the toggle itself then goes out without a key.
constexpr const char* kMagImpl = "privacy_mode_impl_mag";

// What follows a flip of a session toggle.
enum class After { nothing, qualityMonitor, preferCodec, showRemoteCursor, zoomCursor };

// A core call that yields no value reads as off, so callers can't tell a failed read from an
// option that is switched off.
bool readToggleSync(CorvexaImpl& core, const std::string& sessionId, const std::string& key) {
  return core.sessionGetToggleOptionSync(sessionId, key).value_or(false);
}

// The value only gates the call: empty means do nothing, while true and false both send the same
// toggle request, because the core is given the key and no target state. Calling this twice with
// true therefore sends two flips. The parameters are taken by value so that they live in the
// coroutine frame over the waits.
QCoro::Task<void> flipToggle(LifetimePtr<models::FFI> weak, std::string peerId, std::string key, After after, std::optional<bool> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  // No session pointer is kept over a wait, since the session can close or be destroyed meanwhile.
  // What the core call needs was copied out before, and openSession tests the weak pointer afresh
  // afterwards. The other coroutines here follow the same pattern.
  s = {};
  auto flipped = co_await core->sessionToggleOption(sessionId, key);
  s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // A failed toggle is logged and ends the action, so the follow-up step is skipped and the shared
  // cursor states keep their old values.
  if (!flipped) {
    s.ffi->log("Failed to toggle " + key + ": " + flipped.error().toString());
    co_return;
  }
  ShellContext& ctx = s.ffi->shell();
  switch (after) {
    case After::nothing:
      break;
    case After::qualityMonitor: {
      // The check is started while the session is known to be open, and only then is s cleared for
      // the wait.
      auto checking = s.ffi->qualityMonitorModel().checkShowQualityMonitor(sessionId);
      s = {};
      co_await std::move(checking);
      break;
    }
    case After::preferCodec: {
      // Not waited for, so the action ends without knowing how the codec change went.
      runDetached(core->sessionChangePreferCodec(sessionId));
      break;
    }
    case After::showRemoteCursor:
      // The shared state takes the value read back from the core, not the one the menu passed in,
      // so it matches what is stored even if the menu was out of date. When no state is registered
      // for this peer there is nothing to update.
      if (auto show = ShowRemoteCursorState::find(ctx, peerId)) show->set(readToggleSync(*core, sessionId, "show-remote-cursor"));
      break;
    case After::zoomCursor:
      if (auto zoom = PeerBoolOption::find(ctx, peerId)) zoom->set(readToggleSync(*core, sessionId, "zoom-cursor"));
      break;
  }
}

// The lambda is no coroutine itself: it hands copies of its captures to flipToggle, so the running
// task doesn't depend on the menu item staying alive.
ToggleAction flipAction(LifetimePtr<models::FFI> weak, std::string peerId, std::string key, After after = After::nothing) {
  return [weak, peerId, key, after](std::optional<bool> v) { return flipToggle(weak, peerId, key, after, v); };
}

// The text is a translation key, not the finished label. An empty change leaves onChanged empty,
// which is how the builders below make an item that shows its state but can't be used. Items
// without an id have no entry in the action id lists.
TToggleMenu toggleEntry(ShellContext& ctx, const std::string& text, bool value, ToggleAction change, std::optional<std::string> id = {}) {
  TToggleMenu item;
  item.child = MenuLabel{translate(ctx, text), nullptr};
  item.value = value;
  item.onChanged = std::move(change);
  item.actionId = std::move(id);
  return item;
}

// Writes "Y" or "N" through one of the session's own settings.
enum class Setting { individualWindows, useAllMyDisplays, reverseMouseWheel };

// Unlike flipToggle this sends the wanted state, so repeating a value sends the same text again
// instead of flipping it. Nothing touches the session after the wait, so it isn't opened a second
// time, and the outcome of the call is not reported.
QCoro::Task<void> writeSetting(LifetimePtr<models::FFI> weak, Setting setting, std::optional<bool> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  const std::string text = *value ? "Y" : "N";
  s = {};
  switch (setting) {
    case Setting::individualWindows:
      co_await core->sessionSetDisplaysAsIndividualWindows(sessionId, text);
      break;
    case Setting::useAllMyDisplays:
      co_await core->sessionSetUseAllMyDisplaysForTheRemoteSession(sessionId, text);
      break;
    case Setting::reverseMouseWheel:
      co_await core->sessionSetReverseMouseWheel(sessionId, text);
      break;
  }
}

ToggleAction settingAction(LifetimePtr<models::FFI> weak, Setting setting) {
  return [weak, setting](std::optional<bool> v) { return writeSetting(weak, setting, v); };
}

// An empty result means either that privacy mode is off or that no state is registered for the
// peer; the callers treat both as off. Otherwise it is the key of the active implementation.
std::string privacyModeOf(models::FFI& ffi) {
  const auto holder = PrivacyModeState::find(ffi.shell(), ffi.id);
  return holder ? holder->get() : std::string();
}

// Asks the core about this session, and no answer counts as no. toolbarDisplayToggle tests
// something else, the peer's isSupportMultiUiSession flag.
bool isMultiUiSession(CorvexaImpl& core, const std::string& sessionId) {
  return core.sessionIsMultiUiSession(sessionId).value_or(false);
}

// Following the remote cursor: after the flip the lock follows the stored value, and a cursor
// that was hidden when the menu was built is shown.
QCoro::Task<void> changeFollowRemoteCursor(LifetimePtr<models::FFI> weak, std::string peerId, bool showWasOff, std::optional<bool> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  // The context pointer is kept over the waits, but it is used only after openSession has found
  // the session again.
  ShellContext* ctx = &s.ffi->shell();
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionToggleOption(sessionId, "follow-remote-cursor");
  if (!toolbar_detail::openSession(weak)) co_return;
  // The lock is set from the value read back after the flip, as the passed value only gates the
  // action and doesn't choose the new state.
  if (auto lock = ShowRemoteCursorLockState::find(*ctx, peerId)) lock->set(readToggleSync(*core, sessionId, "follow-remote-cursor"));
  // showWasOff was sampled when the menu was built and isn't read again here, so this step rests
  // on the menu's view of the option.
  if (!showWasOff) co_return;
  co_await core->sessionToggleOption(sessionId, "show-remote-cursor");
  if (!toolbar_detail::openSession(weak)) co_return;
  if (auto show = ShowRemoteCursorState::find(*ctx, peerId)) show->set(readToggleSync(*core, sessionId, "show-remote-cursor"));
}

// The style is stored first and the canvas updated once that call has returned. If the session
// closes in between, the style has been sent but the canvas is left alone.
QCoro::Task<void> setViewStyle(LifetimePtr<models::FFI> weak, std::optional<std::string> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionSetViewStyle(sessionId, *value);
  auto again = toolbar_detail::openSession(weak);
  if (!again) co_return;
  // The update is created from the live session before the pointers are dropped, as in flipToggle.
  auto updating = again.ffi->canvasModel().updateViewStyle();
  again = {};
  co_await std::move(updating);
}

QCoro::Task<void> setImageQuality(LifetimePtr<models::FFI> weak, std::string peerId, std::optional<std::string> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  // For "custom" both steps start without a wait between them, so the session handed to the dialog
  // is the one just checked. The action returns at once; its end says nothing about the dialog
  // having been closed.
  if (*value == "custom") {
    runDetached(core->sessionSetImageQuality(sessionId, *value));
    runDetached(customImageQualityDialog(sessionId, peerId, *s.ffi));
    co_return;
  }
  s = {};
  co_await core->sessionSetImageQuality(sessionId, *value);
}

// The preference has to be written before the session is told to change codec, hence the wait on
// the first call. Started side by side, the change could run ahead of the new preference.
QCoro::Task<void> setCodec(LifetimePtr<models::FFI> weak, std::optional<std::string> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionPeerOption(sessionId, "codec-preference", *value);
  if (!toolbar_detail::openSession(weak)) co_return;
  runDetached(core->sessionChangePreferCodec(sessionId));
}

// The codecs the session can switch to: an object of bool members (a missing one is false).
std::optional<std::map<std::string, bool>> parseAlternativeCodecs(const std::string& text, std::string& error) {
  auto parsed = base::parseStrict(text);
  if (!parsed) {
    error = "not JSON";
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    error = "not an object";
    return std::nullopt;
  }
  std::map<std::string, bool> codecs;
  // VP9 isn't looked up because toolbarCodec offers it without asking, and other members are
  // ignored. For example {"vp8":true,"h264":false} gives vp8 true and the other three false.
  for (const char* name : {"vp8", "av1", "h264", "h265"}) {
    const auto it = parsed->find(name);
    if (it == parsed->end()) {
      codecs[name] = false;
    } else if (it->is_boolean()) {
      // Only a real JSON bool is accepted. A member that is present as 1, "true" or null rejects
      // the whole answer, while a missing one merely counts as false: {"av1":1} fails with the
      // text "av1" is not a bool.
      codecs[name] = it->get<bool>();
    } else {
      error = std::string("\"") + name + "\" is not a bool";
      return std::nullopt;
    }
  }
  return codecs;
}

// Takes no value from the menu: the direction comes from the privacy state at the time the action
// runs.
QCoro::Task<void> privacyDefaultAction(LifetimePtr<models::FFI> weak, std::optional<std::string> implKey) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  // Read before s is cleared, and used as the target: when privacy mode is off now, true is sent
  // to turn it on. The keyless toggle below carries no target, so it doesn't use this.
  const bool off = privacyModeOf(*s.ffi).empty();
  setTogglePrivacyModeTime(s.ffi->shell());
  s = {};
  if (!implKey) {
    co_await core->sessionToggleOption(sessionId, "privacy-mode");
  } else {
    co_await core->sessionTogglePrivacyMode(sessionId, *implKey, off);
  }
}

// permitted is the permission as it stood when the menu was built, not a fresh look at the model.
QCoro::Task<void> privacyImplChange(LifetimePtr<models::FFI> weak, std::string implKey, bool permitted, std::optional<bool> value) {
  if (!value) co_return;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // Without the permission privacy mode can still be turned off, just not on. This test comes
  // before the display check, so a refused turn-on doesn't bring up that check's message.
  if (*value && !permitted) co_return;
  // This can open a message box and returns true whenever the value is false, so turning off is
  // not held back by the chosen display.
  if (!checkDisplayAllowedForPrivacyMode(*s.ffi, implKey, *value)) co_return;
  setTogglePrivacyModeTime(s.ffi->shell());
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionTogglePrivacyMode(sessionId, implKey, *value);
}

}  // namespace

// These lists go to the shortcut registration together with the built items, and their strings
// have to match the ids given to the items. An id stays listed even when its item isn't offered.
// The two display settings written through writeSetting have no id and so don't appear. Each list
// is a function-local static, so the returned reference stays valid after the call.
const std::vector<std::string>& displayToggleActionIds() {
  static const std::vector<std::string> ids{"toggle_quality_monitor",        "toggle_mute",
                                            "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
                                            "toggle_lock_after_session_end", "toggle_true_color"};
  return ids;
}
const std::vector<std::string>& cursorActionIds() {
  static const std::vector<std::string> ids{"toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                                            "toggle_follow_remote_window", "toggle_zoom_cursor"};
  return ids;
}
// "Relative mouse mode" and "Reverse mouse wheel" are built without an id and are therefore not
// listed.
const std::vector<std::string>& keyboardToggleActionIds() {
  static const std::vector<std::string> ids{"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"};
  return ids;
}
const std::vector<std::string>& viewStyleActionIds() {
  static const std::vector<std::string> ids{"view_mode_original", "view_mode_adaptive", "view_mode_custom"};
  return ids;
}
// The "Custom" quality has no id, so three ids stand against four menu items.
const std::vector<std::string>& imageQualityActionIds() {
  static const std::vector<std::string> ids{"image_quality_best", "image_quality_balanced", "image_quality_low"};
  return ids;
}
// toolbarCodec builds its ids as "codec_" plus the option value, for example "codec_" + "h264", so
// a new codec needs the matching string here.
const std::vector<std::string>& codecActionIds() {
  static const std::vector<std::string> ids{"codec_auto", "codec_vp8", "codec_vp9", "codec_av1", "codec_h264", "codec_h265"};
  return ids;
}

// Everything taken from the session, its model and the peer info is read before the one wait, the
// screen listing. If the session or window has gone by then, the result is an empty list, not the
// part built so far.
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(std::string peerId, LifetimePtr<models::FFI> weak) {
  std::vector<TToggleMenu> items;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  ShellContext* ctx = &s.ffi->shell();
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  const auto& model = s.ffi->ffiModel();
  const auto& pi = *model.peerInfo;
  const bool isDefaultConn = toolbar_detail::isDefault(*s.ffi);
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const bool multiUi = pi.isSupportMultiUiSession;
  // In view-only mode the action is replaced by an empty one, so the item still shows its state
  // but can't change it.
  auto enabledUnlessViewOnly = [viewOnly](ToggleAction a) { return viewOnly ? ToggleAction{} : std::move(a); };

  items.push_back(toggleEntry(*ctx, "Show quality monitor", readToggleSync(*core, sessionId, "show-quality-monitor"),
                         flipAction(weak, peerId, "show-quality-monitor", After::qualityMonitor), "toggle_quality_monitor"));
  if (isDefaultConn && toolbar_detail::granted(model, "audio"))
    items.push_back(toggleEntry(*ctx, "Mute", readToggleSync(*core, sessionId, "disable-audio"), flipAction(weak, peerId, "disable-audio"),
                           "toggle_mute"));
  if (isDefaultConn && keyboard && toolbar_detail::granted(model, "file")) {
    // An unknown version counts as older. A peer at "1.2.3", or with no version, gets the item
    // only on Windows. From "1.2.4" on the platform no longer matters: the local core must have a
    // file clipboard and the peer must list has_file_clipboard, where the presence of the key is
    // tested and not its value.
    const bool older = !toolbar_detail::versionAtLeast(*ctx, pi.version, "1.2.4");
    const bool offered = older ? pi.platform == "Windows"
                               : core->mainHasFileClipboard().value_or(false) && pi.platformAdditions.contains("has_file_clipboard");
    if (offered)
      items.push_back(toggleEntry(*ctx, "Enable file copy and paste", readToggleSync(*core, sessionId, "enable-file-copy-paste"),
                             enabledUnlessViewOnly(flipAction(weak, peerId, "enable-file-copy-paste")), "toggle_enable_file_copy_paste"));
  }
  // In view-only mode the item shows as checked whatever is stored, and has no action.
  if (isDefaultConn && keyboard && toolbar_detail::granted(model, "clipboard"))
    items.push_back(toggleEntry(*ctx, "Disable clipboard", viewOnly || readToggleSync(*core, sessionId, "disable-clipboard"),
                           enabledUnlessViewOnly(flipAction(weak, peerId, "disable-clipboard")), "toggle_disable_clipboard"));
  if (isDefaultConn && keyboard && pi.platform != "Android")
    items.push_back(toggleEntry(*ctx, "Lock after session end", readToggleSync(*core, sessionId, "lock-after-session-end"),
                           enabledUnlessViewOnly(flipAction(weak, peerId, "lock-after-session-end")), "toggle_lock_after_session_end"));
  const std::string privacy = privacyModeOf(*s.ffi);
  // While privacy mode is on, the item stays only if the active implementation allows switching
  // displays. It also needs more than one remote display and the user's default option
  // show_monitors_toolbar set to "Y"; an unset option hides it.
  if (multiUi && (privacy.empty() || models::allowDisplaySwitchInPrivacyMode(pi, privacy)) && pi.displays.get().size() > 1 &&
      core->mainGetUserDefaultOption("show_monitors_toolbar").value_or("") == "Y") {
    const auto current = core->sessionGetDisplaysAsIndividualWindows(sessionId);
    // Three tests in order: the call succeeded, it holds a value, and the value is "Y". A failed
    // call or a setting that was never written therefore shows as off.
    items.push_back(toggleEntry(*ctx, "Show displays as individual windows", current && *current && **current == "Y",
                           settingAction(weak, Setting::individualWindows)));
  }
  // Worked out here because it reads the peer info and the quality data through s, which is
  // cleared before the screen listing; the item itself is added after it. The lambda runs only
  // when the version test passes, and without a known codec format the item is hidden.
  const bool trueColorShown = toolbar_detail::versionAtLeast(*ctx, pi.version, "1.2.4") && [&] {
    const auto format = s.ffi->qualityMonitorModel().data().codecFormat.value_or("");
    return format == "AV1" || format == "VP9";
  }();
  const bool trueColor = readToggleSync(*core, sessionId, "i444");
  if (multiUi) {
    WindowContext& window = s.ffi->window();
    // The window is a separate object from the session, so it needs its own liveness token to be
    // tested after the wait.
    LifetimeToken windowAlive = window.aliveToken();
    s = {};
    auto listing = getScreenRectList(window);
    const auto screens = co_await std::move(listing);
    // Both tests are needed: a live session alone doesn't show that the window is still there. The
    // items already built are thrown away.
    if (windowAlive.expired() || !toolbar_detail::openSession(weak)) co_return std::vector<TToggleMenu>{};
    // Counts the screens on this side, unlike the earlier test on the peer's displays.
    if (screens.size() > 1) {
      const auto current = core->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
      items.push_back(toggleEntry(*ctx, "Use all my displays for the remote session", current && *current && **current == "Y",
                             settingAction(weak, Setting::useAllMyDisplays)));
    }
  }
  if (trueColorShown)
    items.push_back(toggleEntry(*ctx, "True color (4:4:4)", trueColor, flipAction(weak, peerId, "i444", After::preferCodec), "toggle_true_color"));
  // s is empty here if the screens were listed, so the session is opened again for both paths
  // before the shortcuts are registered on it.
  auto again = toolbar_detail::openSession(weak);
  if (!again) co_return std::vector<TToggleMenu>{};
  co_return _registerToggleMenuShortcuts(*again.ffi, std::move(items), displayToggleActionIds());
}

// Brings the stored options and the shared states into line first, then builds the items from
// them. That order matters, because the "Show remote cursor" item takes both its value and its
// lock from those states.
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(std::string peerId, LifetimePtr<models::FFI> weak) {
  std::vector<TToggleMenu> items;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  ShellContext* ctx = &s.ffi->shell();
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  const auto& model = s.ffi->ffiModel();
  const auto& pi = *model.peerInfo;
  const bool viewOnly = model.viewOnly;
  const bool multi = isMultiUiSession(*core, sessionId);
  // A peer on Android or Wayland, or a cursor already embedded in the picture, rules out the item
  // for showing the remote cursor, and with it the follow items.
  const bool cursorConds = pi.platform != "Android" && !s.ffi->canvasModel().cursorEmbedded() && !pi.isWayland();
  // Following needs everything above plus a peer known to be at least 1.2.4, more than one
  // display, one chosen display (currentDisplay is not -1) and a session that is not multi-UI.
  // With two displays and currentDisplay 0 it is offered; with currentDisplay -1 it is not.
  const bool followConds = cursorConds && toolbar_detail::versionAtLeast(*ctx, pi.version, "1.2.4") && pi.displays.get().size() > 1 &&
                           pi.currentDisplay != -1 && !multi;
  auto lock = ShowRemoteCursorLockState::find(*ctx, peerId);
  auto show = ShowRemoteCursorState::find(*ctx, peerId);
  // In these cases the follow item isn't offered, so a lock left from before could not be released
  // through the menu and would keep the show item disabled.
  if (lock && (pi.currentDisplay == -1 || multi)) lock->set(false);
  // Following the remote cursor locks showing it, and shows it when it was hidden.
  bool follow = false, showWasOff = false;
  if (followConds) {
    follow = readToggleSync(*core, sessionId, "follow-remote-cursor");
    showWasOff = !readToggleSync(*core, sessionId, "show-remote-cursor");
    if (lock) lock->set(follow);
    // Repairs a stored pair that doesn't fit together, follow on with show off, by flipping show
    // while the menu is being built. The shared state is then read back, so the show item below
    // already has the new value.
    if (follow && showWasOff) {
      s = {};
      co_await core->sessionToggleOption(sessionId, "show-remote-cursor");
      s = toolbar_detail::openSession(weak);
      if (!s) co_return std::vector<TToggleMenu>{};
      if (show) show->set(readToggleSync(*core, sessionId, "show-remote-cursor"));
    }
  }
  if (cursorConds) {
    const bool locked = lock && lock->get();
    // The shared state comes first and the stored option is the fallback for a peer with no
    // registered state. A locked or view-only item still shows this value, just without an action.
    const bool value = show ? show->get() : readToggleSync(*core, sessionId, "show-remote-cursor");
    items.push_back(toggleEntry(*ctx, "Show remote cursor", value,
                           viewOnly || locked ? ToggleAction{} : flipAction(weak, peerId, "show-remote-cursor", After::showRemoteCursor),
                           "toggle_show_remote_cursor"));
  }
  if (followConds) {
    // showWasOff travels with the action, since changeFollowRemoteCursor decides by it whether to
    // flip the show option as well.
    ToggleAction change = [weak, peerId, showWasOff](std::optional<bool> v) {
      return changeFollowRemoteCursor(weak, peerId, showWasOff, v);
    };
    items.push_back(toggleEntry(*ctx, "Follow remote cursor", follow, std::move(change), "toggle_follow_remote_cursor"));
    items.push_back(toggleEntry(*ctx, "Follow remote window focus", readToggleSync(*core, sessionId, "follow-remote-window"),
                           flipAction(weak, peerId, "follow-remote-window"), "toggle_follow_remote_window"));
  }
  if (pi.platform != "Android") {
    // The session is dropped and opened again around this read as well, so an empty list can come
    // back this late.
    s = {};
    auto style = co_await core->sessionGetViewStyle(sessionId);
    s = toolbar_detail::openSession(weak);
    if (!s) co_return std::vector<TToggleMenu>{};
    // A failed read or an unset style gives an empty string, which differs from "original", so the
    // zoom item is offered in that case too.
    const std::string viewStyle = style && *style ? **style : std::string();
    if (viewStyle != "original") {
      auto zoom = PeerBoolOption::find(*ctx, peerId);
      items.push_back(toggleEntry(*ctx, "Zoom cursor", zoom ? zoom->get() : readToggleSync(*core, sessionId, "zoom-cursor"),
                             flipAction(weak, peerId, "zoom-cursor", After::zoomCursor), "toggle_zoom_cursor"));
    }
  }
  co_return _registerToggleMenuShortcuts(*s.ffi, std::move(items), cursorActionIds());
}

// Runs without waiting, so the caller's reference is used throughout, and it has to be a live
// session. The actions run later and hold a weak pointer instead. A session without a core gives
// an empty list.
std::vector<TToggleMenu> toolbarKeyboardToggles(models::FFI& ffi) {
  std::vector<TToggleMenu> items;
  CorvexaImpl* core = ffi.core();
  if (!core) return items;
  ShellContext& ctx = ffi.shell();
  const auto& model = ffi.ffiModel();
  const auto& pi = *model.peerInfo;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const std::string sessionId = ffi.sessionId();
  LifetimePtr<models::FFI> weak = ffi.weakRef();
  const std::string peerId = ffi.id;
  if (keyboard && pi.platform == "Mac OS")
    items.push_back(toggleEntry(ctx, "Swap control-command key", readToggleSync(*core, sessionId, "allow_swap_key"),
                           viewOnly ? ToggleAction{} : flipAction(weak, peerId, "allow_swap_key"), "toggle_swap_ctrl_cmd"));
  auto& input = ffi.inputModel();
  if (toolbar_detail::isDefault(ffi) && keyboard && !viewOnly && input.isRelativeMouseModeSupported()) {
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame, so
    // they can be gone after a wait. An action that has to wait should pass copies to a free
    // function, as flipAction does.
    ToggleAction change = [weak](std::optional<bool> v) -> QCoro::Task<void> {
      // Not a coroutine body: nothing here waits.
      if (auto s = toolbar_detail::openSession(weak); s && v) {
        auto& in = s.ffi->inputModel();
        // If the input model refuses the change, the observable value is set back to what it was
        // before the attempt.
        const bool before = in.relativeMouseMode.get();
        if (!in.setRelativeMouseMode(*v)) in.relativeMouseMode.set(before);
      }
      co_return;
    };
    items.push_back(toggleEntry(ctx, "Relative mouse mode", input.relativeMouseMode.get(), std::move(change)));
  }
  if (keyboard) {
    // The session's own setting wins, and the user default fills in only when it is empty or can't
    // be read. A stored "N" with a default of "Y" shows off; nothing stored with a default of "Y"
    // shows on.
    const auto stored = core->sessionGetReverseMouseWheelSync(sessionId);
    std::string value = stored && *stored ? **stored : std::string();
    if (value.empty()) value = core->mainGetUserDefaultOption("reverse_mouse_wheel").value_or("");
    items.push_back(toggleEntry(ctx, "Reverse mouse wheel", value == "Y", viewOnly ? ToggleAction{} : settingAction(weak, Setting::reverseMouseWheel)));
    items.push_back(toggleEntry(ctx, "swap-left-right-mouse", readToggleSync(*core, sessionId, "swap-left-right-mouse"),
                           viewOnly ? ToggleAction{} : flipAction(weak, peerId, "swap-left-right-mouse"), "toggle_swap_left_right_mouse"));
  }
  return _registerToggleMenuShortcuts(ffi, std::move(items), keyboardToggleActionIds());
}

// Each item carries the same group, the style in force, next to its own value. A group that equals
// none of the three values leaves no item matching it.
QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(LifetimePtr<models::FFI> weak) {
  std::vector<TRadioMenu> items;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  auto style = co_await core->sessionGetViewStyle(sessionId);
  s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  // Without a style of the session's own (a first session), the one the canvas applies is
  // the one in force.
  std::string group = style && *style ? **style : std::string();
  if (group.empty()) group = s.ffi->canvasModel().lastViewStyle.style;
  ShellContext& ctx = s.ffi->shell();
  RadioAction change = [weak](std::optional<std::string> v) -> QCoro::Task<void> {
    // Starts the change without waiting for it; nothing here waits.
    runDetached(setViewStyle(weak, v));
    co_return;
  };
  for (auto [text, value, id] : {std::tuple{"Scale original", "original", "view_mode_original"},
                                 std::tuple{"Scale adaptive", "adaptive", "view_mode_adaptive"},
                                 std::tuple{"Scale custom", "custom", "view_mode_custom"}})
    items.push_back(TRadioMenu{MenuLabel{translate(ctx, text), nullptr}, value, group, change, std::string(id)});
  co_return _registerRadioMenuShortcuts(*s.ffi, std::move(items), viewStyleActionIds());
}

// The group is the stored quality. A failed or empty read gives an empty group, which matches none
// of the four values.
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(std::string peerId, LifetimePtr<models::FFI> weak) {
  std::vector<TRadioMenu> items;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  auto quality = co_await core->sessionGetImageQuality(sessionId);
  s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  const std::string group = quality && *quality ? **quality : std::string();
  ShellContext& ctx = s.ffi->shell();
  RadioAction change = [weak, peerId](std::optional<std::string> v) { return setImageQuality(weak, peerId, v); };
  for (auto [text, value, id] : {std::tuple{"Good image quality", "best", "image_quality_best"},
                                 std::tuple{"Balanced", "balanced", "image_quality_balanced"},
                                 std::tuple{"Optimize reaction time", "low", "image_quality_low"}})
    items.push_back(TRadioMenu{MenuLabel{translate(ctx, text), nullptr}, value, group, change, std::string(id)});
  items.push_back(TRadioMenu{MenuLabel{translate(ctx, "Custom"), nullptr}, "custom", group, change, std::nullopt});
  co_return _registerRadioMenuShortcuts(*s.ffi, std::move(items), imageQualityActionIds());
}

// Makes two core calls and tests the session after each. An answer that can't be read is logged
// and gives an empty menu, not an error to the caller.
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(LifetimePtr<models::FFI> weak) {
  std::vector<TRadioMenu> items;
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  auto answer = co_await core->sessionAlternativeCodecs(sessionId);
  // The window may have gone while the core answered.
  if (!toolbar_detail::openSession(weak)) co_return items;
  auto preference = co_await core->sessionGetOption(sessionId, "codec-preference");
  s = toolbar_detail::openSession(weak);
  if (!s) co_return items;
  std::string error;
  std::optional<std::map<std::string, bool>> codecs;
  // A failed call and an answer that doesn't parse end the same way, with codecs empty and the
  // reason in error for the log line.
  if (!answer) error = answer.error().toString();
  else codecs = parseAlternativeCodecs(*answer, error);
  if (!codecs) {
    s.ffi->log("Show Codec Preference err=" + error);
  } else if ((*codecs)["vp8"] || (*codecs)["av1"] || (*codecs)["h264"] || (*codecs)["h265"]) {
    ShellContext& ctx = s.ffi->shell();
    const std::string group = preference && *preference ? **preference : std::string();
    RadioAction change = [weak](std::optional<std::string> v) { return setCodec(weak, v); };
    std::string autoLabel = translate(ctx, "Auto");
    const auto format = s.ffi->qualityMonitorModel().data().codecFormat;
    // The codec in use is added only while the preference is "auto": a format of "VP9" gives "Auto
    // (VP9)". With another preference, or no format known yet, the label stays plain.
    if (group == "auto" && format && !format->empty()) autoLabel += " (" + *format + ")";
    auto add = [&](std::string text, const std::string& value) {
      items.push_back(TRadioMenu{MenuLabel{std::move(text), nullptr}, value, group, change, "codec_" + value});
    };
    add(autoLabel, "auto");
    if ((*codecs)["vp8"]) add("VP8", "vp8");
    // Added without a test, since parseAlternativeCodecs doesn't report VP9.
    add("VP9", "vp9");
    if ((*codecs)["av1"]) add("AV1", "av1");
    if ((*codecs)["h264"]) add("H264", "h264");
    if ((*codecs)["h265"]) add("H265", "h265");
  }
  co_return _registerRadioMenuShortcuts(*s.ffi, std::move(items), codecActionIds());
}

// Not a plain query: when it returns false it has also shown the user a message. Turning off
// always passes, and so does an implementation that allows display switching.
bool checkDisplayAllowedForPrivacyMode(models::FFI& ffi, const std::string& implKey, bool on) {
  if (!on) return true;
  const auto& pi = *ffi.ffiModel().peerInfo;
  if (models::allowDisplaySwitchInPrivacyMode(pi, implKey)) return true;
  CorvexaImpl* core = ffi.core();
  // Otherwise the session must show display index 0, the "Display 1" of the message, and not be
  // multi-UI. currentDisplay 0 passes, while 1 or -1 brings up the message. With no core to ask,
  // the answer is no.
  if (pi.currentDisplay == 0 && core && !isMultiUiSession(*core, ffi.sessionId())) return true;
  msgBox(ffi.sessionId(), "custom-nook-nocancel-hasclose", "info", "Please switch to Display 1 first", "", ffi.dialogManager());
  return false;
}

// privacyModeState is the key of the active implementation, or empty when privacy mode is off. The
// peer's list decides the form: no list or one usable entry gives a single "Privacy mode" item,
// several give one item each.
std::vector<TToggleMenu> toolbarPrivacyMode(const std::string& privacyModeState, models::FFI& ffi) {
  std::vector<TToggleMenu> items;
  ShellContext& ctx = ffi.shell();
  const auto& model = ffi.ffiModel();
  const auto& pi = *model.peerInfo;
  const bool permitted = toolbar_detail::granted(model, "privacy_mode");
  const bool on = !privacyModeState.empty();
  const bool viewOnly = model.viewOnly;
  // Without the permission the menu is still built while privacy mode is on, so that it can be
  // turned off.
  if (!permitted && !on) return items;
  LifetimePtr<models::FFI> weak = ffi.weakRef();
  // The one item of a peer with at most one implementation.
  auto defaultItem = [&](std::optional<std::string> implKey) {
    // Only the display check needs a definite key. The action still gets the original implKey, and
    // an empty one makes privacyDefaultAction send the keyless toggle.
    const std::string checkedKey = implKey.value_or(kMagImpl);
    ToggleAction change;
    if (!viewOnly && (permitted || on)) {
      change = [weak, implKey, checkedKey](std::optional<bool> v) -> QCoro::Task<void> {
        // Nothing here waits: the action runs on its own.
        if (auto s = toolbar_detail::openSession(weak); s && v && checkDisplayAllowedForPrivacyMode(*s.ffi, checkedKey, *v)) {
          runDetached(privacyDefaultAction(weak, implKey));
        }
        co_return;
      };
    }
    items.push_back(toggleEntry(ctx, "Privacy mode", on, std::move(change)));
  };
  const auto list = pi.platformAdditions.find("supported_privacy_mode_impl");
  // A peer that sends no list, or something that isn't an array, gets the single item without a
  // key.
  if (list == pi.platformAdditions.end() || !list->is_array()) {
    defaultItem(std::nullopt);
    return items;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each entry is expected as [key, label key]. Entries of another shape are skipped silently, and
  // extra elements are ignored.
  for (const auto& pair : *list)
    if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string())
      pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  // A list that is present but has no usable entry gives no items at all, unlike a missing list,
  // which still gives the default one.
  if (pairs.empty()) return items;
  if (pairs.size() == 1) {
    defaultItem(pairs.front().first);
    return items;
  }
  for (const auto& [key, labelKey] : pairs) {
    // Without the permission only the active implementation is listed. With keys "a" and "b",
    // state "b" and no permission, the menu holds just "b", checked, and privacyImplChange will
    // accept only turning it off.
    if (!permitted && key != privacyModeState) continue;
    ToggleAction change;
    if (!viewOnly && (permitted || key == privacyModeState))
      change = [weak, key, permitted](std::optional<bool> v) { return privacyImplChange(weak, key, permitted, v); };
    items.push_back(toggleEntry(ctx, labelKey, privacyModeState == key, std::move(change)));
  }
  return items;
}

}  // namespace tarnwick::app
