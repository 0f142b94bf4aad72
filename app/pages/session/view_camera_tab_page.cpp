/*
 * Turns requests for camera sessions into tabs, one page per peer, keyed by the peer id. The
 * constructor's parameters and the "new_view_camera" call both end in addTab, which builds the
 * page and hands it to the controller. Calls from other windows enter through answerCall, which
 * runs handleCall under the window's lifetime token; methods without a branch of their own go to
 * the shared handler. Page, session and menu lookups go back through the controller by key, so a
 * closed tab shows up as null.
 */
#include "app/pages/session/view_camera_tab_page.h"

#include <map>

#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/shared_state.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/pages/session/view_camera_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/screens.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

QIcon cameraIcon(bool selected) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, 1.4));
  // A new painter has no brush, so the unselected icon is an outline and the selected one is
  // filled.
  if (selected) p.setBrush(colour);
  p.drawRoundedRect(QRectF(1.5, 3.5, 15, 9.5), 1.5, 1.5);  // a desktop window
  p.drawLine(QPointF(6, 15.5), QPointF(12, 15.5));
  return QIcon(pixmap);
}

}  // namespace

ViewCameraTabPageState::ViewCameraTabPageState(WindowContext& window, const base::Json& params, QWidget* root)
    : SessionTabWindow(window, DesktopTabType::viewCamera, params, root) {
  // Set before the first addTab, because the new page calls this hook from its deferred start. A
  // key without a page still reports the selection, with a null session.
  controller_.onSelected = [this](const std::string& key) {
    ViewCameraPage* p = page(key);
    selected(key, p ? p->ffi().get() : nullptr);
  };
  if (const auto id = base::optionalString(params, "id")) {
    firstPeer_ = *id;
    if (ShellContext* shell = window_.shell()) ConnectionTypeState::init(*shell, *id);
    addTab(params);
    updateTabCount();
  }
  restorePositionLater(WindowType::viewCamera);
}

// Expires while this class's overrides are still in place; in the base destructor, virtual calls
// would no longer reach them.
ViewCameraTabPageState::~ViewCameraTabPageState() {
  expire();
}

// Null when the controller's page is not a camera page, so callers test the result before use.
ViewCameraPage* ViewCameraTabPageState::page(const std::string& peerId) const {
  return dynamic_cast<ViewCameraPage*>(controller_.pageOf(peerId));
}

std::shared_ptr<models::FFI> ViewCameraTabPageState::sessionOf(const std::string& key) const {
  ViewCameraPage* p = page(key);
  return p ? p->ffi() : nullptr;
}

// An empty string stands for a key without a page.
std::string ViewCameraTabPageState::sessionIdOf(const std::string& key) const {
  ViewCameraPage* p = page(key);
  return p ? p->sessionId() : std::string();
}

std::map<std::string, bool>& ViewCameraTabPageState::keptSessions(ShellContext& shell) { return closeSessionOnDispose(shell); }

// True means that the peer has a tab afterwards, whether new or already there; false means that
// the parameters gave no valid start.
bool ViewCameraTabPageState::addTab(const base::Json& params) {
  const auto start = readTabStart(params);
  if (!start) return false;
  ViewCameraPageParams page;
  // ViewCameraPageParams adds no fields to TabStart, so assigning the base part fills it
  // completely.
  static_cast<TabStart&>(page) = *start;
  // Copied now because page is moved into the constructor below, while the key is still needed for
  // the tab and its close handler.
  const std::string key = page.id;
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = cameraIcon(true);
  tab.unselectedIcon = cameraIcon(false);
  tab.closable = true;
  tab.onTabCloseButton = [this, key] { closeWithAudit(key); };
  // A second tab for a peer only selects the first: the new page is never made.
  if (controller_.find(key)) {
    controller_.jumpToByKey(key);
    return true;
  }
  // Building the page already starts its session, which is why the duplicate check has to come
  // first.
  tab.page = new ViewCameraPage(window_, &controller_, std::move(page));
  controller_.add(std::move(tab));
  return true;
}

// Both strings are taken by value so that they live in the coroutine frame across the co_await.
QCoro::Task<SessionTabWindow::Answer> ViewCameraTabPageState::answerCall(std::string method, std::string argument) {
  Answer answer;
  answer.value = co_await guarded(lifetime_.token(), handleCall(std::move(method), std::move(argument)));
  co_return answer;
}

QCoro::Task<std::optional<engine::EncodableValue>> ViewCameraTabPageState::handleCall(std::string method, std::string argument) {
  window_.log("[View Camera Page] window event received");
  std::optional<engine::EncodableValue> answer;
  if (method == "new_view_camera") {
    // Malformed JSON, a non-object or a missing id opens nothing; the call then ends with a
    // recount and no value.
    auto start = base::parseStrict(argument);
    if (start && start->is_object() && base::optionalString(*start, "id")) {
      const std::string id = *base::optionalString(*start, "id");
      // Placed before the tab is added, so the length passed is the count without it: 0 for the
      // window's first tab.
      placeForNewConnection(id, controller_.length(), intOfJson(*start, "display"), *start);
      if (ShellContext* shell = window_.shell()) ConnectionTypeState::init(*shell, id);
      addTab(*start);
    }
  } else if (method == "active_display_session") {
    auto request = base::parseStrict(argument);
    bool found = false;
    if (request && request->is_object() && base::optionalString(*request, "id") && intOfJson(*request, "display")) {
      const std::string id = *base::optionalString(*request, "id");
      ViewCameraPage* p = page(id);
      // The peer's page must already be showing the requested display. With the page on display 1
      // and a request for display 0, the answer is false and neither the tab nor the window is
      // brought forward.
      if (p && p->ffi()->ffiModel().peerInfo->currentDisplay == *intOfJson(*request, "display")) found = controller_.jumpToByKey(id);
    }
    if (found) {
      runDetached(window_.windowManager().windowOnTop(windowId_));
    }
    co_return engine::EncodableValue(found);
  } else {
    // These three only ask about the window, so they return without the recount that follows other
    // shared calls.
    const bool counts = method != "active_session" && method != "get_remote_list" && method != "get_session_id_list";
    auto shared = co_await guarded(lifetime_.token(), sharedCall(method, std::move(argument)));
    if (shared) answer = std::move(shared->value);
    if (!counts) co_return answer;
  }
  updateTabCount();
  co_return answer;
}

QMenu* ViewCameraTabPageState::tabMenuBuilder(const std::string& key, QWidget* parent) {
  ViewCameraPage* p = page(key);
  ShellContext* shell = window_.shell();
  // The menu waits for the peer's description.
  if (!p || !shell || !p->ffi()->ffiModel().peerInfo->received.get()) return nullptr;
  auto* menu = new QMenu(parent);
  menu->setObjectName("view-camera-tab-menu");
  // Read once while building, so the label shows the toolbar's state at the moment the menu opens.
  const bool hidden = p->toolbarState().hide.get();
  menu->addAction(QString::fromStdString(translate(*shell, hidden ? "Show Toolbar" : "Hide Toolbar")), [this, key] {
    // The page is looked up again by key, because the tab may have closed while the menu was open.
    if (ViewCameraPage* page = this->page(key)) page->toolbarState().switchHide(page->ffi()->core(), page->sessionId());
  });
  addMoveTabEntry(*menu, key, p->sessionId(), "ViewCamera");
  addFingerprintAndCloseEntries(*menu, key);
  return menu;
}

}  // namespace tarnwick::app
