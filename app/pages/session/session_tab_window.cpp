/*
 * Carries what session windows have in common: placing the window, answering calls from other
 * windows, closing tabs with their dialogs, and building badges and menu entries. An incoming call
 * runs through the subclass's answerCall, which can pass it to sharedCall; the result travels back
 * as an Answer that becomes an error, a value or an empty success. The tab controller is the
 * shared centre: its removal callback cleans up per-tab state and, after the last tab, starts the
 * loop that closes the window. Coroutines here outlive the call that started them, so their waits
 * are guarded by the lifetime token.
 */
#include "app/pages/session/session_tab_window.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUuid>

#include "app/native/soft_assert.h"
#include "app/shell/async_errors.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/common.h"
#include "app/shell/connection_text.h"
#include "app/shell/future.h"
#include "app/native/lifetime.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/widgets/unread_badge.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/screens.h"
#include "app/window/window_calls.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/remote_window_coords.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

namespace {
using encodable_helpers::titleArguments;

// A padlock, open for an insecure connection, with a dot when the connection is relayed.
QPixmap connectionPixmap(bool secure, bool relayed) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = secure ? QColor(0x2E, 0x7D, 0x32) : QColor(0xE6, 0x51, 0x00);
  p.setPen(QPen(colour, 1.6));
  p.setBrush(Qt::NoBrush);
  // Qt measures arcs in sixteenths of a degree, so 180 * 16 = 2880 is a half circle, drawn from
  // the right end over the top. The insecure shackle is the same arc moved 3 to the right and 1
  // up, which leaves it hanging off the body.
  if (secure) p.drawArc(QRectF(5, 2, 8, 9), 0, 180 * 16);
  else p.drawArc(QRectF(8, 1, 8, 9), 0, 180 * 16);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(3.5, 7.5, 11, 8), 1.5, 1.5);
  if (relayed) {
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9, 11.5), 1.8, 1.8);
  }
  return pixmap;
}

// The connection badge of a tab: follows the peer's connection kind and fingerprint.
class ConnectionBadge final : public QLabel {
 public:
  // Listens to up to four values and rereads all of them on any change. The listeners are kept as
  // raw pointers, which stay valid because type_ and fingerprint_ share ownership of the values
  // until the destructor has unlistened. If the peer has no valid connection type the badge stays
  // hidden.
  ConnectionBadge(ShellContext& ctx, std::string key, std::function<std::string()> tooltip, QWidget* parent)
      : QLabel(parent), key_(std::move(key)), tooltip_(std::move(tooltip)) {
    setObjectName("connection-badge");
    type_ = ConnectionTypeState::find(ctx, key_);
    fingerprint_ = FingerprintState::find(ctx, key_);
    auto follow = [this](const std::string&) { refresh(); };
    if (type_) {
      listeners_.push_back({&type_->secure, type_->secure.listen(follow)});
      listeners_.push_back({&type_->direct, type_->direct.listen(follow)});
      listeners_.push_back({&type_->streamType, type_->streamType.listen(follow)});
    }
    if (fingerprint_) listeners_.push_back({fingerprint_.get(), fingerprint_->listen(follow)});
    refresh();
  }
  ~ConnectionBadge() override {
    for (auto& [reactive, id] : listeners_) reactive->unlisten(id);
  }

 private:
  void refresh() {
    const bool valid = type_ && type_->isValid();
    setVisible(valid);
    if (!valid) return;
    setPixmap(connectionPixmap(type_->secure.get() == "secure", !type_->direct.get().empty()));
    setToolTip(QString::fromStdString(tooltip_()));
  }

  std::string key_;
  std::function<std::string()> tooltip_;
  std::shared_ptr<ConnectionType> type_;
  std::shared_ptr<Reactive<std::string>> fingerprint_;
  std::vector<std::pair<Reactive<std::string>*, int>> listeners_;
};

}  // namespace

// Longer fingerprints are split in two by putting a line break in place of the character at index
// 39. A 79-character text thus becomes 39 characters, the break, and the 39 from index 40 on; up
// to 40 characters stay on one line.
std::string fingerprintForTooltip(const std::string& fingerprint) {
  if (fingerprint.size() <= 40) return fingerprint;
  return fingerprint.substr(0, 39) + "\n" + fingerprint.substr(40);
}

// Strict about the type: 2 gives 2, while 2.0, "2" and an absent key give no value, which callers
// treat as not specified.
std::optional<int> intOfJson(const base::Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

// Gives nothing when the peer id is missing or empty, or when a session id is present but is not a
// UUID; an absent session id is fine. A valid one is rewritten without braces and in lower case,
// so later comparisons see one spelling. In displays, entries that are not integers are dropped:
// [0, "x", 2] gives 0 and 2. An absent list stays unset, unlike an empty one.
std::optional<TabStart> SessionTabWindow::readTabStart(const base::Json& params) {
  TabStart start;
  start.id = base::optionalString(params, "id").value_or("");
  if (start.id.empty()) return std::nullopt;
  if (const auto session = base::optionalString(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(QString::fromStdString(*session));
    if (uuid.isNull()) {
      window_.log("Invalid session id: the tab of " + models::peerIdForDisplay(start.id) + " is not made");
      return std::nullopt;
    }
    start.sessionId = uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
  }
  start.tabWindowId = intOfJson(params, "tab_window_id");
  start.display = intOfJson(params, "display");
  if (const auto it = params.find("displays"); it != params.end() && it->is_array()) {
    std::vector<int32_t> displays;
    for (const auto& d : *it)
      if (d.is_number_integer()) displays.push_back(d.get<int32_t>());
    start.displays = std::move(displays);
  }
  start.password = base::optionalString(params, "password");
  start.isSharedPassword = base::optionalBool(params, "isSharedPassword");
  start.forceRelay = base::optionalBool(params, "forceRelay");
  start.connToken = base::optionalString(params, "connToken");
  return start;
}

// Stores the window id, the display and whether a screen was given before any tab exists, because
// restorePositionLater reads them after the subclass has set the first peer. A given screen
// rectangle both moves the window now and marks it fullscreen_.
SessionTabWindow::SessionTabWindow(WindowContext& window, DesktopTabType tabType, const base::Json& params, QWidget* root)
    : QObject(root), window_(window), controller_(window.makeTabController(tabType)) {
  if (ShellContext* shell = window_.shell()) RemoteCountState::init(*shell);
  windowId_ = intOfJson(params, "windowId");
  const auto screen = parseParamScreenRect(params);
  fullscreen_ = screen.has_value();
  firstDisplay_ = intOfJson(params, "display");
  runDetached(tryMoveToScreenAndSetFullscreen(window_, screen));
  controller_.onRemoved = [this](int, const std::string& key) { onRemoveId(key); };
  // Both session windows answer every call through one coroutine that knows their methods.
  WindowContext::WindowCalls calls;
  calls.otherwise = [this](const std::string& method, const engine::EncodableValue& value, int,
                           std::unique_ptr<engine::MethodResult> result) {
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would die with this closure at the end of the
    // call, while the answer may still be awaited. The reply is shared for the same reason.
    auto run = [](SessionTabWindow* self, LifetimeToken alive, std::string m, std::string argument,
                  std::shared_ptr<engine::MethodResult> reply) -> QCoro::Task<void> {
      auto answer = co_await guarded(alive, self->answerCall(std::move(m), std::move(argument)));
      if (answer.failure) reply->error("BAD_ARGS", *answer.failure);
      else if (answer.value) reply->success(*answer.value);
      else reply->success();
    };
    run(this, lifetime_.token(), method, app::textOf(value), std::shared_ptr<engine::MethodResult>(std::move(result)));
  };
  window_.setWindowCalls(std::move(calls));
}

SessionTabWindow::~SessionTabWindow() { expire(); }

// Does nothing when the start parameters named a screen, since restoring a saved position would
// undo that move. Otherwise the zero timer puts the work off to the next turn of the event loop,
// after the constructors have finished; with this as its context, the timer is dropped if the
// object goes first.
void SessionTabWindow::restorePositionLater(WindowType type) {
  if (fullscreen_) return;
  auto restore = [](WindowContext* w, WindowType t, std::optional<int> id, std::optional<std::string> peer,
                    std::optional<int> display) -> QCoro::Task<void> {
    co_await w->positions().restoreWindowPosition(t, id, peer, display);
  };
  QTimer::singleShot(0, this, [this, restore, type] { restore(&window_, type, windowId_, firstPeer_, firstDisplay_); });
}

// A null session, from a page not yet initialised, skips the core call; the title and the unread
// count are still updated.
void SessionTabWindow::selected(const std::string& key, models::FFI* session) {
  if (session)
    if (CorvexaImpl* core = session->core()) {
      runDetached(core->setCurSessionId(session->sessionId()));
    }
  window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, key)));
  if (ShellContext* s = window_.shell())
    if (auto unread = UnreadChatCountState::find(*s, key)) unread->set(0);
}

void SessionTabWindow::updateTabCount() {
  if (ShellContext* shell = window_.shell())
    if (auto count = RemoteCountState::find(*shell)) count->set(controller_.length());
}

// The controller's length is already without the removed tab here, so 0 means that the last one
// has gone. The closing loop does its waiting in its own coroutine, and the cleanup below does not
// depend on it.
void SessionTabWindow::onRemoveId(const std::string& key) {
  if (controller_.length() == 0) {
    runDetached(loopCloseWindow());
  }
  if (ShellContext* shell = window_.shell()) ConnectionTypeState::remove(*shell, key);
  forgetTab(key);
  updateTabCount();
}

// Each round stops if a tab exists or the window reports itself hidden; otherwise it asks the
// window to close and waits 100 ms before looking again. A reply that is not a bool counts as not
// hidden, so the loop goes on until kMaxCloseTries is used up.
QCoro::Task<void> SessionTabWindow::loopCloseWindow() {
  const LifetimeToken alive = lifetime_.token();
  closeTries_ = 0;
  for (int attempt = 0; attempt < kMaxCloseTries; ++attempt) {
    if (controller_.length() > 0) co_return;
    auto hidden = std::make_shared<Completer<bool>>();
    window_.callOwnWindow("isHidden", {}, [hidden](const engine::MethodReply& reply) {
      const bool* value = reply.result.getIf<bool>();
      hidden->complete(value && *value);
    });
    const auto isHidden = co_await guarded(alive, hidden->future());
    if (isHidden.value_or(false)) co_return;
    // Tested again because a new connection may have added a tab during the wait for the reply,
    // and closing now would take that tab with it.
    if (controller_.length() > 0) co_return;
    ++closeTries_;
    window_.callOwnWindow("close");
    co_await guarded(alive, window_.timers().delay(std::chrono::milliseconds(100)));
  }
}

// The key is taken by value, since the coroutine may wait on the dialog long after the caller's
// string has gone. Without a shell there is no dialog and the tab closes at once.
QCoro::Task<void> SessionTabWindow::closeWithAudit(std::string key) {
  ShellContext* shell = window_.shell();
  bool cancelled = false;
  if (shell) {
    std::function<ShellSession*(const std::string&)> ffiOfTab = [this](const std::string& k) -> ShellSession* { return sessionOf(k).get(); };
    cancelled = co_await guarded(lifetime_.token(), desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab)));
  }
  if (cancelled) co_return;
  controller_.closeBy(key);
}

// Gives true when the window may close, with its tabs already cleared. A single tab goes through
// the audit dialog, several through the confirmation, and a cancelled dialog leaves the tabs as
// they are. The length is read afresh after the first wait, because tabs may have come or gone
// meanwhile. An unset confirmation option counts as on.
QCoro::Task<bool> SessionTabWindow::handleWindowCloseButton() {
  const LifetimeToken alive = lifetime_.token();
  ShellContext* shell = window_.shell();
  if (controller_.length() == 1 && shell) {
    const std::string key = controller_.state().tabs[0].key;
    std::function<ShellSession*(const std::string&)> ffiOfTab = [this](const std::string& k) -> ShellSession* { return sessionOf(k).get(); };
    const bool cancelled = co_await guarded(alive, desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab)));
    if (cancelled) co_return false;
  }
  if (controller_.length() < 2) {
    controller_.clear();
    updateTabCount();
    co_return true;
  }
  if (shell && mainGetLocalBoolOptionSync(*shell, "enable-confirm-closing-tabs").value_or(true)) {
    auto answer = co_await guarded(alive, closeConfirmDialog(window_));
    if (!answer.value_or(false)) co_return false;
  }
  controller_.clear();
  updateTabCount();
  co_return true;
}

std::optional<std::string> SessionTabWindow::cachedSessionData(const std::string& argument) {
  auto request = base::parseStrict(argument);
  if (!request || !request->is_object() || !base::optionalString(*request, "id")) {
    window_.log("Failed to get cached session data: the request names no peer");
    return std::nullopt;
  }
  const std::string id = *base::optionalString(*request, "id");
  auto session = sessionOf(id);
  if (!session) {
    window_.log("Failed to get cached session data: no session for " + models::peerIdForDisplay(id));
    return std::nullopt;
  }
  // The data is copied out first, because the close below may destroy the session it comes from.
  std::string data = session->ffiModel().cachedPeerData.toString();
  session.reset();  // the closing page ends its session as it would without this call
  if (base::optionalBool(*request, "close").value_or(false)) {
    // The window taking the tab over keeps the core session.
    if (ShellContext* shell = window_.shell()) keptSessions(*shell)[id] = false;
    controller_.closeBy(id);
  }
  return data;
}

// Gives nothing when no valid tab is selected, its session is not open, or the display area is
// unknown. During the wait for the frame the session is held weakly, so a tab closed meanwhile can
// end it; it is looked up again afterwards, and nothing is returned if it has gone.
QCoro::Task<std::optional<std::string>> SessionTabWindow::remoteWindowCoords() {
  const auto& state = controller_.state();
  if (state.tabs.empty() || state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) co_return std::nullopt;
  auto shown = sessionOf(state.tabs[static_cast<size_t>(state.selected)].key);
  if (!shown) co_return std::nullopt;
  const auto remote = shown->ffiModel().displaysRect();
  if (!remote) co_return std::nullopt;
  LifetimePtr<models::FFI> ffi = shown;
  shown.reset();
  auto frame = std::make_shared<Completer<engine::MethodReply>>();
  window_.callOwnWindow("getFrame", {}, [frame](const engine::MethodReply& reply) { frame->complete(reply); });
  const auto reply = co_await guarded(lifetime_.token(), frame->future());
  auto session = ffi.get();
  if (!session) co_return std::nullopt;
  const auto* map = reply ? reply->result.getIf<engine::EncodableMap>() : nullptr;
  if (!map) {
    window_.log("Failed to get frame of window " + std::to_string(windowId_.value_or(0)) + ", it may be hidden");
    co_return std::nullopt;
  }
  // The frame's numbers may arrive as 32-bit or 64-bit integers or as doubles; a missing or
  // otherwise typed entry counts as 0. The rectangle is built from edges: left 100 and width 800
  // give a right edge of 900.
  auto number = [map](const char* key) {
    const auto it = map->find(engine::EncodableValue(key));
    if (it == map->end()) return 0.0;
    if (const auto* i = it->second.getIf<int64_t>()) return static_cast<double>(*i);
    if (const auto* i = it->second.getIf<int32_t>()) return static_cast<double>(*i);
    if (const auto* d = it->second.getIf<double>()) return *d;
    return 0.0;
  };
  const double left = number("left"), top = number("top");
  session->cursorModel().moveLocal();
  models::RemoteWindowCoords coords;
  coords.windowRect = models::Rect{left, top, left + number("width"), top + number("height")};
  coords.canvas = models::CanvasCoords::fromCanvasModel(session->canvasModel());
  coords.cursor = models::CursorCoords::fromCursorModel(session->cursorModel());
  coords.remoteRect = *remote;
  co_return base::dumpCompact(coords.toJson());
}

// Works in two delayed steps. On the next turn of the event loop it leaves fullscreen, if it was
// on, and only then sets the frame for the new connection; 100 ms later it raises the window.
// tabsBefore is the caller's count from before the new tab, as the controller may have changed by
// the time the timer fires.
void SessionTabWindow::placeForNewConnection(const std::string& id, int tabsBefore, std::optional<int> display,
                                             const base::Json& start) {
  const LifetimeToken alive = lifetime_.token();
  const auto screen = parseParamScreenRect(start);
  QTimer::singleShot(0, this, [this, alive, id, tabsBefore, screen, display] {
    if (alive.expired()) return;
    if (window_.stateGlobal().fullscreen.get()) {
      window_.callOwnWindow("setFullScreen", {{engine::EncodableValue("isFullScreen"), engine::EncodableValue(false)}});
      window_.stateGlobal().setFullscreen(false, false);
    }
    setNewConnectWindowFrame(window_, id, tabsBefore, screen, display);
    QTimer::singleShot(100, this, [this, alive] {
      if (alive.expired()) return;
      runDetached(window_.windowManager().windowOnTop(windowId_));
    });
  });
}

// No value means that the method is unknown here, while an empty Answer means it was handled and
// has nothing to report. That is why disable_grab_keyboard has a branch without any work: it
// counts as known.
QCoro::Task<std::optional<SessionTabWindow::Answer>> SessionTabWindow::sharedCall(std::string method, std::string argument) {
  Answer answer;
  if (method == "disable_grab_keyboard") {
  } else if (method == "onDestroy") {
    controller_.clear();
  } else if (method == "rebuild") {
    if (ShellContext* shell = window_.shell()) reloadCurrentWindow(*shell);
  } else if (method == "active_session") {
    const bool found = controller_.jumpToByKey(argument);
    if (found) {
      runDetached(window_.windowManager().windowOnTop(windowId_));
    }
    answer.value = engine::EncodableValue(found);
  } else if (method == "get_remote_list") {
    std::string keys;
    for (const auto& tab : controller_.state().tabs) keys += (keys.empty() ? "" : ",") + tab.key;
    answer.value = engine::EncodableValue(keys);
  } else if (method == "get_session_id_list") {
    std::string list;
    // For tabs a and b with sessions s1 and s2 this gives a,s1;b,s2, while get_remote_list gives
    // a,b. A tab without a page contributes an empty session id after its comma.
    for (const auto& tab : controller_.state().tabs) list += (list.empty() ? "" : ";") + tab.key + "," + sessionIdOf(tab.key);
    answer.value = engine::EncodableValue(list);
  } else if (method == "get_cached_session_data") {
    if (auto data = cachedSessionData(argument)) answer.value = engine::EncodableValue(*data);
  } else if (method == "remote_window_coords") {
    auto coords = co_await guarded(lifetime_.token(), remoteWindowCoords());
    if (coords) answer.value = engine::EncodableValue(*coords);
  } else if (method == "set_fullscreen") {
    window_.stateGlobal().setFullscreen(argument == "true");
  } else {
    co_return std::nullopt;
  }
  co_return answer;
}

std::string SessionTabWindow::badgeTooltip(const std::string& key) const {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, return {});
  auto type = ConnectionTypeState::find(*shell, key);
  if (!type || !type->isValid()) return {};
  auto fingerprint = FingerprintState::find(*shell, key);
  const std::string shown = fingerprint && !fingerprint->get().empty() ? fingerprintForTooltip(fingerprint->get()) : "N/A";
  return getConnectionText(*shell, type->secure.get() == "secure", type->direct.get().empty(), type->streamType.get()) + "\n" +
         translate(*shell, "Fingerprint") + ":\n" + shown;
}

QWidget* SessionTabWindow::badgeBuilder(const std::string& key, QWidget* parent) {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, return nullptr);
  return new ConnectionBadge(*shell, key, [this, key] { return badgeTooltip(key); }, parent);
}

// Offered just when the window holds more than one tab. The click sends window 0 a comma-separated
// text, for example 3,123,<session id>,RemoteDesktop for tab 123 of window 3; a window without an
// id is sent as 0.
void SessionTabWindow::addMoveTabEntry(QMenu& menu, const std::string& key, const std::string& sessionId,
                                       const char* windowKind) {
  ShellContext* shell = window_.shell();
  if (!shell || controller_.length() <= 1) return;
  const std::string kind = windowKind;
  menu.addAction(QString::fromStdString(translate(*shell, "Move tab to new window")), [this, key, sessionId, kind] {
    const std::string text = std::to_string(windowId_.value_or(0)) + "," + key + "," + sessionId + "," + kind;
    runDetached(window_.windowManager().invoke(0, "move_tab_to_new_window", text));
  });
}

void SessionTabWindow::addFingerprintAndCloseEntries(QMenu& menu, const std::string& key) {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, return);
  menu.addSeparator();
  menu.addAction(QString::fromStdString(translate(*shell, "Copy Fingerprint")), [this, key] {
    ShellContext* s = window_.shell();
    TARNWICK_ASSERT(s, return);
    // Looked up at the click and not when the menu is built, so a fingerprint that arrived in
    // between is the one copied. Without one, an empty text is passed on.
    auto fingerprint = FingerprintState::find(*s, key);
    onCopyFingerprint(*s, fingerprint ? fingerprint->get() : std::string());
  });
  menu.addAction(QString::fromStdString(translate(*shell, "Close")), [this, key] {
    runDetached(closeWithAudit(key));
  });
}

// The callbacks keep plain pointers to this object and its window, so the tab strip must not call
// them after either has gone. tabMenuBuilder is virtual, which lets each kind of session window
// supply its own menu through the same options.
DesktopTab::Options SessionTabWindow::tabStripOptions() {
  DesktopTab::Options options;
  WindowContext* instance = &window_;
  options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
  options.labelGetter = [instance](const std::string& key) { return tablabelGetter(*instance, key); };
  options.tabAction = makeAddButton(window_);
  options.tabMenuBuilder = [this](const std::string& key, QWidget* parent) { return tabMenuBuilder(key, parent); };
  options.badgeBuilder = [this](const std::string& key, QWidget* parent) { return badgeBuilder(key, parent); };
  options.trailBuilder = [instance](const std::string& key, QWidget* parent) -> QWidget* {
    ShellContext* shell = instance->shell();
    return shell ? peerUnreadChatBadge(*shell, key, parent) : nullptr;
  };
  options.onWindowCloseButton = [this](std::function<void(bool)> answer) {
    // The strip gets its answer through the callback once the dialogs have finished, not as a
    // return value. As in the constructor, the coroutine lambda takes parameters instead of
    // captures to outlive this call.
    auto run = [](SessionTabWindow* s, std::function<void(bool)> a) -> QCoro::Task<void> { a(co_await s->handleWindowCloseButton()); };
    run(this, std::move(answer));
  };
  return options;
}

}  // namespace tarnwick::app
