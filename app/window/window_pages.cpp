#include "app/window/window_pages.h"

#include <QWidget>

#include "app/window/window_context.h"

namespace tarnwick::app {

WindowPages::WindowPages(std::unique_ptr<WindowContext> instance) : instance_(std::move(instance)) {}

WindowPages::~WindowPages() {
  destroyPages();
  instance_.reset();
}

void WindowPages::destroyPages() {
  while (!pages_.empty()) {
    QPointer<QObject> page = pages_.back();
    pages_.pop_back();
    delete page.data();
  }
  // Whatever else was put on the window's view (its layout, a notice, an overlay) goes too,
  // the newest first, before the context it may have been built with.
  if (QWidget* view = instance_->host().rootWidget()) {
    const QObjectList children = view->children();
    std::vector<QPointer<QObject>> rest(children.begin(), children.end());
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) delete it->data();
  }
}

}  // namespace tarnwick::app
