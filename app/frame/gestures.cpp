/*
 * Turns raw touches into session gestures with three recognisers. The first renames the scale
 * recogniser's updates by finger count and delays the step down to fewer fingers with a timer. The
 * other two make a TapTracker for each touch, which pairs the pointer's arena entry with its route
 * in the pointer router, and decide by timers and movement whether to accept or reject those
 * entries. Resolving an entry can lead back into rejectGesture, so trackers are taken out of the
 * members before they are rejected. Timer callbacks and routes capture the recogniser, so both
 * must be gone before it is.
 */
#include "app/frame/gestures.h"

#include <cmath>

namespace tarnwick::app {

using engine::GestureDisposition;
using engine::TouchPointerEvent;

std::string gestureStateText(GestureState state) {
  switch (state) {
    case GestureState::oneFingerPan:
      return "GestureState.oneFingerPan";
    case GestureState::twoFingerScale:
      return "GestureState.twoFingerScale";
    case GestureState::threeFingerVerticalDrag:
      return "GestureState.threeFingerVerticalDrag";
    // Leaves the switch for the shared return below; with no default label, a compiler can warn
    // when a new state is not handled.
    case GestureState::none:
      break;
  }
  return "GestureState.none";
}

// ---- one, two and three fingers ----

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(engine::GestureBinding& binding, GestureLog log)
    : engine::ScaleGestureRecognizer(binding), log_(std::move(log)) {
  _init();
}

// The pending callback captures this, so it must not outlive the object.
CustomTouchGestureRecognizer::~CustomTouchGestureRecognizer() { cancelStateTimer(); }

void CustomTouchGestureRecognizer::_init() {
  debug("CustomTouchGestureRecognizer init");
  // The base class's onUpdate and onEnd are taken here. Setting them from outside would cut off
  // the finger-count callbacks.
  onUpdate = [this](const engine::ScaleUpdateDetails& d) { onUpdateHandler(d); };
  onEnd = [this](const engine::ScaleEndDetails& d) { onEndHandler(d); };
}

void CustomTouchGestureRecognizer::debug(const std::string& line) const {
  if (log_) log_(line);
}

void CustomTouchGestureRecognizer::cancelStateTimer() {
  if (stateTimer_) ownTimers_.cancel(*stateTimer_);
  stateTimer_.reset();
}

void CustomTouchGestureRecognizer::onUpdateHandler(const engine::ScaleUpdateDetails& d) {
  // Every update cancels the pending change, so a delayed start needs 200 ms without updates. If
  // two fingers become one at 0 ms and another update comes at 150 ms, the wait starts again and
  // ends at 350 ms. This also cancels the return to none set by onEndHandler, which is how a quick
  // new touch goes on in the old state.
  cancelStateTimer();
  switch (d.pointerCount) {
    case 1:
      if (state_ != GestureState::oneFingerPan) startOneFinger(d);
      break;
    case 2:
      if (state_ != GestureState::twoFingerScale) startTwoFinger(d);
      break;
    case 3:
      // Three fingers take over at once from any state, and there is no start callback for them.
      if (state_ != GestureState::threeFingerVerticalDrag) {
        state_ = GestureState::threeFingerVerticalDrag;
        debug("start threeFingerScale");
      }
      break;
    // Other counts keep the current state, so a fourth finger added to a three-finger drag goes on
    // as that drag.
    default:
      break;
  }
  const DragUpdateDetails drag{d.focalPointDelta, d.focalPoint, d.localFocalPoint};
  // The choice follows state_, not the finger count. After an immediate start the same update is
  // delivered too, and during a debounce a single finger still feeds onTwoFingerScaleUpdate.
  switch (state_) {
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag);
      break;
    case GestureState::none:
      break;
  }
}

void CustomTouchGestureRecognizer::startOneFinger(const engine::ScaleUpdateDetails& d) {
  const DragStartDetails start{d.focalPoint, d.localFocalPoint, d.kind};
  if (state_ == GestureState::none) {
    state_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(start);
    debug("start oneFingerPan");
    return;
  }
  // From two or three fingers the remaining finger starts a drag only once it has been
  // still for a while: until then its updates stay with the earlier gesture.
  stateTimer_ = ownTimers_.startOneShot(kGestureDebounce, [this, start] {
    // The timer has fired, so its id is dropped before anything can try to cancel it.
    stateTimer_.reset();
    state_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(start);
    debug("debounce start oneFingerPan");
  });
}

void CustomTouchGestureRecognizer::startTwoFinger(const engine::ScaleUpdateDetails& d) {
  const engine::ScaleStartDetails start{d.focalPoint, d.localFocalPoint, d.pointerCount};
  // Only a step down from three fingers waits. From none or from one finger the scale starts at
  // once, and a pan left this way gets no onOneFingerPanEnd.
  if (state_ == GestureState::threeFingerVerticalDrag) {
    stateTimer_ = ownTimers_.startOneShot(kGestureDebounce, [this, start] {
      stateTimer_.reset();
      state_ = GestureState::twoFingerScale;
      if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
      debug("debounce start twoFingerScale");
    });
    return;
  }
  state_ = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart(start);
  debug("start twoFingerScale");
}

void CustomTouchGestureRecognizer::onEndHandler(const engine::ScaleEndDetails& d) {
  debug("ScaleGestureRecognizer onEnd");
  cancelStateTimer();
  // The end goes to the gesture in force at this moment; an unfinished debounce was cancelled
  // above, so its gesture gets neither start nor end.
  switch (state_) {
    case GestureState::twoFingerScale:
      debug("TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      break;
    case GestureState::oneFingerPan:
      debug("OneFingerState.pan onEnd");
      if (onOneFingerPanEnd) onOneFingerPanEnd(DragEndDetails{d.velocity});
      break;
    case GestureState::threeFingerVerticalDrag:
      debug("ThreeFingerState.vertical onEnd");
      break;
    case GestureState::none:
      break;
  }
  // A new touch soon after goes on in the same gesture, without a new start.
  stateTimer_ = ownTimers_.startOneShot(kGestureDebounce, [this] {
    stateTimer_.reset();
    state_ = GestureState::none;
  });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  engine::ScaleGestureRecognizer::rejectGesture(pointer);
  // Only a one-finger pan has a cancel callback. The state goes back to none at once, without the
  // 200 ms wait of a normal end.
  if (state_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  state_ = GestureState::none;
}

// ---- tap tracker ----

TapTracker::TapTracker(const TouchPointerEvent& down, std::shared_ptr<engine::GestureArenaEntry> entry)
    : pointer_(down.pointer), entry_(std::move(entry)), initialPosition_(down.position), initialButtons_(down.buttons),
      createdAt_(engine::gestureClockNow()) {}

bool TapTracker::isWithinGlobalTolerance(const TouchPointerEvent& event, double tolerance) const {
  // Straight-line distance from the first contact, not from the last event, and the limit itself
  // counts as inside. A touch down at (100, 100) and now at (130, 140) is 50 away.
  return std::hypot(event.position.x() - initialPosition_.x(), event.position.y() - initialPosition_.y()) <= tolerance;
}

bool TapTracker::hasElapsedMinTime() const { return engine::gestureClockNow() - createdAt_ >= kTapMinTime; }

void TapTracker::startTrackingPointer(engine::PointerRouter& router, const void* owner,
                                      std::function<void(const TouchPointerEvent&)> handler) {
  // The flag makes a repeated start or stop do nothing, which matters because _reject and _reset
  // can both reach the same tracker. The route is keyed by pointer and owner, so the stop must
  // name the same owner.
  if (isTrackingPointer_) return;
  isTrackingPointer_ = true;
  router.addRoute(pointer_, owner, std::move(handler));
}

void TapTracker::stopTrackingPointer(engine::PointerRouter& router, const void* owner) {
  if (!isTrackingPointer_) return;
  isTrackingPointer_ = false;
  router.removeRoute(pointer_, owner);
}

// ---- hold, tap and move ----

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(engine::GestureBinding& binding, GestureLog log)
    : engine::GestureRecognizer(binding), log_(std::move(log)) {}

// Removes timers and routes that would call into a destroyed object. Unlike dispose, it resolves
// no arena entry. The first tap needs its own line because it has already left trackers_.
HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  _stopFirstTapUpTimer();
  _stopSecondTapDownTimer();
  for (auto& [p, t] : trackers_) t->stopTrackingPointer(binding().router, this);
  if (firstTap_) firstTap_->stopTrackingPointer(binding().router, this);
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  // These checks apply to a first touch only. While a first tap waits, addAllowedPointer judges
  // the next touch against it.
  if (!firstTap_) {
    if (down.buttons != engine::kPrimaryButton) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  }
  return engine::GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, engine::kDoubleTapSlop)) return;  // too far to be the second
    // A touch less than 40 ms after the first one went down, or with another button, does not
    // count as the second: the waiting tap is rejected and this touch begins a new sequence. A
    // touch that is too far away is ignored, and the first tap keeps waiting.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) _reset();
  }
  _trackTap(down);
}

void HoldTapMoveGestureRecognizer::_trackTap(const TouchPointerEvent& down) {
  // Stopped so that the first tap's window cannot run out between this touch landing and its down
  // event reaching _handleEvent, which registers it as the second.
  _stopFirstTapUpTimer();
  _stopSecondTapDownTimer();
  auto tracker = std::make_shared<TapTracker>(down, binding().arena.add(down.pointer, this));
  trackers_[down.pointer] = tracker;
  lastDownEvent_ = down;
  tracker->startTrackingPointer(binding().router, this, [this](const TouchPointerEvent& e) { _handleEvent(e); });
}

void HoldTapMoveGestureRecognizer::_handleEvent(const TouchPointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  // This copy of the pointer keeps the tracker alive after the branches below erase it from the
  // map.
  auto tracker = it->second;
  switch (event.type) {
    case TouchPointerEvent::Type::down:
      if (firstTap_ && !secondTap_) _registerSecondTap(tracker);
      break;
    case TouchPointerEvent::Type::up:
      // The two members mark the phase: neither set means waiting for a first tap, firstTap_
      // waiting for the second touch, secondTap_ holding or dragging. They are never both set.
      if (!firstTap_ && !secondTap_) {
        _registerFirstTap(tracker);
      } else if (firstTap_ && !secondTap_) {
        // With two fingers down together, the first to lift becomes firstTap_; the lift of the
        // other lands here, and _reject ends the sequence for both.
        _reject(tracker);
      } else if (secondTap_ && event.pointer == secondTap_->pointer()) {
        // The second touch lifting ends its drag; a hold not yet long enough never starts one.
        const bool wasDragging = isDragging_;
        _stopSecondTapDownTimer();
        // Runs even when no drag began, so a listener must accept an end without a start.
        if (onHoldDragEnd) onHoldDragEnd(DragEndDetails{});
        auto second = secondTap_;
        secondTap_.reset();
        isDragging_ = false;
        if (!wasDragging) {
          // Erased before the entry is resolved, so that a rejectGesture call coming back finds no
          // tracker.
          trackers_.erase(second->pointer());
          second->entry().resolve(GestureDisposition::rejected);
          second->stopTrackingPointer(binding().router, this);
          binding().arena.release(second->pointer(), this);
        }
      }
      break;
    case TouchPointerEvent::Type::move:
      // Movement within the slop of the first contact is not reported, and the deltas sent later
      // do not make up for it.
      if (tracker->isWithinGlobalTolerance(event, engine::kTouchSlop)) break;
      if (secondTap_ && event.pointer == secondTap_->pointer()) {
        // Moving past the slop starts the drag without waiting for the 300 ms hold.
        if (!isDragging_) _resolve();
        if (onHoldDragUpdate) onHoldDragUpdate(DragUpdateDetails{event.delta, event.position, event.localPosition});
      } else if (firstTap_ && event.pointer == firstTap_->pointer()) {
        _reject(tracker);
      }
      break;
    case TouchPointerEvent::Type::cancel:
      _reject(tracker);
      break;
  }
}

void HoldTapMoveGestureRecognizer::_registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  _startFirstTapUpTimer();
  // Holds the arena for this pointer while the second touch is awaited; _reset and _reject release
  // it.
  binding().arena.hold(tracker->pointer(), this);
  _freezeTracker(*tracker);
  // From here firstTap_ alone keeps the tracker, so lookups by pointer have to check it apart from
  // the map.
  trackers_.erase(tracker->pointer());
  firstTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::_registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  if (firstTap_) {
    _stopFirstTapUpTimer();
    _freezeTracker(*firstTap_);
    firstTap_.reset();
  }
  _startSecondTapDownTimer();
  binding().arena.hold(tracker->pointer(), this);
  secondTap_ = tracker;
}

void HoldTapMoveGestureRecognizer::_resolve() {
  _stopSecondTapDownTimer();
  if (firstTap_) firstTap_->entry().resolve(GestureDisposition::accepted);
  if (secondTap_) secondTap_->entry().resolve(GestureDisposition::accepted);
  // Set before the callback, so that isDragging() is already true for the listener.
  isDragging_ = true;
  if (onHoldDragStart) {
    const auto kind = lastDownEvent_ ? lastDownEvent_->kind : engine::PointerKind::touch;
    // Both positions are zero; a listener gets real coordinates only from the updates that follow.
    onHoldDragStart(DragStartDetails{QPointF(), QPointF(0, 0), kind});
  }
}

void HoldTapMoveGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  try {
    isDragging_ = false;
    trackers_.erase(tracker->pointer());
    if (tracker == firstTap_) {
      // Forgotten first, so that the arena's answer to the rejection finds nothing to reject.
      firstTap_.reset();
      binding().arena.release(tracker->pointer(), this);
    }
    if (tracker == secondTap_) secondTap_.reset();
    tracker->entry().resolve(GestureDisposition::rejected);
    _freezeTracker(*tracker);
    // Losing one pointer ends the whole sequence, including any other touch still tracked.
    _reset();
  } catch (const std::exception& e) {
    if (log_) log_(std::string("Failed to _reject:") + e.what());
  }
}

// Gives up whatever phase is in progress. A running drag is dropped without onHoldDragEnd.
void HoldTapMoveGestureRecognizer::_reset() {
  isDragging_ = false;
  _stopFirstTapUpTimer();
  _stopSecondTapDownTimer();
  if (firstTap_) {
    auto first = firstTap_;
    firstTap_.reset();
    first->entry().resolve(GestureDisposition::rejected);
    binding().arena.release(first->pointer(), this);
  }
  secondTap_.reset();
  _clearTrackers();
}

void HoldTapMoveGestureRecognizer::_clearTrackers() {
  // The map is emptied before any entry is resolved, so a nested rejectGesture can neither find
  // these trackers nor disturb the loop. The clear is needed because a moved-from map has no
  // guaranteed content.
  auto trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [pointer, t] : trackers) {
    t->entry().resolve(GestureDisposition::rejected);
    _freezeTracker(*t);
  }
}

void HoldTapMoveGestureRecognizer::_freezeTracker(TapTracker& tracker) {
  tracker.stopTrackingPointer(binding().router, this);
}

void HoldTapMoveGestureRecognizer::_startFirstTapUpTimer() {
  if (firstTapUpTimer_) return;
  // Counted from the lift of the first tap. If no second touch comes in 300 ms, the tap is
  // rejected and its arena released.
  firstTapUpTimer_ = ownTimers_.startOneShot(kHoldTapMoveWindow, [this] {
    firstTapUpTimer_.reset();
    _reset();
  });
}

void HoldTapMoveGestureRecognizer::_stopFirstTapUpTimer() {
  if (firstTapUpTimer_) ownTimers_.cancel(*firstTapUpTimer_);
  firstTapUpTimer_.reset();
}

void HoldTapMoveGestureRecognizer::_startSecondTapDownTimer() {
  if (secondTapDownTimer_) return;
  // Counted from the second touch going down. A finger that stays still for 300 ms starts the drag
  // here, without any movement.
  secondTapDownTimer_ = ownTimers_.startOneShot(kHoldTapMoveWindow, [this] {
    secondTapDownTimer_.reset();
    _resolve();
  });
}

void HoldTapMoveGestureRecognizer::_stopSecondTapDownTimer() {
  if (secondTapDownTimer_) ownTimers_.cancel(*secondTapDownTimer_);
  secondTapDownTimer_.reset();
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  auto it = trackers_.find(pointer);
  if (it != trackers_.end()) {
    _reject(it->second);
  } else if (firstTap_ && firstTap_->pointer() == pointer) {
    // The argument is passed by value, so the tracker survives when _reject clears firstTap_.
    _reject(firstTap_);
  }
}

void HoldTapMoveGestureRecognizer::dispose() { _reset(); }

// ---- two-finger tap ----

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(engine::GestureBinding& binding, GestureLog log)
    : engine::GestureRecognizer(binding), log_(std::move(log)) {}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() {
  if (firstTapDownTimer_) ownTimers_.cancel(*firstTapDownTimer_);
  for (auto& [p, t] : trackers_) t->stopTrackingPointer(binding().router, this);
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  if (down.buttons != engine::kPrimaryButton) return false;
  if (!onDoubleFinerTapDown && !onDoubleFinerTap) return false;
  return engine::GestureRecognizer::isPointerAllowed(down);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  if (log_) log_("addAllowedPointer");
  // The first touch opens a 300 ms window; each further touch inside it reports
  // onDoubleFinerTapDown at once, before it is known whether a tap will follow.
  if (!isFirstTapDown_) {
    isFirstTapDown_ = true;
    firstDownEvent_ = down;
    if (!firstTapDownTimer_) {
      firstTapDownTimer_ = ownTimers_.startOneShot(kTwoFingerTapWindow, [this] {
        firstTapDownTimer_.reset();
        _timeoutCheck();
      });
    }
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown(engine::TapDownDetails{down.position, down.localPosition, down.kind});
  }
  _trackTap(down);
}

void DoubleFinerTapGestureRecognizer::_trackTap(const TouchPointerEvent& down) {
  auto tracker = std::make_shared<TapTracker>(down, binding().arena.add(down.pointer, this));
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer(binding().router, this, [this](const TouchPointerEvent& e) { _handleEvent(e); });
  // Held from the moment of contact, because the outcome is known only when the window closes.
  binding().arena.hold(down.pointer, this);
}

void DoubleFinerTapGestureRecognizer::_handleEvent(const TouchPointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  auto tracker = it->second;
  switch (event.type) {
    case TouchPointerEvent::Type::up:
      if (log_) log_("PointerUpEvent");
      // Only tracked pointers get this far, so a finger rejected for moving does not count when it
      // lifts.
      upPointers_.insert(event.pointer);
      break;
    case TouchPointerEvent::Type::move:
      if (!tracker->isWithinGlobalTolerance(event, engine::kTouchSlop)) _reject(tracker);
      break;
    case TouchPointerEvent::Type::cancel:
      _reject(tracker);
      break;
    case TouchPointerEvent::Type::down:
      break;
  }
}

void DoubleFinerTapGestureRecognizer::_timeoutCheck() {
  isFirstTapDown_ = false;
  // Exactly two lifted pointers make the tap. Lifts at 120 ms and 150 ms give 2 and resolve; one
  // finger still down gives 1, and three lifts give 3, and both of those reset. The lifts are then
  // cleared so that none carries over into the next window.
  if (upPointers_.size() == 2) _resolve();
  else _reset();
  upPointers_.clear();
}

void DoubleFinerTapGestureRecognizer::_resolve() {
  if (onDoubleFinerTap) {
    const auto kind = firstDownEvent_ ? firstDownEvent_->kind : engine::PointerKind::touch;
    onDoubleFinerTap(engine::TapDownDetails{QPointF(), QPointF(0, 0), kind});
  }
  // Loops over a copy, since resolving may call back and erase from trackers_. The entries must be
  // accepted before _reset, which marks all that remain as rejected and removes their routes.
  auto trackers = trackers_;
  for (auto& [pointer, t] : trackers) t->entry().resolve(GestureDisposition::accepted);
  _reset();
}

// Drops this pointer alone. The window timer keeps running, so the decision still falls 300 ms
// after the first touch.
void DoubleFinerTapGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer());
  tracker->entry().resolve(GestureDisposition::rejected);
  tracker->stopTrackingPointer(binding().router, this);
}

void DoubleFinerTapGestureRecognizer::_reset() {
  if (firstTapDownTimer_) ownTimers_.cancel(*firstTapDownTimer_);
  firstTapDownTimer_.reset();
  // Moved out first for the same reason as in the hold-and-move recogniser: a nested rejectGesture
  // must find an empty map.
  auto trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [pointer, t] : trackers) {
    t->entry().resolve(GestureDisposition::rejected);
    t->stopTrackingPointer(binding().router, this);
  }
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = trackers_.find(pointer);
  if (it != trackers_.end()) _reject(it->second);
}

void DoubleFinerTapGestureRecognizer::dispose() { _reset(); }

}  // namespace tarnwick::app
