#pragma once
// The runner's window: hosts the UI engine's view for the UI project, registers the
// plugins, serves the host channel and makes sure the first frame gets drawn.
#include <chrono>
#include <memory>

#include "engine/c_binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/ui_engine.h"
#include "runner/ui_project.h"
#include "runner/win32_window.h"

namespace tarnwick::runner {

inline constexpr uint64_t kFirstFrameTimerId = 64277;
inline constexpr std::chrono::milliseconds kFirstFrameTimerPeriod{200};
// Ticks without a frame after which the runner stops trying.
inline constexpr uint32_t kFirstFrameGiveUpTicks = 25;

class EngineWindow final : public Win32Window {
 public:
  explicit EngineWindow(const UiProject& project);
  ~EngineWindow() override;

  UiEngineViewControllerRef viewControllerForTesting() const { return controller_.get(); }
  uint32_t firstFrameTicksForTesting() const { return ticks_; }
  bool firstFrameRenderedForTesting() const { return firstFrameRendered_; }
  int nudgesForTesting() const { return nudges_; }

 protected:
  intptr_t HandleMessage(platform::gui::WindowHandle window, const platform::gui::Message& message) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  struct ControllerDeleter {
    void operator()(UiEngineViewControllerState* controller) const { UiEngineViewControllerDestroy(controller); }
  };

  static void MarkFirstFrameRendered(void* self);
  void FirstFrameTick();
  void NudgeView(platform::gui::WindowHandle view);
  void StartFirstFrameTimer();
  void StopFirstFrameTimer();
  void DestroyController();

  UiProject project_;
  std::unique_ptr<UiEngineViewControllerState, ControllerDeleter> controller_;
  std::unique_ptr<engine::CBinaryMessenger> messenger_;
  std::unique_ptr<engine::MethodChannel> hostChannel_;
  bool firstFrameRendered_ = false;
  uint32_t ticks_ = 0;
  int nudges_ = 0;
};

}  // namespace tarnwick::runner
