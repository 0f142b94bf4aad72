/*
 * Translates Qt pointer positions and native touchpad gestures into the input model's events. Each
 * gesture step is first sampled by the engine, then turned into a pointer event with both window
 * and widget coordinates, and passed on as a start, update or end.
 */
#include "app/frame/pointer_to_session.h"

#include <chrono>

#include <QNativeGestureEvent>
#include <QWidget>

namespace tarnwick::app {

namespace {

models::PointerDevice deviceOf(engine::PointerKind kind) {
  switch (kind) {
    case engine::PointerKind::touch: return models::PointerDevice::touch;
    case engine::PointerKind::stylus: return models::PointerDevice::stylus;
    case engine::PointerKind::trackpad: return models::PointerDevice::trackpad;
    case engine::PointerKind::mouse: break;
  }
  return models::PointerDevice::mouse;
}

}  // namespace

models::PointerEvent pointerEventIn(const QWidget& widget, const QPointF& local, engine::PointerKind kind, int buttons,
                                    int64_t micros) {
  models::PointerEvent e;
  e.device = deviceOf(kind);
  const QWidget* root = widget.window();
  // Only the widget's origin is mapped, in whole pixels, and the fraction of the local position is
  // kept: with the origin at (40, 60), local (5.5, 10) becomes (45.5, 70).
  const QPoint offset = root ? widget.mapTo(root, QPoint(0, 0)) : QPoint();
  e.position = {local.x() + offset.x(), local.y() + offset.y()};
  e.localPosition = {local.x(), local.y()};
  e.buttons = buttons;
  e.timestamp = std::chrono::microseconds(micros);
  return e;
}

bool forwardNativeGesture(const QWidget& widget, const QNativeGestureEvent& gesture, models::InputModel& input,
                          double& pinchScale) {
  auto pointerOf = [&widget](const engine::PointerSample& s) { return pointerEventIn(widget, s.position, s.kind, 0, s.timestampMicros); };
  switch (gesture.gestureType()) {
    case Qt::BeginNativeGesture:
      // The caller keeps this value between events, so each gesture must start again from 1.
      pinchScale = 1.0;
      input.onPointerPanZoomStart(pointerOf(engine::pointerSampleOf(gesture, pinchScale)));
      return true;
    case Qt::ZoomNativeGesture:
    case Qt::PanNativeGesture: {
      // Qt reports each zoom step as a relative change, so steps multiply: two of 0.1 give 1.1 and
      // then 1.21. A pan leaves the scale as it is.
      if (gesture.gestureType() == Qt::ZoomNativeGesture) pinchScale *= 1.0 + gesture.value();
      const auto s = engine::pointerSampleOf(gesture, pinchScale);
      auto e = pointerOf(s);
      e.panDelta = {s.panDelta.x(), s.panDelta.y()};
      e.scale = s.scale;
      input.onPointerPanZoomUpdate(e);
      return true;
    }
    case Qt::EndNativeGesture:
      input.onPointerPanZoomEnd(pointerOf(engine::pointerSampleOf(gesture, pinchScale)));
      return true;
    // Nothing was passed on, so the caller still has the event to handle.
    default: return false;
  }
}

}  // namespace tarnwick::app
