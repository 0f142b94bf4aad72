/*
 * Runs the window that shows remote-desktop sessions as tabs. A session arrives in the
 * constructor's parameters or as a new_remote_desktop call; both go through addTab, which reads
 * the start values, builds a RemotePage and hands it to the tab controller. Calls from other
 * windows enter at handleCall, which deals with the ones specific to remote desktop and leaves the
 * rest to the base class's sharedCall. A peer's connection state and the selection handler must be
 * in place before its tab is added. A page can also ask for further tabs, one per remaining
 * display, attached to its own core session.
 */
#include "app/pages/session/remote_tab_page.h"

#include <map>

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/connection_text.h"
#include "app/shell/future.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/connection_dialogs.h"
#include "app/shell/widgets/toast.h"
#include "app/pages/session/remote_page.h"
#include "app/frame/close_confirm_dialog.h"
#include "app/frame/desktop_tab.h"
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
#include "app/native/platform_ffi.h"
#include "app/window/window_context.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

// A desktop window: filled when selected, outlined otherwise.
QIcon desktopIcon(bool selected) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, 1.4));
  if (selected) p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 2.5, 15, 10.5), 1.5, 1.5);
  p.drawLine(QPointF(9, 13), QPointF(9, 15.5));
  p.drawLine(QPointF(5.5, 15.5), QPointF(12.5, 15.5));
  return QIcon(pixmap);
}

// A permission missing from the map counts as granted: with just keyboard = false stored, keyboard
// gives false and restart gives true.
bool permitted(const models::FfiModel& model, const std::string& name) {
  const auto it = model.permissions.find(name);
  return it == model.permissions.end() || it->second;
}

}  // namespace

namespace remote_menu_entry {

// The action runs after this function has returned, so it captures the window's pointer and a copy
// of the session id. The window must outlive the menu. Without a shell the label stays
// untranslated; without a core the click does nothing.
void insertLock(QMenu& menu, WindowContext& window, const std::string& sessionId) {
  ShellContext* shell = window.shell();
  WindowContext* w = &window;
  menu.addAction(QString::fromStdString(shell ? translate(*shell, "Insert Lock") : "Insert Lock"), [w, sessionId] {
    if (CorvexaImpl* core = w->platformFFI().ffiBind()) {
      runDetached(core->sessionLockScreen(sessionId));
    }
  });
}

void insertCtrlAltDel(QMenu& menu, WindowContext& window, const std::string& sessionId) {
  ShellContext* shell = window.shell();
  WindowContext* w = &window;
  menu.addAction(QString::fromStdString(shell ? translate(*shell, "Insert Ctrl + Alt + Del") : "Insert Ctrl + Alt + Del"), [w, sessionId] {
    if (CorvexaImpl* core = w->platformFFI().ffiBind()) {
      runDetached(core->sessionCtrlAltDel(sessionId));
    }
  });
}

}  // namespace remote_menu_entry

// Walks the peer's displays and gives each one but the current its own tab. Nothing happens for a
// closed session, fewer than two displays, or when the session's own tab has already left the
// controller. Running it again adds just what is absent, because the keys are derived from the
// display index.
void addTendlineMonitorTabs(models::FFI& session, DesktopTabController& controller, std::optional<int> windowId) {
  const auto& model = session.ffiModel();
  const auto& peer = *model.peerInfo;
  const std::string own = session.id;
  if (session.closed() || !model.isTendline || !peer.isSupportMultiUiSession || !controller.find(own)) return;
  const auto displays = peer.displays.get();
  if (displays.size() < 2) return;
  CorvexaImpl* core = session.core();
  if (!core) return;
  // A negative current display is treated as 0: with three displays and -1 reported, tabs are made
  // for 1 and 2.
  const int current = peer.currentDisplay < 0 ? 0 : peer.currentDisplay;
  WindowContext& window = session.window();
  for (int i = 0; i < static_cast<int>(displays.size()); ++i) {
    if (i == current) continue;
    // The peer's key 123 becomes 123?tarnwick-monitor=1, and 123?a=b becomes
    // 123?a=b&tarnwick-monitor=1. Keys must differ per display, since tabs are found by key.
    const std::string key = own + (own.find('?') == std::string::npos ? "?" : "&") + "tarnwick-monitor=" + std::to_string(i);
    if (controller.find(key)) continue;
    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const std::vector<int32_t> shown{i};
    auto added = core->sessionAddExistedSync(own, sessionId, shown, false);
    // An empty string is the success answer; a non-empty one is an error text, and a missing value
    // carries its own error. Either failure skips this display and goes on with the next. The log
    // counts monitors from 1, so index 1 reads as monitor 2.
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
    // The peer's plain key is kept beside the tab's longer one, because active_display_session
    // matches tabs by it.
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
    tab.onClose = [p = QPointer<RemotePage>(page)] {
      if (p) p->releaseUnopenedSession();
    };
    tab.page = page;
    controller.add(std::move(tab), false);
  }
  controller.jumpToByKey(own, false);
}

// The handler is set before addTab so that a selection made while the tab is added reaches
// onSelected. Parameters without an id give a window with no tab; the first new_remote_desktop
// call then installs the handler.
ConnectionTabPage::ConnectionTabPage(WindowContext& window, const base::Json& params, QWidget* root)
    : SessionTabWindow(window, DesktopTabType::remoteScreen, params, root) {
  if (const auto id = base::optionalString(params, "id")) {
    firstPeer_ = *id;
    if (ShellContext* shell = window_.shell()) ConnectionTypeState::init(*shell, *id);
    controller_.onSelected = [this](const std::string& key) { onSelected(key); };
    addTab(params);
    updateTabCount();
  }
  restorePositionLater(WindowType::remoteDesktop);
}

// expire() is called at both levels: here, while this class's overrides can still be reached, and
// again in the base destructor, when a virtual call would no longer arrive here.
ConnectionTabPage::~ConnectionTabPage() {
  expire();
}

RemotePage* ConnectionTabPage::page(const std::string& key) const { return dynamic_cast<RemotePage*>(controller_.pageOf(key)); }

void ConnectionTabPage::onSelected(const std::string& key) {
  RemotePage* p = page(key);
  selected(key, p ? p->initializedFfi() : nullptr);
}

std::shared_ptr<models::FFI> ConnectionTabPage::sessionOf(const std::string& key) const {
  RemotePage* p = page(key);
  return p ? p->ffi() : nullptr;
}

std::string ConnectionTabPage::sessionIdOf(const std::string& key) const {
  RemotePage* p = page(key);
  return p ? p->sessionId() : std::string();
}

std::map<std::string, bool>& ConnectionTabPage::keptSessions(ShellContext& shell) { return remoteCloseSessionOnDispose(shell); }

QCoro::Task<SessionTabWindow::Answer> ConnectionTabPage::answerCall(std::string method, std::string argument) {
  co_return co_await handleCall(std::move(method), std::move(argument));
}

bool ConnectionTabPage::addTab(const base::Json& params) {
  const auto start = readTabStart(params);
  if (!start) return false;
  RemotePageParams page;
  static_cast<TabStart&>(page) = *start;
  page.switchUuid = base::optionalString(params, "switch_uuid");
  if (const auto it = params.find("tendline"); it != params.end() && it->is_boolean() && it->get<bool>()) page.tendline = true;
  const std::optional<int> windowId = windowId_;
  DesktopTabController* controller = &controller_;
  page.onTendlineMonitors = [controller, windowId](models::FFI& ffi) { addTendlineMonitorTabs(ffi, *controller, windowId); };
  page.toolbarState = std::make_shared<ToolbarState>(window_.platformFFI().ffiBind(), [this](const std::string& line) { window_.log(line); });
  // Copied before page is moved into the new RemotePage, because the label and the handlers still
  // need it.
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
  tab.onTabCloseButton = [this, key] {
    runDetached(closeWithAudit(key));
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

// The set is edited as a copy and written back just when the key was in it, so closing any other
// tab does not touch the shared value.
void ConnectionTabPage::forgetTab(const std::string& key) {
  auto relative = window_.stateGlobal().relativeMouseActive.get();
  if (relative.erase(key)) window_.stateGlobal().relativeMouseActive.set(relative);
}

// The answer takes one of three forms: a failure text, a value, or neither for a call that
// succeeded without a result. A method that sharedCall does not know also ends with an empty
// answer. Calls that may change the number of tabs go on to updateTabCount; the two that merely
// select a tab return before it.
QCoro::Task<ConnectionTabPage::Answer> ConnectionTabPage::handleCall(std::string method, std::string argument) {
  ShellContext* shell = window_.shell();
  const bool technician = shell && shell->appName() == "TarnwickTechnician";
  window_.log(method == "new_remote_desktop" && technician ? "[Remote Page] opening authorized Tarnwick session"
                                                           : "[Remote Page] window event received");
  Answer answer;
  if (method == "new_remote_desktop") {
    auto start = base::parseStrict(argument);
    if (!start || !start->is_object() || !base::optionalString(*start, "id")) {
      answer.failure = "the start arguments name no peer";
      co_return answer;
    }
    const std::string id = *base::optionalString(*start, "id");
    // Must come before addTab, so that the count passed on is the number of tabs before this
    // connection.
    placeForNewConnection(id, controller_.length(), intOfJson(*start, "display"), *start);
    if (shell) ConnectionTypeState::init(*shell, id);
    if (!controller_.onSelected) controller_.onSelected = [this](const std::string& key) { onSelected(key); };
    if (!addTab(*start)) {
      answer.failure = "the session id is not a UUID";
      co_return answer;
    }
  } else if (method == "active_display_session") {
    auto request = base::parseStrict(argument);
    bool found = false;
    if (request && request->is_object() && base::optionalString(*request, "id") && intOfJson(*request, "display")) {
      const std::string id = *base::optionalString(*request, "id");
      const int display = *intOfJson(*request, "display");
      for (const auto& tab : controller_.state().tabs) {
        RemotePage* p = page(tab.key);
        // Several tabs can belong to one peer: for id 123, both 123 and 123?tarnwick-monitor=1
        // pass, the second through its nativePeerId. The display then decides: an open session is
        // judged by the display it shows now, an unopened page by the one it was started with.
        if (!p || p->params().nativePeerId.value_or(p->id()) != id) continue;
        const bool shows = p->ffi() ? p->ffi()->ffiModel().peerInfo->currentDisplay == display : p->params().display == display;
        if (shows) {
          found = controller_.jumpToByKey(tab.key);
          break;
        }
      }
    }
    if (found) {
      runDetached(window_.windowManager().windowOnTop(windowId_));
    }
    answer.value = engine::EncodableValue(found);
    co_return answer;
  } else {
    const bool counts = method != "active_session";
    auto shared = co_await guarded(lifetime_.token(), sharedCall(method, std::move(argument)));
    if (shared) answer = std::move(*shared);
    if (!counts) co_return answer;
  }
  updateTabCount();
  co_return answer;
}

bool ConnectionTabPage::tabMenuAllowed(const std::string& key, bool mouse, int buttons) const {
  ShellContext* shell = window_.shell();
  if (!shell || !mouse || buttons != 2) return false;
  auto type = ConnectionTypeState::find(*shell, key);
  if (!type || !type->isValid()) return false;
  RemotePage* p = page(key);
  models::FFI* ffi = p ? p->initializedFfi() : nullptr;
  return ffi && ffi->ffiModel().peerInfo->received.get();
}

QMenu* ConnectionTabPage::tabMenuBuilder(const std::string& key, QWidget* parent) {
  // The strip opens the menu for a right click of the mouse.
  if (!tabMenuAllowed(key, true, 2)) return nullptr;
  // tabMenuAllowed has just established that shell, page and session exist, so they are used
  // untested from here on.
  RemotePage* p = page(key);
  ShellContext* shell = window_.shell();
  models::FFI* ffi = p->initializedFfi();
  auto& model = ffi->ffiModel();
  const std::string sessionId = ffi->sessionId();
  auto* menu = new QMenu(parent);
  menu->setObjectName("remote-tab-menu");
  // The label is chosen once, when the menu is built. The action holds the toolbar state weakly
  // and does nothing if that state is gone by the click.
  const bool hidden = p->toolbarState()->hide.get();
  std::weak_ptr<ToolbarState> toolbar = p->toolbarState();
  menu->addAction(QString::fromStdString(translate(*shell, hidden ? "Show Toolbar" : "Hide Toolbar")), [toolbar, sessionId] {
    if (auto t = toolbar.lock()) t->switchHide(sessionId);
  });
  addMoveTabEntry(*menu, key, sessionId, "RemoteDesktop");
  const std::string platform = model.peerInfo->platform;
  if (permitted(model, "restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS")) {
    WindowContext* w = &window_;
    LifetimePtr<models::FFI> weak = p->ffi();
    const std::string shownId = models::peerIdForDisplay(key);
    menu->addAction(QString::fromStdString(translate(*shell, "Restart remote device")), [w, weak, shownId, sessionId] {
      (void)w;
      auto session = weak.get();
      if (!session) return;
      runDetached(showRestartRemoteDevice(session->peerInfo(), shownId, sessionId, session->dialogManager()));
    });
  }
  // Sending keys needs the keyboard permission and a session that is not view-only. Ctrl + Alt +
  // Del further needs a Linux peer or one with sasEnabled, so a Windows peer without it gets
  // Insert Lock alone.
  if (permitted(model, "keyboard") && !model.viewOnly) {
    remote_menu_entry::insertLock(*menu, window_, sessionId);
    if (platform == "Linux" || model.peerInfo->sasEnabled) remote_menu_entry::insertCtrlAltDel(*menu, window_, sessionId);
  }
  addFingerprintAndCloseEntries(*menu, key);
  return menu;
}

}  // namespace tarnwick::app
