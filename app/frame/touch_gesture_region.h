#pragma once
// Touch over a session's remote image, turned into mouse actions on the peer: a tap is a
// left click where the finger lifts, a long press or a two-finger tap a right click, a double
// tap a double click, a one-finger drag a left-button drag, a pinch a zoom message and a
// three-finger vertical drag a wheel step. Mouse input passes through to the pointer region
// inside untouched.
#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/frame/gestures.h"
#include "app/models/canvas_model.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

namespace models {
class FFI;
}

class RawTouchGestureDetectorRegion final : public QWidget {
 public:
  // `child` (the raw pointer region) fills the region; `isCamera` on the camera-view page.
  RawTouchGestureDetectorRegion(QWidget* child, LifetimePtr<models::FFI> ffi, bool isCamera, QWidget* parent = nullptr);
  ~RawTouchGestureDetectorRegion() override;

  QWidget* child() const { return child_; }
  bool isCamera() const { return isCamera_; }
  engine::TouchGestureSurface& surface() { return surface_; }
  CustomTouchGestureRecognizer& customRecognizer() { return *custom_; }
  HoldTapMoveGestureRecognizer& holdTapMoveRecognizer() { return *holdTapMove_; }
  DoubleFinerTapGestureRecognizer& doubleFinerTapRecognizer() { return *doubleFinger_; }

  // The handlers, as the recognisers call them.
  void onTapDown(const engine::TapDownDetails& d);
  QCoro::Task<void> onTapUp(engine::TapUpDetails d);
  void onTap() {}
  QCoro::Task<void> onDoubleTapDown(engine::TapDownDetails d);
  QCoro::Task<void> onDoubleTap();
  QCoro::Task<void> onLongPressDown(engine::TapDownDetails d);
  QCoro::Task<void> onLongPress();
  QCoro::Task<void> onLongPressUp();
  QCoro::Task<void> onLongPressMoveUpdate(engine::TapUpDetails d);
  void onDoubleFinerTapDown(const engine::TapDownDetails& d);
  QCoro::Task<void> onDoubleFinerTap(engine::TapDownDetails d);
  void onHoldDragStart(const DragStartDetails& d);
  void onHoldDragUpdate(const DragUpdateDetails&) {}
  void onHoldDragEnd(const DragEndDetails&) {}
  QCoro::Task<void> onOneFingerPanStart(DragStartDetails d);
  QCoro::Task<void> onOneFingerPanUpdate(DragUpdateDetails d);
  QCoro::Task<void> onOneFingerPanEnd(DragEndDetails d);
  void onOneFingerPanCancel() { panStarted_ = false; }
  void onTwoFingerScaleStart(const engine::ScaleStartDetails&);
  QCoro::Task<void> onTwoFingerScaleUpdate(engine::ScaleUpdateDetails d);
  QCoro::Task<void> onTwoFingerScaleEnd(engine::ScaleEndDetails d);
  QCoro::Task<void> onThreeFingerVerticalDragUpdate(DragUpdateDetails d);

  bool panStarted() const { return panStarted_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool isTouch() const;
  bool isAndroidPeer() const;
  void record(engine::PointerKind kind) { lastDeviceKind_ = kind; }
  QCoro::Task<void> sendScale(int value);

  QWidget* child_;
  LifetimePtr<models::FFI> ffi_;
  bool isCamera_;
  engine::TouchGestureSurface surface_;
  std::unique_ptr<engine::TapGestureRecognizer> tap_;
  std::unique_ptr<engine::DoubleTapGestureRecognizer> doubleTap_;
  std::unique_ptr<engine::LongPressGestureRecognizer> longPress_;
  std::unique_ptr<HoldTapMoveGestureRecognizer> holdTapMove_;
  std::unique_ptr<DoubleFinerTapGestureRecognizer> doubleFinger_;
  std::unique_ptr<CustomTouchGestureRecognizer> custom_;

  models::Vec2 longPressPosition_;
  std::chrono::milliseconds longPressDownTime_{0};
  double threeFingerScrollSum_ = 0;
  double lastTouchScale_ = 1;
  std::optional<engine::TapDownDetails> lastTapDownDetails_;
  std::optional<engine::PointerKind> lastDeviceKind_;
  models::Vec2 lastTapDownPosition_;
  bool panStarted_ = false;
  models::Vec2 twoFingerTapPosition_;
  std::optional<QPointF> tapDownGlobalPosition_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
