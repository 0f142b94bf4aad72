#pragma once
// Keys, mouse, touch and trackpad of a session, turned into the core's input calls.
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/common/reactive.h"

namespace tarnwick::app::models {

class FFI;

class InputModel {
 public:
  explicit InputModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  // The session's trackpad speed in percent (10..1000, 100 when unset).
  int trackpadSpeed = 100;
  double trackpadSpeedInner = 1.0;
  Reactive<bool> relativeMouseMode{false};

  // Re-reads the trackpad speed from the core.
  void updateTrackpadSpeed();
  QCoro::Task<void> updateKeyboardMode();
  void resetModifiers();
  void disposeRelativeMouseMode();
  void disposeSideButtonTracking();
  void exitRelativeMouseModeWithKeyRelease();
  QCoro::Task<void> updatePointerLockCenter();

 private:
  std::weak_ptr<FFI> parent_;
};

}  // namespace tarnwick::app::models
