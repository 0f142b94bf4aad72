#pragma once
// A view of the given size with the engine that draws into it.
#include <memory>

#include "engine/engine_instance.h"
#include "engine/project.h"

class QObject;

namespace tarnwick::engine {

class ViewController {
 public:
  // The view always exists; the engine is none when it could not start.
  ViewController(int width, int height, const Project& project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  static ViewController* fromRef(UiEngineViewControllerRef ref) { return reinterpret_cast<ViewController*>(ref); }
  UiEngineViewControllerRef ref() { return reinterpret_cast<UiEngineViewControllerRef>(this); }

  Engine* engine() { return engine_.get(); }
  platform::gui::WindowHandle viewWindow() const { return view_; }
  // Only a visible view draws; each drawn frame is reported to the engine.
  void forceRedraw();
  int forcedRedrawsForTesting() const { return forcedRedraws_; }

 private:
  platform::gui::WindowHandle view_;
  std::unique_ptr<QObject> frameWatcher_;
  std::unique_ptr<Engine> engine_;
  int forcedRedraws_ = 0;
};

}  // namespace tarnwick::engine
