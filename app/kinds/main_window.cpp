/*
 * Puts the home tab page into the root, or the notice when there is no shell, and routes the
 * window's messages to toasts.
 */
#include "app/kinds/main_window.h"

#include <string>
#include <QVBoxLayout>
#include <QWidget>

#include "app/shell/shell_context.h"
#include "app/shell/widgets/toast.h"
#include "app/pages/home/desktop_tab_page.h"
#include "app/kinds/root_layout.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

void buildMainWindow(WindowPages& window) {
  WindowContext& instance = window.instance();
  QVBoxLayout* layout = rootLayout(instance);
  if (!layout) return;
  if (!instance.shell()) {
    showCoreMissing(window);
    return;
  }
  layout->addWidget(window.adopt(new DesktopTabPage(instance, instance.host().rootWidget())));
  instance.shell()->setNavigatorRoot(instance.host().rootWidget());
  // The shell is looked up again for each message instead of being captured; a message that finds
  // none is dropped.
  instance.showMessage = [&instance](const std::string& message) {
    if (ShellContext* shell = instance.shell()) showToast(*shell, message);
  };
}

}  // namespace tarnwick::app
