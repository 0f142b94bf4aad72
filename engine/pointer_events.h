#pragma once
// Pointer events as the engine hands them to the UI: the device kind, the position in the
// receiving view, the held buttons as bits (1 left, 2 right, 4 middle, 8 back, 16 forward),
// wheel scroll and trackpad pan and zoom, and a time stamp.
#include <cstdint>

#include <QPointF>

class QMouseEvent;
class QWheelEvent;
class QNativeGestureEvent;

namespace tarnwick::engine {

enum class PointerKind { mouse, touch, stylus, trackpad };

struct PointerSample {
  PointerKind kind = PointerKind::mouse;
  QPointF position;     // in the view that received the event
  int buttons = 0;
  QPointF scrollDelta;  // logical pixels, positive down and right
  QPointF panDelta;     // trackpad pan since the previous update
  double scale = 1.0;   // trackpad zoom of the gesture so far
  int64_t timestampMicros = 0;
};

int pointerButtonBits(Qt::MouseButtons buttons);
PointerSample pointerSampleOf(const QMouseEvent& event);
// A wheel notch scrolls 120 eighths of a degree; the sample gives it as 20 logical pixels.
PointerSample pointerSampleOf(const QWheelEvent& event);
// A touchpad pinch or swipe update; `scale` carries the gesture's zoom so far.
PointerSample pointerSampleOf(const QNativeGestureEvent& event, double scale);

}  // namespace tarnwick::engine
