/*
 * Runs a window whose tabs each hold one PortForwardPage, keyed by peer id. The constructor hooks
 * the tab controller's selection and removal before it adds the first tab, then installs the
 * handlers for calls from other windows and queues the restoring of the window's position. Later
 * tabs arrive through the "new_port_forward" call and take the same path through addTab(). Closing
 * follows the tab list: the close button and "onDestroy" both clear the controller, and a removal
 * that leaves no tabs asks the window to close.
 */
#include "app/pages/session/port_forward_tab_page.h"

#include <map>

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/shell_context.h"
#include "app/pages/session/port_forward_page.h"
#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_calls.h"
#include "app/window/window_names.h"
#include "app/window/window_position.h"
#include "app/models/ffi.h"
#include "app/window/window_context.h"
#include "app/shell/encodable_helpers.h"

namespace tarnwick::app {

namespace {
using encodable_helpers::titleArguments;

// The arrow spans 2 to 16 across and 3 to 15 down in an 18 by 18 pixmap, which leaves room at the
// edges for half of the 2.2 stroke. Only the selected form is filled.
QIcon forwardIcon(bool selected) {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0x0071FF);
  p.setPen(QPen(colour, selected ? 2.2 : 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (selected) p.setBrush(colour);
  QPolygonF arrow({QPointF(2, 7), QPointF(10, 7), QPointF(10, 3), QPointF(16, 9), QPointF(10, 15), QPointF(10, 11),
                   QPointF(2, 11)});
  p.drawPolygon(arrow);
  return QIcon(pixmap);
}

}  // namespace

PortForwardTabPageState::PortForwardTabPageState(WindowContext& window, const base::Json& params, QWidget* root)
    : QObject(root), window_(window), controller_(window.makeTabController(DesktopTabType::portForward)) {
  if (const auto it = params.find("windowId"); it != params.end() && it->is_number_integer()) windowId_ = it->get<int>();
  isRDP_ = base::optionalBool(params, "isRDP").value_or(false);
  controller_.onSelected = [this](const std::string& key) {
    window_.callOwnWindow("setTitle", titleArguments(getWindowNameWithId(window_, key)));
  };
  controller_.onRemoved = [this](int, const std::string&) {
    if (controller_.length() == 0) window_.callOwnWindow("close");
  };
  // Without an id the window starts with no tab; addTab() also turns down an id that is present
  // but empty.
  if (base::optionalString(params, "id")) addTab(params, isRDP_);

  window_.setWindowCalls(windowCalls());
  // The window and the id are parameters, not captures: a coroutine copies its parameters into its
  // frame, while captures stay in the lambda object, which may be gone when it resumes.
  auto restore = [](WindowContext* w, std::optional<int> id) -> QCoro::Task<void> {
    co_await w->positions().restoreWindowPosition(WindowType::portForward, id);
  };
  QTimer::singleShot(0, this, [this, restore] { restore(&window_, windowId_); });
}

PortForwardTabPageState::~PortForwardTabPageState() = default;

PortForwardPage* PortForwardTabPageState::page(const std::string& peerId) const {
  return dynamic_cast<PortForwardPage*>(controller_.pageOf(peerId));
}

void PortForwardTabPageState::addTab(const base::Json& params, bool isRDP) {
  PortForwardPageParams page;
  page.id = base::optionalString(params, "id").value_or("");
  if (page.id.empty()) return;
  page.isRDP = isRDP;
  page.password = base::optionalString(params, "password");
  page.isSharedPassword = base::optionalBool(params, "isSharedPassword");
  page.forceRelay = base::optionalBool(params, "forceRelay");
  page.connToken = base::optionalString(params, "connToken");
  TabInfo tab;
  tab.key = page.id;
  tab.label = page.id;
  tab.selectedIcon = forwardIcon(true);
  tab.unselectedIcon = forwardIcon(false);
  tab.closable = true;
  // The key and label above copy the id first, because this move empties page.
  tab.page = new PortForwardPage(window_, controller_, std::move(page));
  controller_.add(std::move(tab));
}

WindowContext::WindowCalls PortForwardTabPageState::windowCalls() {
  // Every call is answered with nothing once it ran.
  auto then = [this](std::function<void(const std::string& argument)> run) -> WindowContext::WindowCall {
    return [this, run](const engine::EncodableValue& value, int, std::unique_ptr<engine::MethodResult> result) {
      window_.log("[Port Forward] window event received");
      run(app::textOf(value));
      result->success();
    };
  };
  WindowContext::WindowCalls calls;
  calls.byMethod["new_port_forward"] = then([this](const std::string& argument) {
    // The window is raised whatever the argument holds, so a malformed request or one for a peer
    // already shown still brings it forward.
    auto start = base::parseStrict(argument);
    runDetached(window_.windowManager().windowOnTop(windowId_));
    if (!start || !start->is_object()) return;
    const auto id = base::optionalString(*start, "id");
    if (!id) return;
    // An existing tab stays as it is: the password, relay and RDP choices of the new request are
    // not applied to it.
    if (controller_.find(*id)) {
      window_.log("port forward " + models::peerIdForDisplay(*id) + " exists");
      return;
    }
    // The mode comes from this request and not from isRDP_, so one window can hold both tunnel and
    // RDP tabs.
    addTab(*start, base::optionalBool(*start, "isRDP").value_or(false));
  });
  calls.byMethod["onDestroy"] = then([this](const std::string&) { controller_.clear(); });
  calls.byMethod["rebuild"] = then([this](const std::string&) {
    if (ShellContext* shell = window_.shell()) reloadCurrentWindow(*shell);
  });
  // Any other method is logged and answered with an empty success.
  calls.otherwise = [nothing = then([](const std::string&) {})](const std::string&, const engine::EncodableValue& value, int from,
                                                               std::unique_ptr<engine::MethodResult> result) {
    nothing(value, from, std::move(result));
  };
  return calls;
}

void PortForwardTabPageState::handleWindowCloseButton() { controller_.clear(); }

}  // namespace tarnwick::app
