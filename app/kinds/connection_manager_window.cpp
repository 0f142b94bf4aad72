/*
 * Fills the root with the server page and decides whether the window starts hidden. The page and
 * navigator are set up at once; visibility waits for the core's reply in a detached coroutine,
 * which stores the result in the shared server model and then shows or hides the window and makes
 * it not resizable. Without a shell the window shows a plain notice instead.
 */
#include "app/kinds/connection_manager_window.h"

#include <memory>
#include <string>
#include <utility>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/pages/server/server_page.h"
#include "app/window/cm_window.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "app/native/corvexa_impl.h"
#include "app/native/lifetime.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {

namespace {

// (GCC takes the braced map for uninitialised in this file's batch: the map is made first.)
void makeNotResizable(WindowContext& instance) {
  engine::EncodableMap arguments;
  arguments.emplace(engine::EncodableValue("resizable"), engine::EncodableValue(false));
  instance.callOwnWindow("setResizable", std::move(arguments));
}

}  // namespace

void buildConnectionManagerWindow(WindowPages& owner) {
  WindowContext& instance = owner.instance();
  ShellContext* shell = instance.shell();
  QWidget* root = instance.host().rootWidget();
  QVBoxLayout* layout = rootLayout(instance);
  if (!layout) return;
  if (!shell) {
    layout->addWidget(owner.adopt(new QLabel("The core of the viewer could not be opened.", root)));
    instance.callOwnWindow("show");
    return;
  }
  auto* found = dynamic_cast<models::FFI*>(&shell->globalFFI());
  if (!found) return;
  std::shared_ptr<models::FFI> global = found->shared_from_this();
  CmWindow* window = installCmWindow(instance);
  layout->addWidget(owner.adopt(new DesktopServerPage(instance, global, root)));
  shell->setNavigatorRoot(root);
  // Nothing is captured: the closure is a temporary that ends with this statement, while
  // parameters are kept in the coroutine's own frame. The shared pointer held there keeps the
  // global aggregate alive across the wait.
  runDetached([](WindowContext& instance, std::shared_ptr<models::FFI> global, CmWindow* window) -> QCoro::Task<void> {
    LifetimeToken alive = instance.aliveToken();
    CorvexaImpl* core = instance.platformFFI().ffiBind();
    bool hidden = false;
    if (core) {
      const std::string name = "hide_cm";
      auto hide = co_await guarded(alive, core->cmGetConfig(name));
      // Anything but the exact text "true", an empty answer included, leaves the window shown.
      hidden = hide && *hide == "true";
    }
    global->serverModel().hideCm = hidden;
    if (window) {
      if (global->serverModel().hideCm) window->hide(/*startUp=*/true);
      else window->show(/*startUp=*/true);
    }
    makeNotResizable(instance);
  }(instance, global, window));
}

}  // namespace tarnwick::app
