/*
 * Runs a window of remote terminal tabs. Tab keys have the form peer id, underscore, terminal
 * number, and nearly all the code finds a tab's peer or terminal by splitting that key. Window
 * calls, shortcuts, the tab menu and session restore lead to new tabs, which share one connection
 * manager. Closing goes the other way: the remote terminal is closed first if it should not
 * persist, then the tab, and the window follows the last tab. Beside this runs a clipboard consent
 * notice, driven by a coordinator that holds the current request. Coroutines check a lifetime
 * token, as they can outlast this object.
 */
#include "app/pages/session/terminal_tab_page.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <charconv>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QCheckBox>
#include <QFrame>
#include <algorithm>

#include "app/native/soft_assert.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/common.h"
#include "app/shell/future.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/images.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_calls.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/terminal/terminal_clipboard.h"
#include "app/models/terminal/terminal_mouse_interaction.h"
#include "app/models/terminal_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/strict_json.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

namespace {
using encodable_helpers::titleArguments;

// The notice's buttons write this local option: "Y" for Enable, "N" for Decline. It is also read
// before a tab is given its handler for blocked writes.
constexpr const char* kClipboardOption = "allow-terminal-clipboard-write";

// Draws the tab icon in code, in a filled form for the selected tab and an outlined one for the
// others.
QIcon terminalIcon(bool filled) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, 1.5));
  if (filled) p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 2.5, 15, 13), 2, 2);
  // On the filled form the strokes turn white, as blue ones would vanish into the blue fill.
  p.setPen(QPen(filled ? QColor(Qt::white) : colour, 1.5));
  // The first two lines meet at (8, 9) and form a ">", and the third is the cursor bar beside it,
  // so together they read as a prompt.
  p.drawLine(QPointF(5, 7), QPointF(8, 9));
  p.drawLine(QPointF(8, 9), QPointF(5, 11));
  p.drawLine(QPointF(9.5, 12), QPointF(13, 12));
  return QIcon(pixmap);
}

}  // namespace

// Sets up the handlers first and adds the first tab after them, so that events raised by that add
// already find their handlers. Without a peer id in the parameters the window starts with no tab.
TerminalTabPageState::TerminalTabPageState(WindowContext& window, const base::Json& params, QWidget* root)
    : QObject(root), window_(window), root_(root), controller_(window.makeTabController(DesktopTabType::terminal)),
      connections_(std::make_shared<TerminalConnectionManager>(window)) {
  if (const auto it = params.find("windowId"); it != params.end() && it->is_number_integer()) windowId_ = it->get<int>();
  controller_.onSelected = [this](const std::string& key) {
    if (auto parsed = _parseTabKey(key)) window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, parsed->peerId)));
  };
  // The notice goes before the window check, because a notice about a removed tab has no terminal
  // left to act for.
  controller_.onRemoved = [this](int, const std::string& key) {
    _closeTerminalClipboardNoticeForTab(key);
    onRemoveId();
  };
  window_.terminalWindowClose = [this] { _closeWindowFromConnection(); };

  const std::string peer = base::optionalString(params, "id").value_or("");
  int terminalId;
  if (const auto it = params.find("terminalId"); it != params.end() && it->is_number_integer()) {
    terminalId = it->get<int>();
    // Numbers come from one counter for the whole window, not one per peer. A given number pushes
    // the counter past itself: with 5 given and the counter at 2, the counter becomes 6, so a
    // later automatic number cannot repeat it.
    if (terminalId >= nextTerminalId_) nextTerminalId_ = terminalId + 1;
  } else {
    terminalId = nextTerminalId_++;
  }
  TerminalPageParams connection;
  connection.password = base::optionalString(params, "password");
  connection.isSharedPassword = base::optionalBool(params, "isSharedPassword");
  connection.forceRelay = base::optionalBool(params, "forceRelay");
  connection.connToken = base::optionalString(params, "connToken");
  if (!peer.empty()) controller_.add(_createTerminalTab(connection, peer, terminalId));

  // The filter sits on the application, so it sees events of other windows too; eventFilter
  // narrows them down to this window's widgets.
  qApp->installEventFilter(this);
  window_.setWindowCalls(windowCalls());
  // Right after the current task, as the window's frame is known by then.
  auto restore = [](WindowContext* w, std::optional<int> id) -> QCoro::Task<void> {
    co_await w->positions().restoreWindowPosition(WindowType::terminal, id);
  };
  // With this object as the timer's context, Qt drops the call if the object is destroyed before
  // it fires. The coroutine takes the window and the id as parameters, as those are kept in its
  // frame while the lambda's own captures are not.
  QTimer::singleShot(0, this, [this, restore] { restore(&window_, windowId_); });
}

// Builds the table of calls that other windows can make to this one. Handlers wrapped in "then"
// answer with an empty success after they run, even if they rejected the argument; onDestroy and
// active_session answer for themselves.
WindowContext::WindowCalls TerminalTabPageState::windowCalls() {
  using Result = std::unique_ptr<engine::MethodResult>;
  // Each call is written out; most are answered with nothing once they ran.
  auto then = [this](std::function<void(const std::string& argument)> run) -> WindowContext::WindowCall {
    return [this, run](const engine::EncodableValue& value, int, Result result) {
      log("[Remote Terminal] window event received");
      run(app::textOf(value));
      result->success();
    };
  };
  WindowContext::WindowCalls calls;
  calls.byMethod["new_terminal"] = then([this](const std::string& argument) {
    auto start = base::parseStrict(argument);
    // The window is raised before the argument is checked, so a malformed request still brings it
    // to the front.
    window_.windowManager().windowOnTop(windowId_);
    if (!start || !start->is_object() || !start->contains("id") || !(*start)["id"].is_string()) return;
    std::optional<int> id;
    if (auto t = start->find("terminalId"); t != start->end() && t->is_number_integer()) id = t->get<int>();
    const std::string peerId = (*start)["id"].get<std::string>();
    // With no tab or no session for this peer there is nothing to copy from, so the request's own
    // connection data is used. Otherwise _addNewTerminal takes the data from an open tab of the
    // peer, and the password and token in the request are not read.
    if (controller_.length() == 0 || !connections_->getExistingConnection(peerId)) {
      TerminalPageParams connection;
      connection.password = base::optionalString(*start, "password");
      connection.isSharedPassword = base::optionalBool(*start, "isSharedPassword");
      connection.forceRelay = base::optionalBool(*start, "forceRelay");
      connection.connToken = base::optionalString(*start, "connToken");
      // Without an id the counter's value is taken and then moved on: at 4 the tab gets 4 and the
      // counter becomes 5.
      int terminalId = id.value_or(nextTerminalId_);
      if (terminalId >= nextTerminalId_) nextTerminalId_ = terminalId + 1;
      controller_.add(_createTerminalTab(connection, peerId, terminalId));
    } else {
      _addNewTerminal(peerId, id);
    }
  });
  calls.byMethod["restore_terminal_sessions"] = then([this](const std::string& argument) { _restoreSessions(argument); });
  // The reply waits until the tabs are closed, so the caller does not go on while remote terminals
  // are still being closed. The result is moved into a shared pointer that the coroutine holds
  // across the wait.
  calls.byMethod["onDestroy"] = [this](const engine::EncodableValue&, int, Result result) {
    log("[Remote Terminal] window event received");
    auto run = [](TerminalTabPageState* self, LifetimeToken alive, std::shared_ptr<engine::MethodResult> r) -> QCoro::Task<void> {
      co_await guarded(alive, self->_closeAllTabs());
      r->success();
    };
    // Everything is passed as a parameter because the coroutine outlives this handler's local
    // variables; parameters are kept in its frame.
    run(this, lifetime_.token(), std::shared_ptr<engine::MethodResult>(std::move(result)));
  };
  calls.byMethod["rebuild"] = then([this](const std::string&) {
    if (ShellContext* shell = window_.shell()) reloadCurrentWindow(*shell);
  });
  // Tells whether the selected tab belongs to the given peer, and raises the window if so. With
  // "abc_2" selected, "abc" gives true; a tab of "abc" in the background gives false.
  calls.byMethod["active_session"] = [this](const engine::EncodableValue& value, int, Result result) {
    log("[Remote Terminal] window event received");
    const std::string argument = app::textOf(value);
    const auto& state = controller_.state();
    bool mine = false;
    if (!state.tabs.empty() && state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size())) {
      const auto& key = state.tabs[static_cast<size_t>(state.selected)].key;
      const auto cut = key.rfind('_');
      mine = cut != std::string::npos && key.substr(0, cut) == argument;
    }
    if (mine) window_.windowManager().windowOnTop(windowId_);
    result->success(engine::EncodableValue(mine));
  };
  // Method names not listed above still get a success reply, so a caller waiting for an answer is
  // not left hanging.
  calls.otherwise = [nothing = then([](const std::string&) {})](const std::string&, const engine::EncodableValue& value, int from,
                                                               Result result) { nothing(value, from, std::move(result)); };
  return calls;
}

// The token expires first, so that callbacks and coroutines that check it stop before the members
// go. The window's close hook is reset because it captures this object.
TerminalTabPageState::~TerminalTabPageState() {
  lifetime_.expire();
  qApp->removeEventFilter(this);
  coordinator_.clear();
  if (noticeClose_) noticeClose_();
  window_.terminalWindowClose = nullptr;
}

void TerminalTabPageState::log(const std::string& line) const { window_.log(line); }

// Without a shell there is no translation, and the text key itself is shown.
std::string TerminalTabPageState::tr(const std::string& text) const {
  ShellContext* shell = window_.shell();
  return shell ? translate(*shell, text) : text;
}

// An unbound core and an unset option both give an empty string, so callers cannot tell the two
// apart.
std::string TerminalTabPageState::localOption(const std::string& key) const {
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  return core ? core->mainGetLocalOption(key).value_or("") : std::string();
}

// Splits at the last underscore, so a peer id may contain underscores itself: "a_b_3" gives "a_b"
// and 3. A key without an underscore, or with nothing before it, is logged and gives no value.
std::optional<TerminalTabKey> TerminalTabPageState::_parseTabKey(const std::string& key) const {
  const auto cut = key.rfind('_');
  if (cut == std::string::npos || cut < 1) {
    log("[TerminalTabPage] Invalid tabKey format: " + key);
    return std::nullopt;
  }
  const std::string idText = key.substr(cut + 1);
  int id = 0;
  const auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // The whole rest must be a number that fits an int. "abc_" and "abc_3x" fail, and so does a
  // number too large, which from_chars reports as an error.
  if (idText.empty() || ec != std::errc() || end != idText.data() + idText.size()) {
    log("[TerminalTabPage] Invalid terminalId in tabKey: " + key);
    return std::nullopt;
  }
  return TerminalTabKey{key.substr(0, cut), id};
}

// Counts by the peer part alone and does not check the number, so unlike _parseTabKey it logs
// nothing for keys that do not fit.
int TerminalTabPageState::tabCountOf(const std::string& peerId) const {
  int count = 0;
  for (const auto& tab : controller_.state().tabs) {
    const auto cut = tab.key.rfind('_');
    if (cut != std::string::npos && cut >= 1 && tab.key.substr(0, cut) == peerId) ++count;
  }
  return count;
}

// Builds a tab but does not add it; the callers pass the result to the controller. The connection
// data may come from a window call or from another tab's parameters, which is why the identity
// fields are set anew here.
TabInfo TerminalTabPageState::_createTerminalTab(const TerminalPageParams& connection, const std::string& peerId, int terminalId) {
  const std::string key = peerId + "_" + std::to_string(terminalId);
  const TerminalClipboardSource source{peerId, key, terminalId};
  TerminalPageParams params = connection;
  params.id = peerId;
  params.terminalId = terminalId;
  params.tabKey = key;
  LifetimeToken alive = lifetime_.token();
  // The callback may run after this object is gone, so it tests the token before touching any
  // member. The source is captured by value and stays valid without the tab.
  params.onClipboardWriteSucceeded = [this, alive, source](const std::string&) {
    if (!alive.expired()) _handleTerminalClipboardWriteSucceeded(source);
  };
  if (_canHandleTerminalClipboardWriteRequest())
    params.onClipboardWriteBlocked = [this, alive, source](const std::string& text) {
      if (!alive.expired()) _handleTerminalClipboardWriteBlocked(source, text);
    };
  TabInfo tab;
  tab.key = key;
  std::string alias;
  if (CorvexaImpl* core = window_.platformFFI().ffiBind()) alias = core->mainGetPeerOptionSync(peerId, "alias").value_or("");
  // The alias replaces the peer id in the label only; the key keeps the id. An alias "Office" with
  // terminal 2 shows as "Office #2".
  tab.label = (alias.empty() ? peerId : alias) + " #" + std::to_string(terminalId);
  tab.selectedIcon = terminalIcon(true);
  tab.unselectedIcon = terminalIcon(false);
  tab.closable = true;
  tab.onTabCloseButton = [this, key] { _closeTab(key); };
  tab.page = new TerminalPage(window_, controller_, connections_, params);
  return tab;
}

// Opens another terminal on a peer that already has a tab here. The first tab of that peer
// supplies the connection data; without one nothing is opened.
void TerminalTabPageState::_addNewTerminal(const std::string& peerId, std::optional<int> terminalId) {
  const TerminalPage* seed = nullptr;
  for (const auto& tab : controller_.state().tabs) {
    const auto cut = tab.key.rfind('_');
    if (cut == std::string::npos || cut < 1 || tab.key.substr(0, cut) != peerId) continue;
    seed = dynamic_cast<const TerminalPage*>(tab.page.data());
    break;
  }
  if (!seed) return;
  int id;
  if (terminalId) {
    id = *terminalId;
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  controller_.add(_createTerminalTab(seed->params(), peerId, id));
}

void TerminalTabPageState::_addNewTerminalForCurrentPeer() {
  const auto& state = controller_.state();
  // A selection outside the list, as in a window without tabs, means there is no current peer, and
  // the shortcut then opens nothing.
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return;
  if (auto parsed = _parseTabKey(state.tabs[static_cast<size_t>(state.selected)].key)) _addNewTerminal(parsed->peerId);
}

// Runs after each removal the controller reports, and asks the window to close once no tab is
// left.
void TerminalTabPageState::onRemoveId() {
  if (controller_.length() == 0) window_.callOwnWindow("close");
}

// Closes one tab: asks for the audit note, closes the remote terminal if needed, then removes the
// tab. The key stays in closingKeys_ meanwhile, so a second click on the close button does not
// start the same close again.
QCoro::Task<void> TerminalTabPageState::_closeTab(std::string tabKey) {
  if (closingKeys_.count(tabKey)) co_return;
  closingKeys_.insert(tabKey);
  LifetimeToken alive = lifetime_.token();
  std::optional<int> count;
  // Counted before the question opens, because other tabs of the peer may go while it waits. The
  // count decides later whether this was the peer's last tab.
  if (auto parsed = _parseTabKey(tabKey)) count = tabCountOf(parsed->peerId);
  const bool cancelled = co_await guarded(alive, auditNoteCancelled(tabKey));
  if (cancelled) {
    closingKeys_.erase(tabKey);
    co_return;
  }
  // The remote close comes before the tab's removal, because it finds the terminal through the
  // peer's session, which the tabs share and which does not stay after the last of them.
  co_await guarded(alive, _closeTerminalSessionIfNeeded(tabKey, count));
  controller_.closeBy(tabKey);
  closingKeys_.erase(tabKey);
}

// Decides whether the remote terminal ends with its tab. A session without the persistent option
// has it closed. With the option on, closing one of two tabs closes its terminal, but closing the
// last one (count 1) leaves it running on the peer, as does closing the whole window.
QCoro::Task<void> TerminalTabPageState::_closeTerminalSessionIfNeeded(std::string tabKey, std::optional<int> peerTabCount,
                                                                      bool persistAll) {
  // A single tab's close may still be waiting for its question when the window begins to close;
  // this makes it follow the window's rule and keep persistent terminals.
  if (windowClosing_) persistAll = true;
  auto parsed = _parseTabKey(tabKey);
  if (!parsed) co_return;
  auto ffi = connections_->getExistingConnection(parsed->peerId);
  if (!ffi) co_return;
  CorvexaImpl* core = ffi->core();
  const bool persistent = core && core->sessionGetToggleOptionSync(ffi->sessionId(), "terminal-persistent").value_or(false);
  if (persistent) {
    if (persistAll) co_return;
    const int count = peerTabCount.value_or(tabCountOf(parsed->peerId));
    if (count <= 1) co_return;
  }
  const auto& models = ffi->terminalModels();
  const auto it = models.find(parsed->terminalId);
  if (it == models.end()) co_return;
  // Copied out of the map before the wait, as entries may come and go while the close is under
  // way.
  auto model = it->second;
  co_await model->closeTerminal();
}

// Closes all tabs without asking. The notice goes first, while the tabs still exist, and
// persistent terminals are left running on their peers.
QCoro::Task<void> TerminalTabPageState::_closeAllTabs() {
  windowClosing_ = true;
  std::vector<std::string> keys;
  // The keys are copied because the controller's list can change while the closes run.
  for (const auto& tab : controller_.state().tabs) keys.push_back(tab.key);
  coordinator_.clear();
  if (noticeClose_) noticeClose_();
  LifetimeToken alive = lifetime_.token();
  // Every remote terminal is asked at once, before the pages go; the wait is bounded.
  auto pending = std::make_shared<int>(0);
  auto done = std::make_shared<Completer<Unit>>();
  for (const auto& key : keys) {
    // This tab is already being closed by _closeTab, so its terminal is not asked to close a
    // second time.
    if (closingKeys_.count(key)) continue;
    ++*pending;
    auto one = [](TerminalTabPageState* self, std::string k, std::shared_ptr<int> left,
                  std::shared_ptr<Completer<Unit>> all) -> QCoro::Task<void> {
      co_await self->_closeTerminalSessionIfNeeded(k, std::nullopt, true);
      if (--*left == 0) all->complete(Unit{});
    };
    one(this, key, pending, done);
  }
  // Zero means that no close started by the loop is still running, as with an empty window, so
  // there is nothing to wait for.
  if (*pending > 0) {
    // After four seconds the wait ends even if a peer has not answered, so an unreachable peer
    // cannot keep the window open.
    auto timer = window_.timers().singleShot(std::chrono::seconds(4), [this, done, alive] {
      if (!alive.expired() && !done->isCompleted()) log("[TerminalTabPage] Session cleanup timed out for batch close");
      done->complete(Unit{});
    });
    auto future = done->future();
    co_await future;
  }
  if (alive.expired()) co_return;
  controller_.clear();
}

// Asks for the tab's audit note and returns true if the user cancelled the close. Without a shell
// there is no one to ask, and the close goes on.
QCoro::Task<bool> TerminalTabPageState::auditNoteCancelled(std::string tabKey) {
  ShellContext* shell = window_.shell();
  TARNWICK_ASSERT(shell, co_return false);
  // The tab's session stays alive while its question is open, even when the tab goes meanwhile.
  std::shared_ptr<models::FFI> session;
  if (auto* page = dynamic_cast<TerminalPage*>(controller_.pageOf(tabKey))) session = page->ffi();
  // The dialog looks its session up by tab key; this answers with the session held here, whatever
  // key it passes, so the lookup still works once the tab is gone.
  std::function<app::ShellSession*(const std::string&)> ffiOfTab = [session](const std::string&) -> app::ShellSession* { return session.get(); };
  auto asked = desktopTryShowTabAuditDialogCloseCancelled(*shell, std::move(tabKey), std::move(ffiOfTab));
  co_return co_await asked;
}

// Returns true when the window may close, with the tabs already closed by then. A single tab gets
// the audit question, several tabs get the general confirmation if the option is on, and an empty
// window is asked nothing.
QCoro::Task<bool> TerminalTabPageState::handleWindowCloseButton() {
  LifetimeToken alive = lifetime_.token();
  if (controller_.length() == 1) {
    const bool cancelled = co_await auditNoteCancelled(controller_.state().tabs.front().key);
    if (alive.expired() || cancelled) co_return false;
  }
  if (controller_.length() <= 1) {
    co_await _closeAllTabs();
    co_return true;
  }
  bool proceed = true;
  if (option2bool("enable-confirm-closing-tabs", localOption("enable-confirm-closing-tabs"))) {
    auto answer = closeConfirmDialog(window_);
    auto value = co_await answer;
    // A dialog that ends without an answer counts as a refusal.
    proceed = value.value_or(false);
  }
  if (alive.expired() || !proceed) co_return false;
  co_await _closeAllTabs();
  co_return true;
}

// Serves the window's terminalWindowClose hook. Unlike the close button it asks no question before
// closing the tabs and the window.
QCoro::Task<void> TerminalTabPageState::_closeWindowFromConnection() {
  LifetimeToken alive = lifetime_.token();
  co_await guarded(alive, _closeAllTabs());
  window_.callOwnWindow("close");
}

// Opens tabs for the terminals that a peer reports as still running. The tabs are added one at a
// time with a pause between them.
QCoro::Task<void> TerminalTabPageState::_restoreSessions(std::string json) {
  auto parsed = base::parseStrict(json);
  if (!parsed || !parsed->is_object()) {
    log("Invalid terminal restore arguments");
    co_return;
  }
  std::vector<int> ids;
  if (auto list = parsed->find("persistent_sessions"); list != parsed->end() && list->is_array())
    for (const auto& item : *list)
      if (item.is_number_integer()) ids.push_back(item.get<int>());
  // Sorting puts equal numbers side by side, which std::unique needs to drop them. With 3, 1, 3, 2
  // reported and terminal 1 open, tabs 2 and 3 are added, in that order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string peer = base::optionalString(*parsed, "peer_id").value_or("");
  // A report that names no peer is taken to concern the peer of the selected tab.
  if (peer.empty()) {
    const auto& state = controller_.state();
    if (state.tabs.empty() || state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) {
      log("[TerminalTabPage] Skip restore: no selected tab");
      co_return;
    }
    auto key = _parseTabKey(state.tabs[static_cast<size_t>(state.selected)].key);
    if (!key) co_return;
    peer = key->peerId;
  }
  std::set<int> seed;
  for (const auto& tab : controller_.state().tabs) {
    const auto cut = tab.key.rfind('_');
    if (cut == std::string::npos || cut < 1 || tab.key.substr(0, cut) != peer) continue;
    if (auto key = _parseTabKey(tab.key)) seed.insert(key->terminalId);
  }
  // _addNewTerminal copies its connection data from an open tab of the peer, so without one
  // nothing could be restored.
  if (seed.empty()) {
    log("[TerminalTabPage] Skip restore: no seed tab for peer " + peer);
    co_return;
  }
  // A peer that reports more terminals than a person keeps open gets the first few only.
  size_t restored = 0;
  LifetimeToken alive = lifetime_.token();
  for (int id : ids) {
    if (seed.count(id)) continue;
    // The set holds the peer's open tabs as well as those added here, so the limit covers both.
    // Tabs already open leave less room for restored ones.
    if (seed.size() >= kMaxRestoredTerminals || restored >= kMaxRestoredTerminals) {
      log("[TerminalTabPage] Skip restore: too many persistent terminals for peer " + peer);
      break;
    }
    seed.insert(id);
    _addNewTerminal(peer, id);
    ++restored;
    auto wait = window_.timers().delay(restoreSpacing);
    co_await guarded(alive, std::move(wait));
  }
}

// Returning true consumes the key press, so the terminal never gets it. The press reaches the
// application's filter for the native window as well; that object is not a QWidget, so the cast
// turns it away and a press is not handled twice.
bool TerminalTabPageState::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !root_ || !(widget == root_ || root_->isAncestorOf(widget))) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Holding a shortcut acts once, so a held Ctrl+Shift+T does not open a row of tabs.
  if (key->isAutoRepeat()) return false;
  return _handleKeyEvent(key);
}

// Handles the tab shortcuts and returns false for the keys the terminal should get.
bool TerminalTabPageState::_handleKeyEvent(QKeyEvent* event) {
  // Masking drops flags such as the keypad one, which some platforms set for arrow keys; the exact
  // comparisons below would fail with it.
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = event->key();
  const auto& state = controller_.state();
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_T) {
    _addNewTerminalForCurrentPeer();
    return true;
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_W) {
    // The last tab is not closed by this shortcut; the keys go on to the terminal instead.
    if (controller_.length() <= 1) return false;
    _closeTab(state.tabs[static_cast<size_t>(state.selected)].key);
    return true;
  }
  if (mods == Qt::AltModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    const int next = state.selected + (key == Qt::Key_Left ? -1 : 1);
    // At either end there is no tab to move to, yet the key is still consumed, so Alt with an
    // arrow does not reach the terminal at the edge of the row.
    if (next >= 0 && next < controller_.length()) controller_.jumpTo(next);
    return true;
  }
  if (mods == Qt::ControlModifier && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // Ctrl+3 gives index 2. With two tabs open that tab does not exist, and the key goes to the
    // terminal.
    const int index = key - Qt::Key_1;
    if (index >= controller_.length()) return false;
    controller_.jumpTo(index);
    return true;
  }
  return false;
}

// Builds a tab's context menu under the given parent. A key that cannot be parsed gives an empty
// menu, not a null pointer.
QMenu* TerminalTabPageState::_tabMenuBuilder(const std::string& key, QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto parsed = _parseTabKey(key);
  if (!parsed) return menu;
  menu->setStyleSheet("QMenu::item { height: 20px; padding: 0 5px 0 8px; } QMenu::item:selected { background: #0071FF; color: white; }"
                      " QMenu::separator { height: 3px; }");
  const std::string peer = parsed->peerId;
  menu->addAction(QString::fromStdString(tr("New tab")), [this, peer] {
    _addNewTerminal(peer);
    if (noticeClose_) noticeClose_();  // the tab's toasts go with the new tab
  });
  menu->addSeparator();
  auto* toggle = menu->addAction(QString::fromStdString(tr("Keep terminal sessions on disconnect")));
  toggle->setCheckable(true);
  std::shared_ptr<models::FFI> ffi;
  if (ShellContext* shell = window_.shell()) ffi = shell->registry.find<models::FFI>("terminal_" + peer);
  // The stored state is set before the signal is connected below; otherwise opening the menu on a
  // persistent session would itself flip the option.
  if (ffi && ffi->core()) toggle->setChecked(ffi->core()->sessionGetToggleOptionSync(ffi->sessionId(), "terminal-persistent").value_or(false));
  else toggle->setEnabled(false);
  // The menu holds no strong reference, so an open menu does not keep a closed session alive. The
  // handler does nothing if the session has gone.
  LifetimePtr<models::FFI> weak = ffi;
  QObject::connect(toggle, &QAction::toggled, menu, [weak](bool) {
    auto s = weak.get();
    if (!s || !s->core()) return;
    // The call flips the option and takes no value, so the action's new state is not passed on.
    s->core()->sessionToggleOption(s->sessionId(), "terminal-persistent");
  });
  return menu;
}

// Clipboard consent.

bool TerminalTabPageState::_canConfigureTerminalClipboardPermission() const {
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  if (!core) return false;
  // If the core cannot answer either question, the setting counts as locked, and the user is not
  // offered a choice that might not be theirs.
  return !core->isDisableSettings().value_or(true) && !core->mainIsOptionFixed(kClipboardOption).value_or(true);
}

bool TerminalTabPageState::_canHandleTerminalClipboardWriteRequest() const {
  return models::canHandleTerminalClipboardWriteRequest(_canConfigureTerminalClipboardPermission(), localOption(kClipboardOption));
}

// Tests whether a write for this source may still go ahead. It is run again when the user acts on
// the notice, since the session, the permission or the tab may have changed since the write was
// blocked.
bool TerminalTabPageState::_canWriteTerminalClipboard(const TerminalClipboardSource& source) const {
  if (!_canHandleTerminalClipboardWriteRequest()) return false;
  auto ffi = connections_->getExistingConnection(source.peerId);
  if (!ffi || ffi->closed()) return false;
  const auto& permissions = ffi->ffiModel().permissions;
  // Only an explicit false from the peer's permissions refuses; a missing entry counts as allowed.
  if (auto it = permissions.find("clipboard"); it != permissions.end() && !it->second) return false;
  return controller_.find(source.tabKey) && ffi->terminalModels().count(source.terminalId);
}

// The coordinator decides whether the blocked write becomes a request, and the notice is shown
// only if it returns one.
void TerminalTabPageState::_handleTerminalClipboardWriteBlocked(const TerminalClipboardSource& source, const std::string& text) {
  auto request = coordinator_.recordBlocked([this](const TerminalClipboardSource& s) { return _canWriteTerminalClipboard(s); },
                                            localOption(kClipboardOption), source, text);
  if (request) _showTerminalClipboardNotice();
}

void TerminalTabPageState::_handleTerminalClipboardWriteSucceeded(const TerminalClipboardSource& source) {
  // A write from the same source has now gone through, so the pending offer to copy is out of
  // date. A success in another tab leaves the notice alone.
  if (coordinator_.currentForSource(source)) _closeTerminalClipboardNotice();
}

void TerminalTabPageState::_showTerminalClipboardNotice() {
  if (!root_) return;
  if (notice_) notice_->deleteLater();
  auto* notice = new QFrame(root_);
  notice->setObjectName("terminal-clipboard-notice");
  // In the palette's roles, so that the notice follows a theme switch while it shows.
  notice->setStyleSheet("#terminal-clipboard-notice { background: palette(window); border: 1px solid palette(highlight);"
                        " border-radius: 6px; } QLabel { color: palette(window-text); }");
  notice_ = notice;
  // Closes the notice from whichever path needs it. The guarded pointer covers a frame already
  // destroyed with its parent; the coordinator is still cleaned up then.
  noticeClose_ = [this, notice = QPointer<QWidget>(notice)] {
    if (notice) {
      // The keys typed next belong to the terminal: when the keyboard sat on the notice
      // (or nowhere) as it goes, it returns to the shown terminal.
      QWidget* focused = QApplication::focusWidget();
      // Worked out before hide(), because hiding a widget that holds the focus takes the focus
      // away from it.
      const bool inNotice = focused && (focused == notice || notice->isAncestorOf(focused));
      notice->hide();
      notice->deleteLater();
      if (inNotice || !QApplication::focusWidget()) focusShownTerminal();
    }
    // Must stay the last step: it resets noticeClose_, the function object that is running, so its
    // captures may not be used afterwards.
    _handleTerminalClipboardNoticeClosed();
  };
  noticeListener_ = coordinator_.addListener([this] { rebuildNotice(); });
  rebuildNotice();
}

// Gives the keyboard to the selected tab's terminal view, and does nothing if there is no
// selection or the view is missing.
void TerminalTabPageState::focusShownTerminal() {
  const auto& state = controller_.state();
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return;
  auto* page = dynamic_cast<TerminalPage*>(controller_.pageOf(state.tabs[static_cast<size_t>(state.selected)].key));
  if (page && page->view() && page->view()->view()) page->view()->view()->setFocus(Qt::OtherFocusReason);
}

// Builds the notice's contents on the first call and refreshes them on later ones. It runs as the
// coordinator's listener, so the labels and the enabled state follow the request.
void TerminalTabPageState::rebuildNotice() {
  if (!notice_) return;
  // Made once; later calls only follow the coordinator (a button may be running its click).
  auto* negative = notice_->findChild<QPushButton*>("negative");
  auto* positive = notice_->findChild<QPushButton*>("positive");
  if (!negative || !positive) {
    auto* row = new QHBoxLayout(notice_);
    row->setContentsMargins(12, 8, 12, 8);
    // Inked from the palette each time it paints.
    QLabel* icon = window_.shell() ? assetIconLabel(*window_.shell(), "copy", 16) : new QLabel;
    icon->setParent(notice_);
    icon->setObjectName("icon");
    row->addWidget(icon);
    auto* text = new QLabel(QString::fromStdString(tr("terminal-clipboard-write-tip")), notice_);
    text->setObjectName("tip");
    row->addWidget(text, 1);
    negative = new QPushButton(notice_);
    negative->setObjectName("negative");
    positive = new QPushButton(notice_);
    positive->setObjectName("positive");
    // A click on them leaves the keyboard with the terminal the user was typing in (a
    // focused button would also pass the focus on to some other control once it is
    // disabled while its action runs).
    negative->setFocusPolicy(Qt::NoFocus);
    positive->setFocusPolicy(Qt::NoFocus);
    QObject::connect(negative, &QPushButton::clicked, notice_, [this] { _handleTerminalClipboardNegativeAction(); });
    QObject::connect(positive, &QPushButton::clicked, notice_, [this] { _handleTerminalClipboardPositiveAction(); });
    row->addWidget(negative);
    row->addWidget(positive);
  }
  // The same two buttons serve both cases: a request that needs permission offers Enable and
  // Decline, and one that has it offers to copy or dismiss.
  const bool asks = coordinator_.current() && coordinator_.current()->asksPermission;
  negative->setText(QString::fromStdString(tr(asks ? "Decline" : "Dismiss")));
  positive->setText(QString::fromStdString(tr(asks ? "Enable" : "Copy to clipboard")));
  negative->setEnabled(coordinator_.actionsEnabled());
  positive->setEnabled(coordinator_.actionsEnabled());
  notice_->adjustSize();
  // At least 420 wide, but leaving 40 pixels of the window. In an 800 pixel window a hint of 300
  // gives 420, placed at 190; in a 400 pixel window the width is 360, placed at 20.
  const int width = std::min(root_->width() - 40, std::max(420, notice_->sizeHint().width()));
  notice_->setGeometry((root_->width() - width) / 2, 40, width, notice_->sizeHint().height());
  notice_->show();
  notice_->raise();
}

// Copies the blocked text for the user and, if permission was asked for, also stores "Y". Claiming
// the request first means that a click without a claimable request does nothing.
QCoro::Task<void> TerminalTabPageState::_handleTerminalClipboardPositiveAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  LifetimeToken alive = lifetime_.token();
  ClipboardFollowUp followUp;
  WindowContext* window = &window_;
  if (request->asksPermission)
    followUp = [window]() -> QCoro::Task<std::expected<void, std::string>> {
      CorvexaImpl* core = window->platformFFI().ffiBind();
      if (!core) co_return std::unexpected(std::string("the core is not bound"));
      auto stored = co_await core->mainSetLocalOption(kClipboardOption, "Y");
      if (!stored) co_return std::unexpected(stored.error().toString());
      co_return std::expected<void, std::string>{};
    };
  const auto source = request->source;
  // Built before the co_await: GCC 12 mishandles a lambda made inside the awaited expression.
  std::function<bool()> test = [this, alive, source] { return !alive.expired() && _canWriteTerminalClipboard(source); };
  std::string text = request->text;
  auto result = co_await completeTerminalClipboardWrite(std::move(test), std::move(text), std::move(followUp));
  // Members may be used again only after this test, as the window's tabs may have gone during the
  // write.
  if (alive.expired()) co_return;
  if (!result) log("[TerminalTabPage] Failed to complete terminal clipboard write: " + result.error());
  const bool written = result && *result;
  coordinator_.releaseAction();
  // If the write failed or was refused, the notice stays open with the action released, so the
  // user can try again.
  if (written) _closeTerminalClipboardNotice();
}

// Dismiss closes the notice and stores nothing, while Decline stores "N" first.
QCoro::Task<void> TerminalTabPageState::_handleTerminalClipboardNegativeAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  if (!request->asksPermission) {
    _closeTerminalClipboardNotice();
    co_return;
  }
  LifetimeToken alive = lifetime_.token();
  CorvexaImpl* core = window_.platformFFI().ffiBind();
  std::optional<std::string> failure;
  if (!core) {
    failure = "the core is not bound";
  } else {
    auto stored = co_await core->mainSetLocalOption(kClipboardOption, "N");
    if (!stored) failure = stored.error().toString();
  }
  if (alive.expired()) co_return;
  coordinator_.releaseAction();
  // The notice stays open when the refusal could not be saved, as closing it would suggest that
  // the choice was kept.
  if (failure) {
    log("[TerminalTabPage] Failed to save terminal clipboard permission: " + *failure);
    co_return;
  }
  _closeTerminalClipboardNotice();
}

void TerminalTabPageState::_closeTerminalClipboardNotice() {
  // The coordinator may refuse the close, and then neither the notice nor the request is touched.
  if (!coordinator_.beginClose()) return;
  if (!noticeClose_) {
    log("[TerminalTabPage] Clipboard notice controller is missing");
    // With no closer to run, the request is cleared here; otherwise the coordinator would go on
    // holding it without a notice on screen.
    coordinator_.clear();
    return;
  }
  noticeClose_();
}

// Ends the notice's bookkeeping. The closer is reset first, so that paths testing it do not run it
// again, and the listener goes before clear() so that clearing does not refresh a notice on its
// way out.
void TerminalTabPageState::_handleTerminalClipboardNoticeClosed() {
  noticeClose_ = nullptr;
  coordinator_.removeListener(noticeListener_);
  coordinator_.clear();
}

void TerminalTabPageState::_closeTerminalClipboardNoticeForTab(const std::string& tabKey) {
  // The notice belongs to one tab, so removing a different tab leaves it open.
  if (coordinator_.current() && coordinator_.current()->source.tabKey == tabKey) _closeTerminalClipboardNotice();
}

// Makes a label from a key without checking the number: "abc_2" gives the peer's label and " #2".
// A key that cannot be split is returned as it is.
std::string terminalTabLabel(WindowContext& instance, const std::string& key) {
  const auto cut = key.rfind('_');
  if (cut == std::string::npos || cut < 1) return key;
  return tablabelGetter(instance, key.substr(0, cut)) + " #" + key.substr(cut + 1);
}

}  // namespace tarnwick::app
