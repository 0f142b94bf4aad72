#include "app/window_root.h"

#include <QWidget>

#include "app/app_root.h"
#include "app/common/ui_timers.h"
#include "app/desktop/pages/install_core.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

WindowRoot::WindowRoot(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment, DebugLog log)
    : instance_(std::make_unique<UiInstance>(host, std::move(environment), std::move(log))) {}

WindowRoot::~WindowRoot() {
  destroyPages();
  uiMap_.reset();
  appRoot_.reset();
  installCore_.reset();
  firstFrameWatcher_.reset();
  instance_.reset();
}

engine::UiHost& WindowRoot::host() { return instance_->host(); }

void WindowRoot::setFirstFrameWatcher(std::unique_ptr<QObject> watcher) { firstFrameWatcher_ = std::move(watcher); }
void WindowRoot::setAppRoot(std::unique_ptr<AppRoot> root) { appRoot_ = std::move(root); }
InstallCore& WindowRoot::setInstallCore(std::unique_ptr<InstallCore> core) {
  installCore_ = std::move(core);
  return *installCore_;
}
void WindowRoot::setUiMap(std::unique_ptr<UiTimer> map) { uiMap_ = std::move(map); }

void WindowRoot::destroyPages() {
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
