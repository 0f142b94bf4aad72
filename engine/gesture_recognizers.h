#pragma once
// The engine's standard touch recognisers, which take part in the gesture contest of their
// surface: tap (the press is reported 100 ms after touch-down, or when the tap wins), double
// tap, long press (500 ms) and scale (focal point, span and pointer count of every finger
// down). Distances are logical pixels of the window.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QPointF>

#include "engine/gesture_arena.h"

class QTouchEvent;
class QWidget;
#include "engine/timers.h"

namespace tarnwick::engine {

inline constexpr double kTouchSlop = 18;
inline constexpr double kPanSlop = 2 * kTouchSlop;
inline constexpr double kScaleSlop = kTouchSlop;
inline constexpr double kDoubleTapSlop = 100;
inline constexpr double kDoubleTapTouchSlop = kTouchSlop;
inline constexpr std::chrono::milliseconds kPressTimeout{100};
inline constexpr std::chrono::milliseconds kLongPressTimeout{500};
inline constexpr std::chrono::milliseconds kDoubleTapTimeout{300};
inline constexpr std::chrono::milliseconds kDoubleTapMinTime{40};
inline constexpr int kPrimaryButton = 1;

// The time of the window timers' clock (a virtual one in tests).
std::chrono::milliseconds gestureClockNow();

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureBinding& binding) : binding_(binding) {}
  ~GestureRecognizer() override;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // A pointer went down on the surface: the recogniser tracks it when it is allowed.
  void addPointer(const TouchPointerEvent& down);
  virtual bool isPointerAllowed(const TouchPointerEvent& down) const;
  virtual void addAllowedPointer(const TouchPointerEvent& down) = 0;
  // Stops the recogniser's timers and leaves its arenas.
  virtual void dispose();

 protected:
  GestureBinding& binding() { return binding_; }
  EngineTimers& timers() { return timers_; }
  // Which kinds of pointer the recogniser takes; none: every kind.
  std::optional<std::set<PointerKind>> supportedDevices;

 private:
  GestureBinding& binding_;
  EngineTimers timers_;
};

// A recogniser that follows its pointers from down to up, entering each one's arena.
class OneSequenceGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~OneSequenceGestureRecognizer() override;
  void acceptGesture(int) override {}
  void rejectGesture(int) override {}
  void dispose() override;

 protected:
  virtual void handleEvent(const TouchPointerEvent& event) = 0;
  virtual void didStopTrackingLastPointer(int pointer) = 0;
  void startTrackingPointer(int pointer);
  void stopTrackingPointer(int pointer);
  void stopTrackingIfPointerNoLongerDown(const TouchPointerEvent& event);
  // Accepts or rejects every pointer the recogniser entered.
  virtual void resolve(GestureDisposition disposition);
  void resolvePointer(int pointer, GestureDisposition disposition);
  const std::set<int>& trackedPointers() const { return tracked_; }

 private:
  std::set<int> tracked_;
  std::map<int, std::shared_ptr<GestureArenaEntry>> entries_;
};

// Follows one primary pointer, with a deadline and slops before and after acceptance.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  enum class State { ready, possible, defunct };
  PrimaryPointerGestureRecognizer(GestureBinding& binding, std::optional<std::chrono::milliseconds> deadline,
                                  double preAcceptSlop = kTouchSlop, double postAcceptSlop = kTouchSlop);
  void addAllowedPointer(const TouchPointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;
  State state() const { return state_; }
  std::optional<int> primaryPointer() const { return primary_; }

 protected:
  void handleEvent(const TouchPointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;
  virtual void handlePrimaryPointer(const TouchPointerEvent& event) = 0;
  virtual void didExceedDeadline() {}
  void stopTimer();
  QPointF initialPosition() const { return initial_; }

 private:
  std::optional<std::chrono::milliseconds> deadline_;
  double preAcceptSlop_, postAcceptSlop_;
  State state_ = State::ready;
  std::optional<int> primary_;
  QPointF initial_;
  bool primaryAccepted_ = false;
  std::optional<EngineTimers::TimerId> timer_;
};

struct TapDownDetails {
  QPointF globalPosition;  // window coordinates
  QPointF localPosition;
  PointerKind kind = PointerKind::touch;
};
struct TapUpDetails {
  QPointF globalPosition;
  QPointF localPosition;
  PointerKind kind = PointerKind::touch;
};

class TapGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  explicit TapGestureRecognizer(GestureBinding& binding) : PrimaryPointerGestureRecognizer(binding, kPressTimeout) {}
  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  std::function<void()> onTapCancel;

  bool isPointerAllowed(const TouchPointerEvent& down) const override;
  void addAllowedPointer(const TouchPointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 protected:
  void handlePrimaryPointer(const TouchPointerEvent& event) override;
  void didExceedDeadline() override { checkDown(); }
  void resolve(GestureDisposition disposition) override;

 private:
  void checkDown();
  void checkUp();
  void checkCancel();
  void reset();
  std::optional<TouchPointerEvent> down_, up_;
  bool sentTapDown_ = false;
  bool wonArena_ = false;
};

class LongPressGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  explicit LongPressGestureRecognizer(GestureBinding& binding)
      : PrimaryPointerGestureRecognizer(binding, kLongPressTimeout) {}
  std::function<void(const TapDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const TapUpDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  std::function<void()> onLongPressCancel;

  bool isPointerAllowed(const TouchPointerEvent& down) const override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

 protected:
  void handlePrimaryPointer(const TouchPointerEvent& event) override;
  void didExceedDeadline() override;

 private:
  void reset();
  bool accepted_ = false;
  bool sentDown_ = false;
};

class DoubleTapGestureRecognizer final : public GestureRecognizer {
 public:
  explicit DoubleTapGestureRecognizer(GestureBinding& binding) : GestureRecognizer(binding) {}
  ~DoubleTapGestureRecognizer() override;
  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  std::function<void()> onDoubleTapCancel;

  bool isPointerAllowed(const TouchPointerEvent& down) const override;
  void addAllowedPointer(const TouchPointerEvent& down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override;

 private:
  struct Tracker {
    int pointer = 0;
    std::shared_ptr<GestureArenaEntry> entry;
    QPointF initialPosition;
    int buttons = 0;
    std::chrono::milliseconds downTime{0};
  };
  void trackTap(const TouchPointerEvent& down);
  void handleEvent(const TouchPointerEvent& event);
  void registerFirstTap(std::shared_ptr<Tracker> tracker);
  void registerSecondTap(std::shared_ptr<Tracker> tracker);
  void reject(std::shared_ptr<Tracker> tracker);
  void reset();
  void clearTrackers();
  void freezeTracker(const Tracker& tracker);
  void stopDoubleTapTimer();

  std::shared_ptr<Tracker> firstTap_;
  std::map<int, std::shared_ptr<Tracker>> trackers_;
  std::optional<EngineTimers::TimerId> doubleTapTimer_;
};

struct ScaleStartDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  int pointerCount = 0;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;
  int pointerCount = 0;
  PointerKind kind = PointerKind::touch;
};
struct ScaleEndDetails {
  QPointF velocity;  // logical pixels per second
  int pointerCount = 0;
};

// Every finger down on the surface as one gesture: its focal point (the mean position), its
// span (the mean distance to the focal point) and the scale since the start. A change in the
// number of fingers ends the running gesture and starts a new one from there.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  explicit ScaleGestureRecognizer(GestureBinding& binding) : OneSequenceGestureRecognizer(binding) {}
  std::function<void(const ScaleStartDetails&)> onStart;
  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;

  void addAllowedPointer(const TouchPointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return static_cast<int>(positions_.size()); }

 protected:
  void handleEvent(const TouchPointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;

 private:
  enum class State { ready, possible, accepted, started };
  void update();
  bool reconfigure(int pointer);
  void advanceStateMachine(bool shouldStartIfAccepted);
  void dispatchOnStart();

  State state_ = State::ready;
  std::map<int, QPointF> positions_;
  std::map<int, QPointF> localPositions_;
  std::vector<int> order_;
  QPointF initialFocal_, currentFocal_, lastFocal_, localFocal_;
  double initialSpan_ = 0, currentSpan_ = 0;
  PointerKind lastKind_ = PointerKind::touch;
  // The last movement, for the end's velocity.
  QPointF lastDelta_;
  std::chrono::milliseconds lastMoveTime_{0}, previousMoveTime_{0};
};

// Turns the touch points of one view into pointer events and runs the contest: every new
// pointer is offered to the recognisers, in their order, before it is routed; its arena
// closes after its down and is swept when it lifts or is cancelled.
class TouchGestureSurface {
 public:
  TouchGestureSurface() = default;
  GestureBinding& binding() { return binding_; }
  // The recognisers that are offered each new pointer, in order.
  std::function<std::vector<GestureRecognizer*>()> recognizers;
  // A touch event of the view (begin, update, end, cancel): true when it was taken.
  bool handleTouchEvent(QTouchEvent* event, QWidget* view);
  // One pointer event, as the touch events give them.
  void dispatch(const TouchPointerEvent& event);

 private:
  GestureBinding binding_;
  std::map<int, int> pointerIds_;  // the platform's point id to the surface's pointer
  std::map<int, QPointF> lastPositions_;
  int nextPointer_ = 1;
};

}  // namespace tarnwick::engine
