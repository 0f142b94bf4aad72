/*
 * Ties a native window to the engine that draws into it. The constructor creates the window,
 * starts the engine on it and then installs an event filter; each paint the filter sees is queued
 * and reaches the engine as a drawn frame, after the painting is over.
 */
#include "engine/view_controller.h"

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/gui/window.h"

namespace tarnwick::engine {
namespace {

// Reports a frame once the view has painted, on the loop's next turn.
class FrameWatcher final : public QObject {
 public:
  explicit FrameWatcher(std::function<void()> onFrame) : onFrame_(std::move(onFrame)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      QMetaObject::invokeMethod(this, [this] { onFrame_(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onFrame_;
};

}  // namespace

ViewController::ViewController(int width, int height, const Project& project) {
  platform::gui::CreateWindowParams params;
  params.frame = {0, 0, width, height};
  view_ = platform::gui::createWindow(params);
  engine_ = Engine::start(project, view_);
  if (auto* widget = platform::gui::widgetForWindow(view_)) {
    frameWatcher_ = std::make_unique<FrameWatcher>([this] {
      // The engine is null when it could not start, yet the view still paints.
      if (engine_) engine_->frameDrawn();
    });
    widget->installEventFilter(frameWatcher_.get());
  }
}

ViewController::~ViewController() {
  // The engine goes first, while its window still exists; the filter and the window follow.
  engine_.reset();
  if (auto* widget = platform::gui::widgetForWindow(view_)) widget->removeEventFilter(frameWatcher_.get());
  frameWatcher_.reset();
  platform::gui::destroyWindow(view_);
}

void ViewController::forceRedraw() {
  // Counts requests, including those for a hidden view that draws nothing.
  ++forcedRedraws_;
  auto* widget = platform::gui::widgetForWindow(view_);
  if (widget && widget->isVisible()) widget->repaint();
}

}  // namespace tarnwick::engine
