#pragma once
// The session view's own touch recognisers, which take part in the engine's gesture contest
// beside its tap, double-tap, long-press and scale recognisers: one-, two- and three-finger
// gestures told apart by the number of fingers (with a 200 ms debounce when fingers come or
// go), a tap followed by a second touch that is held and moved, and a tap of two fingers.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/gesture_recognizers.h"

namespace tarnwick::app {

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
// "GestureState." followed by the name.
std::string gestureStateText(GestureState state);

inline constexpr std::chrono::milliseconds kGestureDebounce{200};
inline constexpr std::chrono::milliseconds kHoldTapMoveWindow{300};
inline constexpr std::chrono::milliseconds kTwoFingerTapWindow{300};
inline constexpr std::chrono::milliseconds kTapMinTime{40};

struct DragStartDetails {
  QPointF globalPosition;  // window coordinates
  QPointF localPosition;
  engine::PointerKind kind = engine::PointerKind::touch;
};
struct DragUpdateDetails {
  QPointF delta;
  QPointF globalPosition;
  QPointF localPosition;
};
struct DragEndDetails {
  QPointF velocity;
};

using GestureLog = std::function<void(const std::string&)>;

// The engine's scale recogniser, read as one-finger drags, two-finger pinches and
// three-finger vertical drags.
class CustomTouchGestureRecognizer final : public engine::ScaleGestureRecognizer {
 public:
  CustomTouchGestureRecognizer(engine::GestureBinding& binding, GestureLog log = {});
  ~CustomTouchGestureRecognizer() override;

  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const engine::ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const engine::ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const engine::ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

  GestureState gestureState() const { return state_; }
  void rejectGesture(int pointer) override;

 private:
  void _init();
  void onUpdateHandler(const engine::ScaleUpdateDetails& d);
  void onEndHandler(const engine::ScaleEndDetails& d);
  void startOneFinger(const engine::ScaleUpdateDetails& d);
  void startTwoFinger(const engine::ScaleUpdateDetails& d);
  void cancelStateTimer();
  void debug(const std::string& line) const;

  GestureLog log_;
  GestureState state_ = GestureState::none;
  std::optional<engine::EngineTimers::TimerId> stateTimer_;
  engine::EngineTimers ownTimers_;
};

// Follows one pointer for the hold-tap-move and two-finger-tap recognisers.
class TapTracker {
 public:
  TapTracker(const engine::TouchPointerEvent& down, std::shared_ptr<engine::GestureArenaEntry> entry);
  int pointer() const { return pointer_; }
  engine::GestureArenaEntry& entry() { return *entry_; }
  QPointF initialPosition() const { return initialPosition_; }
  bool isWithinGlobalTolerance(const engine::TouchPointerEvent& event, double tolerance) const;
  // 40 ms since the tracker was made.
  bool hasElapsedMinTime() const;
  bool hasSameButton(const engine::TouchPointerEvent& down) const { return down.buttons == initialButtons_; }
  void startTrackingPointer(engine::PointerRouter& router, const void* owner,
                            std::function<void(const engine::TouchPointerEvent&)> handler);
  void stopTrackingPointer(engine::PointerRouter& router, const void* owner);

 private:
  int pointer_;
  std::shared_ptr<engine::GestureArenaEntry> entry_;
  QPointF initialPosition_;
  int initialButtons_;
  std::chrono::milliseconds createdAt_;
  bool isTrackingPointer_ = false;
};

// A tap, then within 300 ms a second touch within 100 pixels that is held (300 ms) or moved:
// a drag of that second touch.
class HoldTapMoveGestureRecognizer final : public engine::GestureRecognizer {
 public:
  HoldTapMoveGestureRecognizer(engine::GestureBinding& binding, GestureLog log = {});
  ~HoldTapMoveGestureRecognizer() override;
  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;

  bool isPointerAllowed(const engine::TouchPointerEvent& down) const override;
  void addAllowedPointer(const engine::TouchPointerEvent& down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override;
  bool isDragging() const { return isDragging_; }

 private:
  void _trackTap(const engine::TouchPointerEvent& down);
  void _handleEvent(const engine::TouchPointerEvent& event);
  void _registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void _registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void _resolve();
  void _reject(std::shared_ptr<TapTracker> tracker);
  void _reset();
  void _clearTrackers();
  void _freezeTracker(TapTracker& tracker);
  void _startFirstTapUpTimer();
  void _stopFirstTapUpTimer();
  void _startSecondTapDownTimer();
  void _stopSecondTapDownTimer();

  GestureLog log_;
  bool isDragging_ = false;
  std::optional<engine::EngineTimers::TimerId> firstTapUpTimer_, secondTapDownTimer_;
  std::shared_ptr<TapTracker> firstTap_, secondTap_;
  std::optional<engine::TouchPointerEvent> lastDownEvent_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
  engine::EngineTimers ownTimers_;
};

// Two fingers that touch within 300 ms of the first, both lift before those 300 ms are over
// and do not move: decided 300 ms after the first touch.
class DoubleFinerTapGestureRecognizer final : public engine::GestureRecognizer {
 public:
  DoubleFinerTapGestureRecognizer(engine::GestureBinding& binding, GestureLog log = {});
  ~DoubleFinerTapGestureRecognizer() override;
  std::function<void(const engine::TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const engine::TapDownDetails&)> onDoubleFinerTap;

  bool isPointerAllowed(const engine::TouchPointerEvent& down) const override;
  void addAllowedPointer(const engine::TouchPointerEvent& down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override;

 private:
  void _trackTap(const engine::TouchPointerEvent& down);
  void _handleEvent(const engine::TouchPointerEvent& event);
  void _timeoutCheck();
  void _resolve();
  void _reject(std::shared_ptr<TapTracker> tracker);
  void _reset();

  GestureLog log_;
  std::optional<engine::EngineTimers::TimerId> firstTapDownTimer_;
  std::optional<engine::TouchPointerEvent> firstDownEvent_;
  bool isFirstTapDown_ = false;
  std::set<int> upPointers_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
  engine::EngineTimers ownTimers_;
};

}  // namespace tarnwick::app
