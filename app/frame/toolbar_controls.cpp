// The Control Actions menu and its connection items.
#include <stdexcept>

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "app/shell/shared_state.h"
#include "app/shell/async_errors.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/connection_dialogs.h"
#include "app/shell/widgets/elevation_dialogs.h"
#include "app/views/login/login.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/session_dialogs.h"
#include "app/shell/widgets/toast.h"
#include "app/frame/file_transfer_request.h"
#include "app/frame/toolbar.h"
#include "app/frame/toolbar_internal.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/models/elevation_model.h"
#include "app/models/session_display.h"
#include "app/models/shortcut_model.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

// How long a requested screenshot may block the next one. While the timer runs, takeScreenshot()
// returns early and the menu shows the item disabled.
constexpr std::chrono::seconds kScreenshotWait{30};
// Compared with the app's name: under this name the connection items shrink to "Transfer file",
// which then goes through the window's registered request instead of a connection token.
constexpr const char* kTechnicianApp = "TarnwickTechnician";

// The dialog is opened without any wait, so the session can stay held throughout. The co_return
// only makes this a coroutine, since a menu action has to return a task.
QCoro::Task<void> requestElevation(LifetimePtr<models::FFI> weak) {
  if (auto s = toolbar_detail::openSession(weak)) showRequestElevationDialog(s.ffi->sessionId(), s.ffi->dialogManager());
  co_return;
}

// Types the clipboard's text on the peer; an empty clipboard sends nothing. A refused call
// throws, so that the consent dialog can stay open for another try.
QCoro::Task<void> typeClipboard(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const std::string text = clipboard ? clipboard->text().toStdString() : std::string();
  if (text.empty()) co_return;
  // The pattern of most actions here: copy what the call needs, release the session, then wait.
  // The coroutine thus does not hold the session while the core works, and code that needs it
  // afterwards must open it again.
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  auto typed = co_await core->sessionInputString(sessionId, text);
  if (!typed) throw std::runtime_error(typed.error().toString());
}

QCoro::Task<void> sendClipboardKeystrokes(LifetimePtr<models::FFI> weak, std::string peerId) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  ShellContext& ctx = s.ffi->shell();
  const auto& pi = *s.ffi->ffiModel().peerInfo;
  // An option that cannot be read counts as no consent, so the user is asked rather than the text
  // being typed unasked.
  const bool consent = mainGetPeerBoolOptionSync(ctx, peerId).value_or(false);
  const bool waylandLinux = pi.platform == "Linux" && pi.isWayland();
  if (shouldShowWaylandKeyboardPrompt(ctx, consent, s.ffi->sessionId(), waylandLinux)) {
    // Handed to the dialog instead of being run here, so nothing is typed before the user agrees.
    // It captures only the weak reference, and typeClipboard() opens the session anew, since it
    // may have closed while the dialog was up.
    MenuAction pending = [weak] { return typeClipboard(weak); };
    showWaylandKeyboardInputWarningDialog(s.ffi->sessionId(), *s.ffi, peerId, std::move(pending));
    co_return;
  }
  s = {};
  // A menu may drop this task, and then nobody would see the exception typeClipboard() throws on a
  // refused call. It is logged here, provided the session is still open.
  try {
    co_await typeClipboard(weak);
  } catch (const std::exception& e) {
    if (auto again = toolbar_detail::openSession(weak)) again.ffi->log(std::string("Failed to send clipboard keystrokes: ") + e.what());
  }
}

QCoro::Task<void> resetWaylandKeyboardChoice(LifetimePtr<models::FFI> weak, std::string peerId) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  ShellContext* ctx = &s.ffi->shell();
  const std::string sessionId = s.ffi->sessionId();
  const std::string value = bool2option(*ctx, "allow-wayland-keyboard", false);
  CorvexaImpl* core = s.core;
  // The window's: the session's aggregate may outlive it while it closes.
  const LifetimeToken windowAlive = ctx->lifetime();
  s = {};
  // Everything after the wait goes through the raw `ctx` pointer, so the wait is tied to the
  // window's lifetime token and not to the session.
  auto written = co_await guarded(windowAlive, core->mainSetPeerOption(peerId, "allow-wayland-keyboard", value));
  if (!written) ctx->log("Failed to clear persisted Wayland keyboard permission: " + written.error().toString());
  // Runs even when the stored option could not be written: the choice made for this connection is
  // forgotten either way, and the toast reports only the result of the write.
  clearWaylandKeyboardPromptSuppressedForConnection(*ctx, sessionId);
  showToast(*ctx, translate(*ctx, written ? "Successful" : "Failed"));
}

QCoro::Task<void> noteFlow(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // A token that cannot be read counts as signed out and leads to the login dialog, just like an
  // empty one.
  const std::string token = s.core->mainGetLocalOption("access_token").value_or("");
  if (token.empty()) {
    auto asking = loginDialog(s.ffi->userModelOf());
    s = {};
    const auto signedIn = co_await asking;
    // No result and a result of false both end the flow, so the note dialog opens only after a
    // completed login.
    if (!signedIn || !*signedIn) co_return;
    // The login can take any length of time and the session may have closed meanwhile, so it is
    // opened again before its window and shell are used.
    s = toolbar_detail::openSession(weak);
    if (!s) co_return;
    // The main window reads the user again; its reply changes nothing here.
    runDetached(s.ffi->window().windowManager().invoke(0, "refresh_current_user", ""));
  }
  showAuditDialog(s.ffi->shell(), *s.ffi);
}

QCoro::Task<void> ctrlAltDel(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionCtrlAltDel(sessionId);
}

QCoro::Task<void> lockScreen(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  co_await core->sessionLockScreen(sessionId);
}

QCoro::Task<void> restartRemote(LifetimePtr<models::FFI> weak, std::string peerId) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // The dialog names the peer: never the launch link's key and password after the "?".
  auto asking = showRestartRemoteDevice(s.ffi->peerInfo(), models::peerIdForDisplay(peerId), s.ffi->sessionId(),
                                        s.ffi->dialogManager());
  s = {};
  co_await std::move(asking);
}

// The peer's input is shown blocked only once the core took the request.
QCoro::Task<void> toggleBlockInput(LifetimePtr<models::FFI> weak, std::string peerId) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // The shared state is kept across the wait, so the result can be stored without looking it up
  // again. Without a state the input counts as not blocked, the request is "block-input" and
  // nothing is stored afterwards.
  auto holder = BlockInputState::find(s.ffi->shell(), peerId);
  const bool blocked = holder && holder->get();
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  // The request is the opposite of the present state: "unblock-input" when blocked, otherwise
  // "block-input".
  const std::string toggle = std::string(blocked ? "un" : "") + "block-input";
  s = {};
  auto sent = co_await core->sessionToggleOption(sessionId, toggle);
  auto again = toolbar_detail::openSession(weak);
  if (!again) co_return;
  if (!sent) {
    again.ffi->log("Failed to " + toggle + ": " + sent.error().toString());
    co_return;
  }
  if (holder) holder->set(!blocked);
}

QCoro::Task<void> switchSides(LifetimePtr<models::FFI> weak, std::string peerId) {
  if (auto s = toolbar_detail::openSession(weak)) showConfirmSwitchSidesDialog(s.ffi->sessionId(), peerId, s.ffi->dialogManager());
  co_return;
}

QCoro::Task<void> refreshRemoteView(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  auto refreshing = models::sessionRefreshVideo(*s.ffi);
  s = {};
  co_await std::move(refreshing);
}

QCoro::Task<void> takeScreenshot(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  auto& model = s.ffi->ffiModel();
  // A running timer means a screenshot was requested a short while ago, so a second press does
  // nothing. This also covers a menu that was built before the first press.
  if (model.screenshotTimer) co_return;
  const int display = model.peerInfo->currentDisplay;
  const std::string sessionId = s.ffi->sessionId();
  // -1 stands for the merged view of all displays, which cannot be captured. Leaving here also
  // keeps the negative number from reaching the unsigned cast below, where it would become a huge
  // display index.
  if (display == -1) {
    msgBox(sessionId, "custom-nook-nocancel-hasclose-info", "Take screenshot", "screenshot-merged-screen-not-supported-tip", "",
           s.ffi->dialogManager());
    co_return;
  }
  // The timer clears itself on the next turn: a timer is not dropped from its own callback.
  model.screenshotTimer = s.ffi->shell().timers().singleShot(kScreenshotWait, [weak] {
    QMetaObject::invokeMethod(
        qApp,
        [weak] {
          if (auto ffi = weak.get()) ffi->ffiModel().screenshotTimer.reset();
        },
        Qt::QueuedConnection);
  });
  // The timer is already set at this point, before the wait, so no other press can slip in while
  // the core handles the request.
  CorvexaImpl* core = s.core;
  s = {};
  co_await core->sessionTakeScreenshot(sessionId, static_cast<uint64_t>(display));
}

QCoro::Task<void> connectWithToken(LifetimePtr<models::FFI> weak, std::string peerId, ConnectFlags flags) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  WindowContext& window = s.ffi->window();
  // Only file transfer in the technician app takes this way, and it returns before a connection
  // token is read. Every other combination connects through the main desktop below.
  if (flags.isFileTransfer && s.ffi->shell().appName() == kTechnicianApp) {
    auto request = fileTransferRequest(s.ffi->shell());
    // Two cases are refused: no request is registered at all, or the registered one is empty and
    // calling it would throw.
    if (!request || !*request) {
      s.ffi->shell().log("no File Transfer request registered for this window");
      co_return;
    }
    auto requesting = (*request)(s.ffi->shell(), window, peerId);
    s = {};
    co_await std::move(requesting);
    co_return;
  }
  auto token = s.core->sessionGetConnToken(s.ffi->sessionId());
  ConnectOptions options;
  options.isFileTransfer = flags.isFileTransfer;
  options.isViewCamera = flags.isViewCamera;
  options.isTerminal = flags.isTerminal;
  options.isTcpTunneling = flags.isTcpTunneling;
  // The outer check is whether the call succeeded, the inner one whether a token exists. If either
  // fails, the connection is still made, with connToken left unset.
  if (token && *token) options.connToken = **token;
  s = {};
  co_await connectMainDesktop(window, peerId, options);
}

// The block-input item's text follows the peer's state while the menu is open.
class BlockInputLabel final : public Reactive<std::string> {
 public:
  // Sets the text once from the present state and then on each change. Without a state it reads
  // "Block user input" and stays so.
  BlockInputLabel(ShellContext& ctx, std::shared_ptr<Reactive<bool>> state) : ctx_(&ctx), state_(state) {
    set(textFor(state && state->get()));
    if (state) {
      listener_ = state->listen([this](const bool& on) { set(textFor(on)); });
    }
  }
  // The listener captures `this` and must be removed before the label goes. The state is held
  // weakly, so a label that outlives it finds nothing to remove; the same holds for a label that
  // never had a state.
  ~BlockInputLabel() {
    if (auto s = state_.lock()) s->unlisten(listener_);
  }

 private:
  // Picks one of two translation keys: "Unb" gives "Unblock user input", "B" gives "Block user
  // input".
  std::string textFor(bool blocked) const { return translate(*ctx_, std::string(blocked ? "Unb" : "B") + "lock user input"); }
  ShellContext* ctx_;
  std::weak_ptr<Reactive<bool>> state_;
  int listener_ = 0;
};

MenuLabel toolbarControlLabel(ShellContext& ctx, const std::string& key) { return MenuLabel{translate(ctx, key), nullptr}; }

}  // namespace

// The list bounds what toolbarControls() may change: each id in it loses its handler on a rebuild
// and regains one only from an available item. A new item with a shortcut needs its id here too,
// or its handler is never registered.
const std::vector<std::string>& controlActionIds() {
  static const std::vector<std::string> ids{"send_ctrl_alt_del", "restart_remote", "insert_lock",
                                            "toggle_block_input", "switch_sides", "refresh",
                                            "screenshot", "reset_canvas", "send_clipboard_keystrokes"};
  return ids;
}

std::shared_ptr<bool> suppressNextOsPasswordAction(ShellContext& ctx) {
  return toolbar_detail::windowValue<bool>(ctx, "suppress_next_os_password_action");
}

// Reads the saved password and types it; if there is none or the read fails, it opens the dialog
// that asks for one.
QCoro::Task<void> handleOsPasswordAction(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  auto suppress = suppressNextOsPasswordAction(s.ffi->shell());
  // A press on the edit icon can reach this action as well. The flag swallows that one press and
  // is cleared at once, so the next press works again.
  if (*suppress) {
    *suppress = false;
    co_return;
  }
  CorvexaImpl* core = s.core;
  const std::string sessionId = s.ffi->sessionId();
  s = {};
  auto stored = co_await core->sessionGetOption(sessionId, "os-password");
  const std::string password = stored && *stored ? **stored : std::string();
  // The session may have closed during the read, so it is opened again before the password is sent
  // or its dialog manager is used.
  s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  if (!password.empty()) {
    s = {};
    co_await core->sessionInputOsPassword(sessionId, password);
    co_return;
  }
  auto closed = [suppress] { *suppress = false; };
  auto dialog = showSetOSPassword(sessionId, /*login=*/true, s.ffi->dialogManager(), std::string(), std::move(closed));
  (void)dialog;
}

QCoro::Task<void> handleOsPasswordEditIcon(LifetimePtr<models::FFI> weak) {
  auto s = toolbar_detail::openSession(weak);
  if (!s) co_return;
  // The flag is raised before the dialog opens, so the item's action finds it set when the same
  // press gets there. Closing the dialog lowers it, in case the action never ran and a later press
  // would be lost.
  auto suppress = suppressNextOsPasswordAction(s.ffi->shell());
  *suppress = true;
  auto closed = [suppress] { *suppress = false; };
  auto dialog = showSetOSPassword(s.ffi->sessionId(), /*login=*/false, s.ffi->dialogManager(), std::nullopt, std::move(closed));
  (void)dialog;
}

std::vector<TTextMenu> toolbarConnectionMenus(ShellContext& ctx, const std::string& appName,
                                              std::function<QCoro::Task<void>(ConnectFlags)> connect) {
  std::vector<TTextMenu> items;
  auto item = [&](MenuLabel text, ConnectFlags flags) {
    TTextMenu menu;
    menu.child = std::move(text);
    // Copies the callback and the flags, because the item outlives this function and its local
    // variables.
    menu.onPressed = [connect, flags] { return connect(flags); };
    items.push_back(std::move(menu));
  };
  item(toolbarControlLabel(ctx, "Transfer file"), {.isFileTransfer = true});
  // The technician app thus gets one item, and under any other name the list has four.
  if (appName == kTechnicianApp) return items;
  item(toolbarControlLabel(ctx, "View camera"), {.isViewCamera = true});
  item(MenuLabel{translate(ctx, "Terminal") + " (beta)", nullptr}, {.isTerminal = true});
  item(toolbarControlLabel(ctx, "TCP tunneling"), {.isTcpTunneling = true});
  return items;
}

// Builds the list from top to bottom, each item behind its own conditions, and registers the
// shortcuts from the finished list. A condition here therefore decides about the key binding as
// well as the menu entry. The peer's description must have arrived, since it is dereferenced
// without a check.
std::vector<TTextMenu> toolbarControls(QWidget* context, const std::string& peerId, models::FFI& ffi) {
  (void)context;
  std::vector<TTextMenu> items;
  CorvexaImpl* core = ffi.core();
  // Returns before the shortcuts are synchronised, so without a core the handlers registered
  // earlier stay as they are.
  if (!core) return items;
  ShellContext& ctx = ffi.shell();
  const auto& model = ffi.ffiModel();
  const auto& pi = *model.peerInfo;
  const bool isDefaultConn = toolbar_detail::isDefault(ffi);
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const std::string sessionId = ffi.sessionId();
  LifetimePtr<models::FFI> weak = ffi.weakRef();
  // The actions passed in are plain lambdas that call a coroutine function. Its parameters are
  // copied into the coroutine, so the task can go on after the menu and its lambdas are gone.
  auto add = [&](MenuLabel text, MenuAction action, std::optional<std::string> actionId = std::nullopt) {
    TTextMenu item;
    item.child = std::move(text);
    item.onPressed = std::move(action);
    item.actionId = std::move(actionId);
    items.push_back(std::move(item));
  };

  if (isDefaultConn && keyboard && ffi.elevationModel().showRequestMenu(keyboard))
    add(toolbarControlLabel(ctx, "Request Elevation"), [weak] { return requestElevation(weak); });
  if (isDefaultConn && keyboard) {
    add(toolbarControlLabel(ctx, "OS Password"), [weak] { return handleOsPasswordAction(weak); });
    // Belongs to the item added just above; another add() in between would move the icon to the
    // wrong entry.
    items.back().trailingIcon = TrailingIcon{"assets/edit.svg", translate(ctx, "Edit"), [weak] { return handleOsPasswordEditIcon(weak); }};
  }
  if (isDefaultConn && pi.platform != "Android" && keyboard)
    add(toolbarControlLabel(ctx, "Send clipboard keystrokes"), [weak, peerId] { return sendClipboardKeystrokes(weak, peerId); },
        "send_clipboard_keystrokes");
  // Offered only when there is a choice to take back: a stored consent, or a prompt suppressed for
  // this connection. It has no action id and so no shortcut.
  if (isDefaultConn && pi.platform == "Linux" && pi.isWayland() &&
      (mainGetPeerBoolOptionSync(ctx, peerId).value_or(false) || isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId)))
    add(toolbarControlLabel(ctx, "wayland-keyboard-input-reset-choice-tip"), [weak, peerId] { return resetWaylandKeyboardChoice(weak, peerId); });
  if (isDefaultConn) {
    auto connect = [weak, peerId](ConnectFlags flags) { return connectWithToken(weak, peerId, flags); };
    // An app name that cannot be read becomes empty, which yields the full list of connection
    // items.
    for (auto& item : toolbarConnectionMenus(ctx, core->mainGetAppNameSync().value_or(""), connect)) items.push_back(std::move(item));
  }
  // A failed query counts as accounts being enabled, so the item is hidden only on a definite
  // answer.
  if (isDefaultConn && !core->isDisableAccount().value_or(false)) add(toolbarControlLabel(ctx, "Note"), [weak] { return noteFlow(weak); });
  if (isDefaultConn) {
    TTextMenu divider;
    divider.divider = true;
    items.push_back(std::move(divider));
  }
  // A Linux peer gets the item regardless of sasEnabled; peers on other platforms need that flag.
  if (isDefaultConn && !viewOnly && keyboard && (pi.platform == "Linux" || pi.sasEnabled))
    add(toolbarControlLabel(ctx, "Insert Ctrl + Alt + Del"), [weak] { return ctrlAltDel(weak); }, "send_ctrl_alt_del");
  // Depends on the restart permission and the platform, not on the keyboard permission, so it can
  // be offered while keyboard input is refused.
  if (isDefaultConn && toolbar_detail::granted(model, "restart") && (pi.platform == "Linux" || pi.platform == "Windows" || pi.platform == "Mac OS"))
    add(toolbarControlLabel(ctx, "Restart remote device"), [weak, peerId] { return restartRemote(weak, peerId); }, "restart_remote");
  if (isDefaultConn && !viewOnly && keyboard) add(toolbarControlLabel(ctx, "Insert Lock"), [weak] { return lockScreen(weak); }, "insert_lock");
  if (isDefaultConn && keyboard && toolbar_detail::granted(model, "block_input") && pi.platform == "Windows") {
    // The label gets the present text and the reactive object. MenuLabel::current() prefers the
    // latter, so an open menu changes its wording when the state changes.
    auto text = std::make_shared<BlockInputLabel>(ctx, BlockInputState::find(ctx, peerId));
    add(MenuLabel{text->get(), text}, [weak, peerId] { return toggleBlockInput(weak, peerId); }, "toggle_block_input");
  }
  // Exactly one session to the peer is required. A count that cannot be read becomes 0 and hides
  // the item, just as two sessions do.
  if (isDefaultConn && keyboard && pi.platform != "Android" && toolbar_detail::versionAtLeast(ctx, pi.version, "1.2.0") &&
      core->peerGetSessionsCount(peerId, static_cast<int32_t>(ffi.connType)).value_or(0) == 1)
    add(toolbarControlLabel(ctx, "Switch Sides"), [weak, peerId] { return switchSides(weak, peerId); }, "switch_sides");
  // Not limited to the default connection: a known peer version is enough.
  if (!pi.version.empty()) add(toolbarControlLabel(ctx, "Refresh"), [weak] { return refreshRemoteView(weak); }, "refresh");
  if ((isDefaultConn || ffi.connType == models::ConnType::viewCamera) &&
      core->sessionGetCommonSync(sessionId).value_or(std::nullopt).value_or("") == "true") {
    // The item stays visible without an action while the timer runs. It keeps its id, but having
    // no action it is not available, so the shortcut has no handler during that time.
    if (model.screenshotTimer) {
      add(MenuLabel{translate(ctx, "Taking screenshot") + " ...", nullptr}, MenuAction{}, "screenshot");
    } else {
      add(toolbarControlLabel(ctx, "Take screenshot"), [weak] { return takeScreenshot(weak); }, "screenshot");
    }
  }
  // Must come after the last item: the sync first removes the handlers of all control ids, so an
  // item added later would be left without its shortcut.
  syncTextMenuShortcuts(ffi, items, controlActionIds());
  return items;
}

}  // namespace tarnwick::app
