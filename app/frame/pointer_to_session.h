#pragma once
// How a session's picture hands the platform's pointer to the session's input model: the
// pointer event of a position within the picture, and a touchpad's pinch and pan gesture.
#include <cstdint>

#include <QPointF>

#include "app/models/input_model.h"
#include "engine/pointer_events.h"

class QNativeGestureEvent;
class QWidget;

namespace tarnwick::app {

// The pointer event of a sample at `local` within `widget`, with its position in the window too.
models::PointerEvent pointerEventIn(const QWidget& widget, const QPointF& local, engine::PointerKind kind, int buttons,
                                    int64_t micros);

// Hands a native pinch or pan gesture over `widget` to `input` as a pan-zoom start, update or
// end; `pinchScale` carries the pinch's scale across the gesture. False for any other gesture.
bool forwardNativeGesture(const QWidget& widget, const QNativeGestureEvent& gesture, models::InputModel& input,
                          double& pinchScale);

}  // namespace tarnwick::app
