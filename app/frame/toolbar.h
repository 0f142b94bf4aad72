#pragma once
// The session menus' model. The toolbar's menus do not decide what they offer: these builders
// look at the session (its connection kind, the peer's platform, version and capabilities, the
// permissions the peer granted, view-only) and return plain item descriptions with their text,
// state, action and the keyboard-shortcut action id the same action is known by. The menus
// draw them; the session's shortcut model runs the very same actions for a bound key, and
// each builder brings the handlers of its group of ids up to date as it builds.
//
// Actions return a task; a menu may start one and drop it (each action is a plain wrapper
// around a coroutine that holds copies of what it needs and checks the session after a wait).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/reactive.h"

class QWidget;

namespace tarnwick::app {

class ShellContext;
namespace models {
class FFI;
}

using MenuAction = std::function<QCoro::Task<void>()>;
// Called with the new state; none means no change.
using ToggleAction = std::function<QCoro::Task<void>(std::optional<bool>)>;
// Called with the item's value; none means no change.
using RadioAction = std::function<QCoro::Task<void>(std::optional<std::string>)>;

// What an item shows: a translated text, or one that changes while the menu is open.
struct MenuLabel {
  std::string text;
  std::shared_ptr<Reactive<std::string>> reactive;
  std::string current() const { return reactive ? reactive->get() : text; }
};

// A small button at the end of an item (the OS password's edit icon).
struct TrailingIcon {
  std::string asset;  // "assets/..." as the module's assets name it
  std::string tooltip;
  MenuAction onPressed;
};

// An action item; without `onPressed` it is shown disabled. A divider stands for a line only.
struct TTextMenu {
  MenuLabel child;
  MenuAction onPressed;
  std::optional<TrailingIcon> trailingIcon;
  bool divider = false;
  std::optional<std::string> actionId;
};

// A check item; `value` as read when the item was built; without `onChanged` it is disabled.
struct TToggleMenu {
  MenuLabel child;
  bool value = false;
  ToggleAction onChanged;
  std::optional<std::string> actionId;
};

// A radio item, selected when `value` equals `groupValue`; without `onChanged` it is disabled.
struct TRadioMenu {
  MenuLabel child;
  std::string value;
  std::string groupValue;
  RadioAction onChanged;
  std::optional<std::string> actionId;
};

// ---- Control actions ----

// The shortcut ids the Control Actions builder owns, in order ("reset_canvas" is never served).
const std::vector<std::string>& controlActionIds();

// The Control Actions menu, built afresh; also brings the control shortcut handlers up to date.
// `context` is the calling page (or a widget in it).
std::vector<TTextMenu> toolbarControls(QWidget* context, const std::string& peerId, models::FFI& ffi);

struct ConnectFlags {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
};
// "Transfer file", then (outside the technician app) camera, terminal and tunnel.
std::vector<TTextMenu> toolbarConnectionMenus(ShellContext& ctx, const std::string& appName,
                                              std::function<QCoro::Task<void>(ConnectFlags)> connect);

// The OS Password item: types the saved password, or asks for one and types it.
QCoro::Task<void> handleOsPasswordAction(LifetimePtr<models::FFI> ffi);
// Its edit icon: asks for the password and only saves it; the item's own action that the same
// press may reach does nothing until the dialog closes.
QCoro::Task<void> handleOsPasswordEditIcon(LifetimePtr<models::FFI> ffi);
// The window's flag behind the edit icon.
std::shared_ptr<bool> suppressNextOsPasswordAction(ShellContext& ctx);

// ---- Shortcut synchronisation and the Wayland keyboard consent ----

// Removes every id of `actionIds`, then registers the handler of each available item that
// names one of them. The lists come back unchanged.
void syncTextMenuShortcuts(models::FFI& ffi, const std::vector<TTextMenu>& items, const std::vector<std::string>& actionIds);
std::vector<TToggleMenu> _registerToggleMenuShortcuts(models::FFI& ffi, std::vector<TToggleMenu> items,
                                                      const std::vector<std::string>& actionIds);
std::vector<TRadioMenu> _registerRadioMenuShortcuts(models::FFI& ffi, std::vector<TRadioMenu> items,
                                                    const std::vector<std::string>& actionIds);

// Registers the refreshers of every menu group and builds the check and radio menus once, so
// that their shortcuts work before any menu opened. Called when the first frame arrived.
void registerToolbarShortcuts(QWidget* context, const std::string& peerId, models::FFI& ffi);

bool shouldShowWaylandKeyboardPrompt(ShellContext& ctx, bool consentStored, const std::string& sessionId,
                                     bool waylandLinuxPeer);
bool isWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(ShellContext& ctx, const std::string& sessionId);
// Shows the consent dialog over the session; `pending` runs on OK, before consent is stored.
void showWaylandKeyboardInputWarningDialog(const std::string& sessionId, models::FFI& ffi, const std::string& peerId,
                                           MenuAction pending);
// Opens the page about Wayland keyboard input in the browser; false when no launcher exists.
bool openWaylandKeyboardIssueUrl(ShellContext& ctx);
// The address that page has in this build.
std::string waylandKeyboardIssueUrl();

// ---- Display and input items ----

const std::vector<std::string>& displayToggleActionIds();
const std::vector<std::string>& cursorActionIds();
const std::vector<std::string>& keyboardToggleActionIds();
const std::vector<std::string>& viewStyleActionIds();
const std::vector<std::string>& imageQualityActionIds();
const std::vector<std::string>& codecActionIds();

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(std::string peerId, LifetimePtr<models::FFI> ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(std::string peerId, LifetimePtr<models::FFI> ffi);
std::vector<TToggleMenu> toolbarKeyboardToggles(models::FFI& ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(LifetimePtr<models::FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(std::string peerId, LifetimePtr<models::FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(LifetimePtr<models::FFI> ffi);
// `privacyModeState`: the active implementation key, empty while privacy mode is off.
std::vector<TToggleMenu> toolbarPrivacyMode(const std::string& privacyModeState, models::FFI& ffi);
// Whether privacy mode `implKey` may turn to `on` for the shown display; shows why not.
bool checkDisplayAllowedForPrivacyMode(models::FFI& ffi, const std::string& implKey, bool on);

// When a privacy-mode change was last made through the menus; at first an hour before the
// first read. The pages dismiss their dialogs after a new peer description only when more than
// 3 s passed since.
std::chrono::milliseconds togglePrivacyModeTime(ShellContext& ctx);
void setTogglePrivacyModeTime(ShellContext& ctx);

}  // namespace tarnwick::app
