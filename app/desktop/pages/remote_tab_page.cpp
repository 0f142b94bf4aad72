/*
 * Runs a window whose tabs are remote sessions, each a RemotePage held by the tab controller under
 * its peer string. The constructor's start arguments and later "new_remote_desktop" calls both end
 * in addTab, while other window calls are answered by handleCall. Removing a tab leads to
 * onRemoveId, which starts closing the window once no tab is left. The page can be destroyed while
 * a coroutine waits, so its coroutines keep a weak copy of alive_ and test it before touching the
 * page again. Connection kind and fingerprint are kept per peer in the shell context and feed the
 * badge, its tooltip and the tab menu.
 */
#include "app/desktop/pages/remote_tab_page.h"

#include <map>

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "app/common.h"
#include "app/common/connection_text.h"
#include "app/common/future.h"
#include "app/common/shared_state.h"
#include "app/common/shell_context.h"
#include "app/common/ui_timers.h"
#include "app/common/widgets/audit_note_dialog.h"
#include "app/common/widgets/connection_dialogs.h"
#include "app/common/widgets/toast.h"
#include "app/desktop/pages/remote_page.h"
#include "app/desktop/pages/view_camera_tab_page.h"
#include "app/desktop/tab/close_confirm_dialog.h"
#include "app/desktop/tab/desktop_tab.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "app/desktop/windows/screens.h"
#include "app/desktop/windows/window_calls.h"
#include "app/desktop/windows/window_names.h"
#include "app/desktop/windows/window_position.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/remote_window_coords.h"
#include "app/models/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/native/platform_ffi.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

namespace {

// The map holds plain pointers and owns nothing: the ConnectionTabPage constructor enters the page
// and its destructor takes it out.
std::map<UiInstance*, ConnectionTabPage*>& states() {
  static std::map<UiInstance*, ConnectionTabPage*> all;  // looked up by tests only
  return all;
}

// A missing key and a value of another type give the same empty result, so the text "1" or the
// number 1.5 counts as not given.
std::optional<int> intOf(const base::Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

// A desktop window: filled when selected, outlined otherwise.
QIcon desktopIcon(bool selected) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, 1.4));
  // Without a brush the rounded box below stays an outline; the stand is made of lines and looks
  // the same either way.
  if (selected) p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 2.5, 15, 10.5), 1.5, 1.5);
  p.drawLine(QPointF(9, 13), QPointF(9, 15.5));
  p.drawLine(QPointF(5.5, 15.5), QPointF(12.5, 15.5));
  return QIcon(pixmap);
}

engine::EncodableMap titleArguments(const std::string& title) {
  engine::EncodableMap arguments;
  arguments.emplace(engine::EncodableValue("title"), engine::EncodableValue(title));
  return arguments;
}

// A permission the peer has not mentioned counts as granted; only an entry that is explicitly
// false denies it.
bool permitted(const models::FfiModel& model, const std::string& name) {
  const auto it = model.permissions.find(name);
  return it == model.permissions.end() || it->second;
}

// A padlock, open for an insecure connection, with a dot when the connection is relayed.
QPixmap connectionPixmap(bool secure, bool relayed) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = secure ? QColor(0x2E, 0x7D, 0x32) : QColor(0xE6, 0x51, 0x00);
  p.setPen(QPen(colour, 1.6));
  p.setBrush(Qt::NoBrush);
  // The closed shackle spans x 5 to 13, centred over the body. The open one is moved three to the
  // right and one up, so it reaches past the body's edge at 14.5.
  if (secure) p.drawArc(QRectF(5, 2, 8, 9), 0, 180 * 16);
  else p.drawArc(QRectF(8, 1, 8, 9), 0, 180 * 16);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(3.5, 7.5, 11, 8), 1.5, 1.5);
  if (relayed) {
    // The dot sits in the middle of the body, which spans 3.5 to 14.5 across and 7.5 to 15.5 down.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9, 11.5), 1.8, 1.8);
  }
  return pixmap;
}

// The connection badge of a tab: follows the peer's connection kind and fingerprint.
class ConnectionBadge final : public QLabel {
 public:
  ConnectionBadge(ShellContext& ctx, std::string key, std::function<std::string()> tooltip, QWidget* parent)
      : QLabel(parent), key_(std::move(key)), tooltip_(std::move(tooltip)) {
    setObjectName("connection-badge");
    // Either lookup may find nothing. Without a connection type the badge stays hidden; without a
    // fingerprint it only has one listener fewer.
    type_ = ConnectionTypeState::find(ctx, key_);
    fingerprint_ = FingerprintState::find(ctx, key_);
    // The listener holds a bare pointer to the badge, which is why every registration is recorded
    // and undone in the destructor.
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
    // This body runs before the members are destroyed, so type_ and fingerprint_ still keep the
    // listened values alive while the listeners are removed.
    for (auto& [reactive, id] : listeners_) reactive->unlisten(id);
  }

 private:
  // Runs once from the constructor and then on each change of a followed value. The tooltip is
  // built anew here, which is why a change of the fingerprint also leads here although the picture
  // does not show it.
  void refresh() {
    const bool valid = type_ && type_->isValid();
    setVisible(valid);
    if (!valid) return;
    // A direct value that holds text means relayed and draws the dot. badgeTooltip makes the same
    // test, so the two have to change together.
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

namespace RemoteMenuEntry {

// The action keeps a pointer to the window and asks for the core only when clicked, so a click
// without a core does nothing. The window has to outlive the menu. Without a shell the label stays
// untranslated.
void insertLock(QMenu& menu, UiInstance& window, const std::string& sessionId) {
  ShellContext* shell = window.shell();
  UiInstance* w = &window;
  menu.addAction(QString::fromStdString(shell ? translate(*shell, "Insert Lock") : "Insert Lock"), [w, sessionId] {
    if (CorvexaImpl* core = w->platformFFI().ffiBind()) {
      auto sent = core->sessionLockScreen(sessionId);
      (void)sent;
    }
  });
}

// Built like insertLock. The caller decides whether the peer can take the keys: tabMenuBuilder
// adds this entry only for Linux or when the peer reports sasEnabled.
void insertCtrlAltDel(QMenu& menu, UiInstance& window, const std::string& sessionId) {
  ShellContext* shell = window.shell();
  UiInstance* w = &window;
  menu.addAction(QString::fromStdString(shell ? translate(*shell, "Insert Ctrl + Alt + Del") : "Insert Ctrl + Alt + Del"), [w, sessionId] {
    if (CorvexaImpl* core = w->platformFFI().ffiBind()) {
      auto sent = core->sessionCtrlAltDel(sessionId);
      (void)sent;
    }
  });
}

}  // namespace RemoteMenuEntry

// Gives each further monitor of a peer its own tab, attached to the peer's existing connection
// under a new session id. It reads the peer's displays, skips the one the first tab shows and
// leaves that first tab selected.
void addTendlineMonitorTabs(models::FFI& session, DesktopTabController& controller, std::optional<int> windowId) {
  const auto& model = session.ffiModel();
  const auto& peer = *model.peerInfo;
  const std::string own = session.id;
  // The last test matters because this runs as a callback of the session: the tab it belongs to
  // may have left the controller by then.
  if (session.closed || !model.isTendline || !peer.isSupportMultiUiSession || !controller.find(own)) return;
  const auto displays = peer.displays.get();
  if (displays.size() < 2) return;
  CorvexaImpl* core = session.core();
  if (!core) return;
  // A negative current display is taken as monitor 0. With three displays and a current value of
  // -1, tabs are made for 1 and 2.
  const int current = peer.currentDisplay < 0 ? 0 : peer.currentDisplay;
  UiInstance& window = session.window();
  for (int i = 0; i < static_cast<int>(displays.size()); ++i) {
    if (i == current) continue;
    // The monitor is appended as a query part, so "123" becomes "123?tarnwick-monitor=1" and
    // "123?a=b" becomes "123?a=b&tarnwick-monitor=1". This keeps the tab keys of one peer
    // distinct.
    const std::string key = own + (own.find('?') == std::string::npos ? "?" : "&") + "tarnwick-monitor=" + std::to_string(i);
    // Makes a repeated call harmless: monitors that already have a tab are passed over and only
    // the others are added.
    if (controller.find(key)) continue;
    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const std::vector<int32_t> shown{i};
    auto added = core->sessionAddExistedSync(own, sessionId, shown, false);
    // There are two ways to fail: the call gives no result, or it gives a non-empty text, which is
    // the error message. One failed monitor is logged, counted from 1, and the loop goes on with
    // the next.
    if (!added || !added->empty()) {
      session.log("Failed to open monitor " + std::to_string(i + 1) + " of " + models::peerIdForDisplay(own) + ": " +
                  (added ? *added : added.error().toString()));
      continue;
    }
    RemotePageParams params;
    params.id = key;
    params.sessionId = sessionId;
    params.tabWindowId = windowId;
    params.display = i;
    params.displays = shown;
    params.tendline = true;
    // The tab's key is no longer the plain peer id, so the peer is kept here;
    // "active_display_session" in handleCall matches tabs by it.
    params.nativePeerId = own;
    params.attachedSession = true;
    params.initialPeerData = model.cachedPeerData;
    params.toolbarState = std::make_shared<ToolbarState>(core);
    auto* page = new RemotePage(window, &controller, std::move(params));
    TabInfo tab;
    tab.key = key;
    tab.label = models::peerIdForDisplay(key);
    tab.selectedIcon = desktopIcon(true);
    tab.unselectedIcon = desktopIcon(false);
    tab.closable = true;
    tab.onTabCloseButton = [&controller, key] { controller.closeBy(key); };
    // The tab does not keep the page alive, so the guarded pointer turns the callback into nothing
    // once the page is deleted.
    tab.onClose = [p = QPointer<RemotePage>(page)] {
      if (p) p->releaseUnopenedSession();
    };
    tab.page = page;
    controller.add(std::move(tab), false);
  }
  controller.jumpToByKey(own, false);
}

ConnectionTabPage* remoteWindowStateForTesting(UiInstance& instance) {
  const auto it = states().find(&instance);
  return it == states().end() ? nullptr : it->second;
}

// Sets up in a fixed order: shared state, placement on a screen, the first tab, then the handlers
// for removals and window calls. Parameters without an id give a window without tabs, which a
// later "new_remote_desktop" call fills.
ConnectionTabPage::ConnectionTabPage(UiInstance& window, const base::Json& params, QWidget* root)
    : QObject(root), window_(window), controller_(window.makeTabController(DesktopTabType::remoteScreen)) {
  states()[&window_] = this;
  ShellContext* shell = window_.shell();
  if (shell) RemoteCountState::init(*shell);
  windowId_ = intOf(params, "windowId");
  const auto screen = parseParamScreenRect(params);
  // A given screen rectangle means full screen on that screen; the saved window position is then
  // not restored at the end of this constructor.
  fullscreen_ = screen.has_value();
  firstDisplay_ = intOf(params, "display");
  auto moved = tryMoveToScreenAndSetFullscreen(window_, screen);
  (void)moved;
  if (const auto id = base::optionalString(params, "id")) {
    firstPeer_ = *id;
    if (shell) ConnectionTypeState::init(*shell, *id);
    // Connected before addTab, so that selecting the first tab already sets the window title and
    // tells the core.
    controller_.onSelected = [this](const std::string& key) { onSelected(key); };
    addTab(params);
    updateTabCount();
  }
  controller_.onRemoved = [this](int, const std::string& key) { onRemoveId(key); };

  window_.setWindowCallHandler([this](const std::string& method, const engine::EncodableValue& value, int,
                                      std::unique_ptr<engine::MethodResult> result) {
    // The coroutine captures nothing and takes everything as a parameter: parameters are copied
    // into its frame, while captures would vanish with the lambda object at the first wait. The
    // reply is shared so that it lives as long as the coroutine.
    auto run = [](ConnectionTabPage* self, std::weak_ptr<bool> alive, std::string m, std::string argument,
                  std::shared_ptr<engine::MethodResult> reply) -> QCoro::Task<void> {
      auto answer = co_await self->handleCall(std::move(m), std::move(argument));
      if (alive.expired()) co_return;
      // A failure text becomes an error, a value a success carrying it, and an answer with neither
      // a plain success.
      if (answer.failure) reply->error("BAD_ARGS", *answer.failure);
      else if (answer.value) reply->success(*answer.value);
      else reply->success();
    };
    run(this, alive_, method, app::textOf(value), std::shared_ptr<engine::MethodResult>(std::move(result)));
  });
  if (!fullscreen_) {
    auto restore = [](UiInstance* w, std::optional<int> id, std::optional<std::string> peer,
                      std::optional<int> display) -> QCoro::Task<void> {
      co_await w->positions().restoreWindowPosition(WindowType::remoteDesktop, id, peer, display);
    };
    // Waits for the event loop, so the constructor is done before the position is restored. With
    // this page as the timer's context, nothing runs if the page is gone by then.
    QTimer::singleShot(0, this, [this, restore] { restore(&window_, windowId_, firstPeer_, firstDisplay_); });
  }
}

ConnectionTabPage::~ConnectionTabPage() {
  // Dropping the token first makes every weak copy expire, so coroutines that resume later stop
  // before they use the page.
  alive_.reset();
  states().erase(&window_);
}

// Gives null when the controller has no RemotePage under the key, so callers test the result
// before using it.
RemotePage* ConnectionTabPage::page(const std::string& key) const { return dynamic_cast<RemotePage*>(controller_.pageOf(key)); }

void ConnectionTabPage::onSelected(const std::string& key) {
  // A session that is not initialised yet is not reported to the core, but the title and the
  // unread count below are still updated.
  if (RemotePage* p = page(key))
    if (models::FFI* ffi = p->initializedFfi())
      if (CorvexaImpl* core = ffi->core()) {
        auto told = core->setCurSessionId(ffi->sessionId());
        (void)told;
      }
  window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, key)));
  if (ShellContext* s = window_.shell())
    if (auto unread = UnreadChatCountState::find(*s, key)) unread->set(0);
}

// Copies the start arguments into page parameters and adds the tab. It returns false without
// creating anything when the peer id is missing or a given session id is no UUID; a missing
// session id is accepted.
bool ConnectionTabPage::addTab(const base::Json& params) {
  RemotePageParams page;
  page.id = base::optionalString(params, "id").value_or("");
  if (page.id.empty()) return false;
  if (const auto session = base::optionalString(params, "session_id")) {
    const QUuid uuid = QUuid::fromString(QString::fromStdString(*session));
    if (uuid.isNull()) {
      window_.log("Invalid session id: the tab of " + models::peerIdForDisplay(page.id) + " is not made");
      return false;
    }
    // Brings the id into one form, lower case and without braces, the same form
    // addTendlineMonitorTabs uses for the ids it makes.
    page.sessionId = uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
  }
  page.tabWindowId = intOf(params, "tab_window_id");
  page.display = intOf(params, "display");
  if (const auto it = params.find("displays"); it != params.end() && it->is_array()) {
    std::vector<int32_t> displays;
    // Entries that are no integers are skipped, so ["0", 1] becomes {1}. An empty array still sets
    // the field, to an empty list, which differs from not giving one.
    for (const auto& d : *it)
      if (d.is_number_integer()) displays.push_back(d.get<int32_t>());
    page.displays = std::move(displays);
  }
  page.password = base::optionalString(params, "password");
  page.switchUuid = base::optionalString(params, "switch_uuid");
  page.isSharedPassword = base::optionalBool(params, "isSharedPassword");
  page.forceRelay = base::optionalBool(params, "forceRelay");
  page.connToken = base::optionalString(params, "connToken");
  if (const auto it = params.find("tendline"); it != params.end() && it->is_boolean() && it->get<bool>()) page.tendline = true;
  const std::optional<int> windowId = windowId_;
  DesktopTabController* controller = &controller_;
  // Captures the controller and a copy of the window id, not this object, as that is all the
  // monitor tabs need.
  page.onTendlineMonitors = [controller, windowId](models::FFI& ffi) { addTendlineMonitorTabs(ffi, *controller, windowId); };
  page.toolbarState = std::make_shared<ToolbarState>(window_.platformFFI().ffiBind(), [this](const std::string& line) { window_.log(line); });
  // Copied here because page is moved into the RemotePage further down, while the key is still
  // needed for the tab and its callbacks.
  const std::string key = page.id;
  // Only the peer id: a peer string may carry a server's key after it.
  window_.log("[ui] session window " + std::to_string(windowId_.value_or(0)) + ": tab " + key.substr(0, key.find_first_of("/?@")));
  TabInfo tab;
  tab.key = key;
  // Only the part before "?": the rest may carry the launch link's key and password.
  tab.label = models::peerIdForDisplay(key);
  tab.selectedIcon = desktopIcon(true);
  tab.unselectedIcon = desktopIcon(false);
  tab.closable = true;
  // The tab's button takes the route through the audit dialog, so the user can still cancel. The
  // monitor tabs made above close directly.
  tab.onTabCloseButton = [this, key] {
    auto closing = closeWithAudit(key);
    (void)closing;
  };
  auto* made = new RemotePage(window_, &controller_, std::move(page));
  tab.onClose = [p = QPointer<RemotePage>(made)] {
    if (p) p->releaseUnopenedSession();
  };
  tab.page = made;
  // A second tab for a peer only selects the first; the page made for it is dropped unstarted.
  controller_.add(std::move(tab));
  return true;
}

void ConnectionTabPage::updateTabCount() {
  if (ShellContext* shell = window_.shell())
    if (auto count = RemoteCountState::find(*shell)) count->set(controller_.length());
}

// Runs after the controller has dropped the tab, so a length of zero means the last one went and
// the window starts to close. It then clears what was kept for the peer and renews the count.
void ConnectionTabPage::onRemoveId(const std::string& key) {
  if (controller_.length() == 0) {
    auto closing = loopCloseWindow();
    (void)closing;
  }
  if (ShellContext* shell = window_.shell()) ConnectionTypeState::remove(*shell, key);
  auto relative = window_.stateGlobal().relativeMouseActive.get();
  // The set is a copy; it is written back only if the key was in it, so other removals do not
  // touch the shared value.
  if (relative.erase(key)) window_.stateGlobal().relativeMouseActive.set(relative);
  updateTabCount();
}

// Asks the window to close until it is hidden, this page is gone, a tab has appeared again or
// kMaxCloseTries attempts are used up. One request need not be enough, hence the loop.
QCoro::Task<void> ConnectionTabPage::loopCloseWindow() {
  std::weak_ptr<bool> alive = alive_;
  closeTries_ = 0;
  for (int attempt = 0; attempt < kMaxCloseTries; ++attempt) {
    if (controller_.length() > 0) co_return;
    auto hidden = std::make_shared<Completer<bool>>();
    window_.callOwnWindow("isHidden", {}, [hidden](const engine::MethodReply& reply) {
      const bool* value = reply.result.getIf<bool>();
      hidden->complete(value && *value);
    });
    auto answer = hidden->future();
    // A missing or unreadable answer counts as not hidden, so the close is still attempted.
    const auto isHidden = co_await answer;
    if (alive.expired() || isHidden.value_or(false)) co_return;
    // Tested a second time because a new session may have been added to this window during the
    // wait, and it must not be closed under it.
    if (controller_.length() > 0) co_return;
    ++closeTries_;
    window_.callOwnWindow("close");
    auto pause = window_.timers().delay(std::chrono::milliseconds(100));
    co_await pause;
    if (alive.expired()) co_return;
  }
}

// The key is taken by value since the coroutine can outlast the caller's string. Without a shell
// there is no dialog and the tab closes at once.
QCoro::Task<void> ConnectionTabPage::closeWithAudit(std::string key) {
  std::weak_ptr<bool> alive = alive_;
  ShellContext* shell = window_.shell();
  bool cancelled = false;
  if (shell) {
    // The page is looked up when the dialog asks for it, not beforehand, so a tab that has gone
    // meanwhile gives null and not a stale pointer.
    std::function<FFI*(const std::string&)> ffiOfTab = [this](const std::string& k) -> FFI* {
      RemotePage* p = page(k);
      return p ? p->ffi().get() : nullptr;
    };
    cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab));
  }
  if (alive.expired() || cancelled) co_return;
  controller_.closeBy(key);
}

// The result says whether the window may close. A single tab goes through its audit dialog,
// several through one common question; a cancelled dialog gives false and leaves the tabs as they
// are.
QCoro::Task<bool> ConnectionTabPage::handleWindowCloseButton() {
  std::weak_ptr<bool> alive = alive_;
  ShellContext* shell = window_.shell();
  if (controller_.length() == 1 && shell) {
    const std::string key = controller_.state().tabs[0].key;
    std::function<FFI*(const std::string&)> ffiOfTab = [this](const std::string& k) -> FFI* {
      RemotePage* p = page(k);
      return p ? p->ffi().get() : nullptr;
    };
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(*shell, key, std::move(ffiOfTab));
    if (alive.expired() || cancelled) co_return false;
  }
  // The length is read again after the dialog, as the number of tabs may have changed while it was
  // open.
  if (controller_.length() < 2) {
    controller_.clear();
    updateTabCount();
    co_return true;
  }
  // An option that cannot be read counts as switched on, so the question is asked in case of
  // doubt.
  if (shell && mainGetLocalBoolOptionSync(*shell, "enable-confirm-closing-tabs").value_or(true)) {
    auto question = closeConfirmDialog(window_);
    auto answer = co_await question;
    // A dialog that ends without an answer is treated like a refusal.
    if (alive.expired() || !answer.value_or(false)) co_return false;
  }
  controller_.clear();
  updateTabCount();
  co_return true;
}

// Hands out the cached peer data of one session as text and, when the request sets "close", gives
// up the tab as well. Bad requests and unknown peers are logged and give nothing.
std::optional<std::string> ConnectionTabPage::cachedSessionData(const std::string& argument) {
  auto request = base::parseStrict(argument);
  if (!request || !request->is_object() || !base::optionalString(*request, "id")) {
    window_.log("Failed to get cached session data: the request names no peer");
    return std::nullopt;
  }
  const std::string id = *base::optionalString(*request, "id");
  RemotePage* p = page(id);
  if (!p || !p->ffi()) {
    window_.log("Failed to get cached session data: no session for " + models::peerIdForDisplay(id));
    return std::nullopt;
  }
  // The data is copied before the tab is closed, because closing may take the page and its session
  // away.
  std::string data = p->ffi()->ffiModel().cachedPeerData.toString();
  if (base::optionalBool(*request, "close").value_or(false)) {
    // The window taking the tab over keeps the core session.
    if (ShellContext* shell = window_.shell()) remoteCloseSessionOnDispose(*shell)[id] = false;
    controller_.closeBy(id);
  }
  return data;
}

// Collects what is needed to relate this window to the selected tab's remote screen: the window
// frame, the canvas, the cursor and the remote display rectangle, written as compact JSON. It
// gives nothing when one of the needed parts is missing.
QCoro::Task<std::optional<std::string>> ConnectionTabPage::remoteWindowCoords() {
  const auto& state = controller_.state();
  if (state.tabs.empty() || state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) co_return std::nullopt;
  RemotePage* p = page(state.tabs[static_cast<size_t>(state.selected)].key);
  if (!p || !p->ffi()) co_return std::nullopt;
  const auto remote = p->ffi()->ffiModel().displaysRect();
  if (!remote) co_return std::nullopt;
  std::weak_ptr<bool> alive = alive_;
  // The page pointer is not used after the wait. The weak session shows whether the session still
  // exists when the frame arrives.
  std::weak_ptr<models::FFI> ffi = p->ffi();
  auto frame = std::make_shared<Completer<engine::MethodReply>>();
  window_.callOwnWindow("getFrame", {}, [frame](const engine::MethodReply& reply) { frame->complete(reply); });
  auto answer = frame->future();
  const auto reply = co_await answer;
  auto session = ffi.lock();
  if (alive.expired() || !session) co_return std::nullopt;
  const auto* map = reply ? reply->result.getIf<engine::EncodableMap>() : nullptr;
  if (!map) {
    window_.log("Failed to get frame of window " + std::to_string(windowId_.value_or(0)) + ", it may be hidden");
    co_return std::nullopt;
  }
  // The frame's numbers may arrive as 64-bit or 32-bit integers or as doubles, so each is tried in
  // turn. A missing key or another type gives 0.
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
  // The rectangle takes edges, not a size: left 100 with width 800 gives a right edge of 900.
  coords.windowRect = models::Rect{left, top, left + number("width"), top + number("height")};
  coords.canvas = models::CanvasCoords::fromCanvasModel(session->canvasModel());
  coords.cursor = models::CursorCoords::fromCursorModel(session->cursorModel());
  coords.remoteRect = *remote;
  co_return base::dumpCompact(coords.toJson());
}

// Serves the calls other windows make to this one, chosen by method name. Most branches fall
// through to the tab count at the end; failed starts and the two "active" calls return earlier. A
// name that matches no branch gets an answer without a value, which the handler reports as a plain
// success.
QCoro::Task<ConnectionTabPage::Answer> ConnectionTabPage::handleCall(std::string method, std::string argument) {
  ShellContext* shell = window_.shell();
  const bool technician = shell && shell->appName() == "TarnwickTechnician";
  window_.log(method == "new_remote_desktop" && technician ? "[Remote Page] opening authorized Tarnwick session"
                                                           : "[Remote Page] window event received");
  std::weak_ptr<bool> alive = alive_;
  Answer answer;
  if (method == "new_remote_desktop") {
    auto start = base::parseStrict(argument);
    if (!start || !start->is_object() || !base::optionalString(*start, "id")) {
      answer.failure = "the start arguments name no peer";
      co_return answer;
    }
    const std::string id = *base::optionalString(*start, "id");
    // Taken before the tab is added, so the delayed placement below knows how many tabs the window
    // had when the request came.
    const int before = controller_.length();
    const auto screen = parseParamScreenRect(*start);
    const auto display = intOf(*start, "display");
    // Runs from the event loop, after this call has gone on to addTab. The values are captured by
    // copy because the coroutine's own variables may be gone by then.
    QTimer::singleShot(0, this, [this, alive, id, before, screen, display] {
      if (alive.expired()) return;
      // Full screen is left first, in the window and in the shared state, so that the frame set
      // next applies to a normal window.
      if (window_.stateGlobal().fullscreen.get()) {
        window_.callOwnWindow("setFullScreen", {{engine::EncodableValue("isFullScreen"), engine::EncodableValue(false)}});
        window_.stateGlobal().setFullscreen(false, false);
      }
      setNewConnectWindowFrame(window_, id, before, screen, display);
      QTimer::singleShot(100, this, [this, alive] {
        if (alive.expired()) return;
        auto top = window_.windowManager().windowOnTop(windowId_);
        (void)top;
      });
    });
    // Has to come before addTab: a ConnectionBadge looks the type up once, in its constructor, and
    // would stay hidden if it were not there.
    if (shell) ConnectionTypeState::init(*shell, id);
    // A window started without a peer has not connected this handler in its constructor, so the
    // first session it receives does.
    if (!controller_.onSelected) controller_.onSelected = [this](const std::string& key) { onSelected(key); };
    if (!addTab(*start)) {
      answer.failure = "the session id is not a UUID";
      co_return answer;
    }
  } else if (method == "disable_grab_keyboard") {
  } else if (method == "onDestroy") {
    controller_.clear();
  } else if (method == "rebuild") {
    if (QWidget* root = window_.host().rootWidget()) root->update();
  } else if (method == "active_session") {
    // Here the argument is the bare tab key, not JSON as in the next branch.
    const bool found = controller_.jumpToByKey(argument);
    if (found) {
      auto top = window_.windowManager().windowOnTop(windowId_);
      (void)top;
    }
    answer.value = engine::EncodableValue(found);
    co_return answer;
  } else if (method == "active_display_session") {
    auto request = base::parseStrict(argument);
    bool found = false;
    if (request && request->is_object() && base::optionalString(*request, "id") && intOf(*request, "display")) {
      const std::string id = *base::optionalString(*request, "id");
      const int display = *intOf(*request, "display");
      for (const auto& tab : controller_.state().tabs) {
        RemotePage* p = page(tab.key);
        // Compares the peer behind the tab, so "123?tarnwick-monitor=1" is found for the id "123".
        // A tab without a nativePeerId is compared by its own id.
        if (!p || p->params().nativePeerId.value_or(p->id()) != id) continue;
        // A page with a session is judged by the display it shows now, one without by the display
        // it was made for.
        const bool shows = p->ffi() ? p->ffi()->ffiModel().peerInfo->currentDisplay == display : p->params().display == display;
        if (shows) {
          found = controller_.jumpToByKey(tab.key);
          break;
        }
      }
    }
    if (found) {
      auto top = window_.windowManager().windowOnTop(windowId_);
      (void)top;
    }
    answer.value = engine::EncodableValue(found);
    co_return answer;
  } else if (method == "get_remote_list") {
    std::string keys;
    for (const auto& tab : controller_.state().tabs) keys += (keys.empty() ? "" : ",") + tab.key;
    answer.value = engine::EncodableValue(keys);
  } else if (method == "get_session_id_list") {
    // Tabs are joined by semicolons and each gives its key and session id, as in
    // "123,aaa;456,bbb". A tab whose page is no RemotePage keeps its place with an empty session
    // id.
    std::string list;
    for (const auto& tab : controller_.state().tabs) {
      RemotePage* p = page(tab.key);
      list += (list.empty() ? "" : ";") + tab.key + "," + (p ? p->sessionId() : std::string());
    }
    answer.value = engine::EncodableValue(list);
  } else if (method == "get_cached_session_data") {
    // When there is no data the answer stays without a value; the reason is only in the log, not
    // in the reply.
    if (auto data = cachedSessionData(argument)) answer.value = engine::EncodableValue(*data);
  } else if (method == "remote_window_coords") {
    auto coords = co_await remoteWindowCoords();
    if (alive.expired()) co_return Answer{};
    if (coords) answer.value = engine::EncodableValue(*coords);
  } else if (method == "set_fullscreen") {
    // Only the exact text "true" turns full screen on; any other argument turns it off.
    window_.stateGlobal().setFullscreen(argument == "true");
  }
  updateTabCount();
  co_return answer;
}

// Gives several lines: the connection text, the translated word for fingerprint with a colon, and
// the fingerprint or "N/A" while it is missing or empty. Without a valid connection type the text
// is empty.
std::string ConnectionTabPage::badgeTooltip(const std::string& key) const {
  ShellContext* shell = window_.shell();
  if (!shell) return {};
  auto type = ConnectionTypeState::find(*shell, key);
  if (!type || !type->isValid()) return {};
  auto fingerprint = FingerprintState::find(*shell, key);
  const std::string shown = fingerprint && !fingerprint->get().empty() ? fingerprintForTooltip(fingerprint->get()) : "N/A";
  return getConnectionText(*shell, type->secure.get() == "secure", type->direct.get().empty(), type->streamType.get()) + "\n" +
         translate(*shell, "Fingerprint") + ":\n" + shown;
}

// The tooltip callback points back to this page and runs on each refresh of the badge, so the
// badge must not outlive the page.
QWidget* ConnectionTabPage::badgeBuilder(const std::string& key, QWidget* parent) {
  ShellContext* shell = window_.shell();
  if (!shell) return nullptr;
  return new ConnectionBadge(*shell, key, [this, key] { return badgeTooltip(key); }, parent);
}

bool ConnectionTabPage::tabMenuAllowed(const std::string& key, bool mouse, int buttons) const {
  ShellContext* shell = window_.shell();
  if (!shell || !mouse || buttons != 2) return false;
  auto type = ConnectionTypeState::find(*shell, key);
  if (!type || !type->isValid()) return false;
  RemotePage* p = page(key);
  models::FFI* ffi = p ? p->initializedFfi() : nullptr;
  // The menu is built from peer data such as the platform, so it is refused until that data has
  // been received.
  return ffi && ffi->ffiModel().peerInfo->received.get();
}

QMenu* ConnectionTabPage::tabMenuBuilder(const std::string& key, QWidget* parent) {
  // The strip opens the menu for a right click of the mouse.
  if (!tabMenuAllowed(key, true, 2)) return nullptr;
  // Neither the page nor its session needs a null test here, as tabMenuAllowed has just checked
  // both.
  RemotePage* p = page(key);
  ShellContext* shell = window_.shell();
  models::FFI* ffi = p->initializedFfi();
  auto& model = ffi->ffiModel();
  const std::string sessionId = ffi->sessionId();
  auto* menu = new QMenu(parent);
  menu->setObjectName("remote-tab-menu");
  // Read once while the menu is built: the label fits the toolbar's state at opening and does not
  // follow later changes.
  const bool hidden = p->toolbarState()->hide.get();
  // The menu may still be open when the tab goes, so its actions hold the toolbar and the session
  // weakly and do nothing once they are gone.
  std::weak_ptr<ToolbarState> toolbar = p->toolbarState();
  menu->addAction(QString::fromStdString(translate(*shell, hidden ? "Show Toolbar" : "Hide Toolbar")), [toolbar, sessionId] {
    if (auto t = toolbar.lock()) t->switchHide(sessionId);
  });
  // Moving is offered only while another tab would stay behind in this window.
  if (controller_.length() > 1) {
    menu->addAction(QString::fromStdString(translate(*shell, "Move tab to new window")), [this, key, sessionId] {
      // The text is window id, tab key, session id and session kind, separated by commas, for
      // example "3,123,aaa,RemoteDesktop". It goes to window 0, and an unknown own id is also sent
      // as 0.
      const std::string text = std::to_string(windowId_.value_or(0)) + "," + key + "," + sessionId + ",RemoteDesktop";
      auto sent = window_.windowManager().invoke(0, "move_tab_to_new_window", text);
      (void)sent;
    });
  }
  const std::string platform = model.peerInfo->platform;
  // Restarting needs the peer's permission and one of these three platform names, compared exactly
  // as written.
  if (permitted(model, "restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS")) {
    UiInstance* w = &window_;
    std::weak_ptr<models::FFI> weak = p->ffi();
    const std::string shownId = models::peerIdForDisplay(key);
    menu->addAction(QString::fromStdString(translate(*shell, "Restart remote device")), [w, weak, shownId, sessionId] {
      (void)w;
      auto session = weak.lock();
      if (!session) return;
      auto asking = showRestartRemoteDevice(session->peerInfo(), shownId, sessionId, session->dialogManager());
      (void)asking;
    });
  }
  // Both entries send keys to the peer, so they are left out in view-only mode and when the
  // keyboard permission is denied.
  if (permitted(model, "keyboard") && !model.viewOnly) {
    RemoteMenuEntry::insertLock(*menu, window_, sessionId);
    if (platform == "Linux" || model.peerInfo->sasEnabled) RemoteMenuEntry::insertCtrlAltDel(*menu, window_, sessionId);
  }
  menu->addSeparator();
  menu->addAction(QString::fromStdString(translate(*shell, "Copy Fingerprint")), [this, key] {
    ShellContext* s = window_.shell();
    if (!s) return;
    // Looked up at the click and not when the menu is built, so a fingerprint that has arrived
    // since is the one passed on.
    auto fingerprint = FingerprintState::find(*s, key);
    onCopyFingerprint(*s, fingerprint ? fingerprint->get() : std::string());
  });
  // Takes the same route as the tab's close button, so the audit dialog can still cancel it.
  menu->addAction(QString::fromStdString(translate(*shell, "Close")), [this, key] {
    auto closing = closeWithAudit(key);
    (void)closing;
  });
  return menu;
}

}  // namespace tarnwick::app
