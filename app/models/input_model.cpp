#include "app/models/input_model.h"

#include "app/models/ffi.h"

namespace tarnwick::app::models {

void InputModel::updateTrackpadSpeed() {
  auto parent = parent_.lock();
  if (!parent) return;
  std::weak_ptr<FFI> weak = parent;
  // The speed arrives later; a session gone by then keeps nothing.
  auto read = [](std::weak_ptr<FFI> weak, InputModel* self) -> QCoro::Task<void> {
    auto ffi = weak.lock();
    if (!ffi || !ffi->core()) co_return;
    auto speed = co_await ffi->core()->sessionGetTrackpadSpeed(ffi->sessionId());
    if (weak.expired()) co_return;
    int value = speed && *speed ? **speed : 100;
    if (value < 10 || value > 1000) value = 100;
    self->trackpadSpeed = value;
    self->trackpadSpeedInner = value / 100.0;
  };
  read(weak, this);
}

QCoro::Task<void> InputModel::updateKeyboardMode() { co_return; }
void InputModel::resetModifiers() {}
void InputModel::disposeRelativeMouseMode() { relativeMouseMode.set(false); }
void InputModel::disposeSideButtonTracking() {}
void InputModel::exitRelativeMouseModeWithKeyRelease() {}
QCoro::Task<void> InputModel::updatePointerLockCenter() { co_return; }

}  // namespace tarnwick::app::models
