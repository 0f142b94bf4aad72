/*
 * Shapes the window through calls to itself, puts the install page into its root, and asks for
 * show and focus last, when size and content are in place.
 */
#include "app/kinds/install_window.h"

#include <cstdint>
#include <QVBoxLayout>

#include "app/kinds/root_layout.h"
#include "app/shell/shell_context.h"
#include "app/pages/install/install_page.h"
#include "app/window/window_context.h"
#include "app/window/window_pages.h"
#include "engine/encodable_value.h"

namespace tarnwick::app {

void buildInstallWindow(WindowPages& window, InstallCore& core) {
  WindowContext& instance = window.instance();
  QWidget* root = instance.host().rootWidget();
  ShellContext* shell = instance.shell();
  // Without a root or a shell it leaves before the first call, so the window is neither sized nor
  // shown here. Past this test rootLayout cannot return null.
  if (!root || !shell) return;
  QVBoxLayout* layout = rootLayout(instance);
  // The frame sets 800 by 600 at 0,0; the position is only a start, since center follows.
  instance.callOwnWindow("setFrame", {{engine::EncodableValue("left"), engine::EncodableValue(int64_t(0))},
                                      {engine::EncodableValue("top"), engine::EncodableValue(int64_t(0))},
                                      {engine::EncodableValue("width"), engine::EncodableValue(int64_t(800))},
                                      {engine::EncodableValue("height"), engine::EncodableValue(int64_t(600))}});
  instance.callOwnWindow("center");
  instance.callOwnWindow("setTitleBarVisible", {{engine::EncodableValue("visible"), engine::EncodableValue(false)}});
  layout->addWidget(window.adopt(new InstallPage(instance, core, root)));
  shell->setNavigatorRoot(root);
  instance.callOwnWindow("show");
  instance.callOwnWindow("focus");
}

}  // namespace tarnwick::app
