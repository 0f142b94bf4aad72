/*
 * Gives the window builders one shared column in the root view, and a label for a window without
 * its core.
 */
#include "app/kinds/root_layout.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/window/window_context.h"
#include "app/window/window_pages.h"

namespace tarnwick::app {

QVBoxLayout* rootLayout(WindowContext& instance) {
  QWidget* root = instance.host().rootWidget();
  if (!root) return nullptr;
  auto* layout = qobject_cast<QVBoxLayout*>(root->layout());
  if (!layout) {
    // Built with root as parent, the layout becomes root's own, so the next call finds it above
    // and adds to the same column.
    layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  return layout;
}

void showCoreMissing(WindowPages& window) {
  if (QVBoxLayout* layout = rootLayout(window.instance()))
    layout->addWidget(
        window.adopt(new QLabel("The core of the viewer could not be opened.", window.instance().host().rootWidget())));
}

}  // namespace tarnwick::app
