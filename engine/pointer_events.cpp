/*
 * Converts Qt mouse, wheel and native gesture events into the one PointerSample form that the
 * engine passes on. Each overload fills only the fields its event has and leaves the others at
 * their defaults. No state is kept between events, so a gesture's running zoom has to come from
 * the caller.
 */
#include "engine/pointer_events.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace tarnwick::engine {

namespace {

// The cast relies on callers passing only events that come from pointing devices. A missing device
// or an unlisted type counts as a mouse.
PointerKind kindOf(const QInputEvent& event) {
  const QPointingDevice* device = static_cast<const QPointingDevice*>(event.device());
  if (!device) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: return PointerKind::stylus;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    default: return PointerKind::mouse;
  }
}

}  // namespace

// Held buttons add up, so left and middle together give 1 + 4 = 5. Buttons outside these five add
// nothing.
int pointerButtonBits(Qt::MouseButtons buttons) {
  int bits = 0;
  if (buttons & Qt::LeftButton) bits |= 1;
  if (buttons & Qt::RightButton) bits |= 2;
  if (buttons & Qt::MiddleButton) bits |= 4;
  if (buttons & Qt::BackButton) bits |= 8;
  if (buttons & Qt::ForwardButton) bits |= 16;
  return bits;
}

PointerSample pointerSampleOf(const QMouseEvent& event) {
  PointerSample s;
  s.kind = event.pointerType() == QPointingDevice::PointerType::Finger ? PointerKind::touch : kindOf(event);
  if (s.kind == PointerKind::trackpad) s.kind = PointerKind::mouse;  // a touchpad's clicks move a mouse pointer
  s.position = event.position();
  s.buttons = pointerButtonBits(event.buttons());
  // Qt gives milliseconds and the sample holds microseconds, so 5 becomes 5000.
  s.timestampMicros = static_cast<int64_t>(event.timestamp()) * 1000;
  return s;
}

PointerSample pointerSampleOf(const QWheelEvent& event) {
  PointerSample s;
  s.kind = PointerKind::mouse;
  s.position = event.position();
  s.buttons = pointerButtonBits(event.buttons());
  const QPoint pixels = event.pixelDelta();
  const QPoint angle = event.angleDelta();
  // Exact pixel deltas win when the device reports them; otherwise the angle is scaled.
  const QPointF delta = !pixels.isNull() ? QPointF(pixels) : QPointF(angle) / 6.0;
  // Qt's positive y means scrolling up, while the sample counts down as positive: an angle of 120
  // becomes 20 and then -20.
  s.scrollDelta = -delta;
  s.timestampMicros = static_cast<int64_t>(event.timestamp()) * 1000;
  return s;
}

PointerSample pointerSampleOf(const QNativeGestureEvent& event, double scale) {
  PointerSample s;
  s.kind = PointerKind::trackpad;
  s.position = event.position();
  // The pan covers this event alone, unlike the zoom, which is cumulative.
  s.panDelta = event.delta();
  s.scale = scale;
  s.timestampMicros = static_cast<int64_t>(event.timestamp()) * 1000;
  return s;
}

}  // namespace tarnwick::engine
