/*
 * Recognises taps, long presses, double taps and multi-finger scaling from a stream of touch
 * pointers. The surface at the end turns Qt touch points into pointer events; on a down it first
 * offers the pointer to the recognisers, which add a route and an arena entry, and then the router
 * carries the events back to their handleEvent. A recogniser claims or gives up a pointer through
 * its arena entry, and acceptGesture or rejectGesture brings back the decision. That decision may
 * come after the finger has lifted, so routes and entries have separate lifetimes. Routes capture
 * the recogniser itself, so the destructors remove them.
 */
#include "engine/gesture_recognizers.h"

#include <cmath>

#include <QTouchEvent>
#include <QWidget>

namespace tarnwick::engine {

namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

TapDownDetails tapDownOf(const TouchPointerEvent& e) { return {e.position, e.localPosition, e.kind}; }
TapUpDetails tapUpOf(const TouchPointerEvent& e) { return {e.position, e.localPosition, e.kind}; }

}  // namespace

std::chrono::milliseconds gestureClockNow() { return platform::gui::timerClock().now(); }

// ---- base ----

GestureRecognizer::~GestureRecognizer() { binding_.arena.forget(this); }

void GestureRecognizer::addPointer(const TouchPointerEvent& down) {
  if (isPointerAllowed(down)) addAllowedPointer(down);
}

bool GestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  // A missing set admits every kind of pointer, while a set that is present but empty admits none.
  return !supportedDevices || supportedDevices->contains(down.kind);
}

void GestureRecognizer::dispose() {}

OneSequenceGestureRecognizer::~OneSequenceGestureRecognizer() {
  // The routes hold a raw this, so they must be gone before the object is.
  for (int pointer : tracked_) binding().router.removeRoute(pointer, this);
}

void OneSequenceGestureRecognizer::dispose() {
  // The call is virtual, so a tap that has already won can still report its cancel here.
  resolve(GestureDisposition::rejected);
  for (int pointer : tracked_) binding().router.removeRoute(pointer, this);
  tracked_.clear();
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  binding().router.addRoute(pointer, this, [this](const TouchPointerEvent& e) { handleEvent(e); });
  tracked_.insert(pointer);
  entries_[pointer] = binding().arena.add(pointer, this);
}

// Only the route ends here. The arena entry stays in entries_, so a tap can still win after its
// finger has lifted. The guard makes a repeated call harmless and keeps didStopTrackingLastPointer
// from running twice for one sequence.
void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  if (!tracked_.contains(pointer)) return;
  binding().router.removeRoute(pointer, this);
  tracked_.erase(pointer);
  if (tracked_.empty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const TouchPointerEvent& event) {
  if (event.type == TouchPointerEvent::Type::up || event.type == TouchPointerEvent::Type::cancel)
    stopTrackingPointer(event.pointer);
}

void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition) {
  // The entries are taken out before any is resolved, so a nested or later call finds an empty map
  // and no entry is resolved twice through it.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& [pointer, entry] : entries) entry->resolve(disposition);
}

void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureDisposition disposition) {
  auto it = entries_.find(pointer);
  if (it == entries_.end()) return;
  // The copy keeps the entry alive once its map node is erased.
  auto entry = it->second;
  entries_.erase(it);
  entry->resolve(disposition);
}

// ---- primary pointer ----

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureBinding& binding,
                                                                 std::optional<std::chrono::milliseconds> deadline,
                                                                 double preAcceptSlop, double postAcceptSlop)
    : OneSequenceGestureRecognizer(binding), deadline_(deadline), preAcceptSlop_(preAcceptSlop),
      postAcceptSlop_(postAcceptSlop) {}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  startTrackingPointer(down.pointer);
  // Only the first finger of a sequence becomes the primary pointer. Later fingers are tracked
  // too, and the state returns to ready only when the last of them is gone.
  if (state_ != State::ready) return;
  state_ = State::possible;
  primary_ = down.pointer;
  initial_ = down.position;
  primaryAccepted_ = false;
  if (deadline_) {
    timer_ = timers().startOneShot(*deadline_, [this] {
      // The id is dropped first, because the timer has already fired and stopTimer must not cancel
      // it later.
      timer_.reset();
      didExceedDeadline();
    });
  }
}

void PrimaryPointerGestureRecognizer::handleEvent(const TouchPointerEvent& event) {
  if (state_ == State::possible && primary_ && event.pointer == *primary_) {
    // The distance is measured straight from the touch-down point, not along the path. With the
    // default slop of 18, a move ending exactly 18 away is still allowed and one at 18.5 rejects
    // the gesture.
    const double moved = distance(event.position, initial_);
    const bool pastPre = !primaryAccepted_ && moved > preAcceptSlop_;
    const bool pastPost = primaryAccepted_ && moved > postAcceptSlop_;
    if (event.type == TouchPointerEvent::Type::move && (pastPre || pastPost)) {
      // Reject before untracking: losing the last pointer sets the state back to ready, and a long
      // press reports its cancel from rejectGesture only while the state is still possible.
      resolve(GestureDisposition::rejected);
      stopTrackingPointer(*primary_);
    } else {
      handlePrimaryPointer(event);
    }
  }
  // This stands outside the primary check, so other fingers, and the primary one of a defunct
  // gesture, are also released when they lift.
  stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  // From here on the slop after acceptance applies instead of the one before it.
  if (primary_ && pointer == *primary_) primaryAccepted_ = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (primary_ && pointer == *primary_ && state_ == State::possible) {
    stopTimer();
    // A defunct gesture ignores its pointer's events until the last tracked finger is gone.
    state_ = State::defunct;
  }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
  stopTimer();
  // primary_ keeps its value, so a decision of the arena that arrives after the lift still matches
  // its pointer.
  state_ = State::ready;
}

void PrimaryPointerGestureRecognizer::dispose() {
  stopTimer();
  OneSequenceGestureRecognizer::dispose();
}

void PrimaryPointerGestureRecognizer::stopTimer() {
  if (timer_) timers().cancel(*timer_);
  timer_.reset();
}

// ---- tap ----

bool TapGestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  // The button mask must match exactly, so a press with further buttons is refused. Without any
  // callback the recogniser stays out of the arena and does not compete with others.
  if (down.buttons != kPrimaryButton || !(onTapDown || onTapUp || onTap || onTapCancel)) return false;
  return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void TapGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  if (state() == State::ready) {
    // A previous tap that the contest never decided is dropped.
    if (down_ && up_) reset();
    down_ = down;
  }
  // down_ is empty when the tap was lost while another finger stayed down. New fingers are then
  // not tracked until the sequence is over.
  if (down_) PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const TouchPointerEvent& event) {
  if (event.type == TouchPointerEvent::Type::up) {
    // The up is only stored if the arena is still undecided; acceptGesture then completes the tap
    // later.
    up_ = event;
    checkUp();
  } else if (event.type == TouchPointerEvent::Type::cancel) {
    resolve(GestureDisposition::rejected);
    // sentTapDown_ is read after resolving, because resolve may already have reported the cancel
    // and cleared the flag. That keeps onTapCancel to one call.
    if (sentTapDown_) checkCancel();
    reset();
  } else if (event.type == TouchPointerEvent::Type::move && down_ && event.buttons != down_->buttons) {
    resolve(GestureDisposition::rejected);
    if (primaryPointer()) stopTrackingPointer(*primaryPointer());
  }
}

void TapGestureRecognizer::resolve(GestureDisposition disposition) {
  // Once the arena is won, the cancel is reported here and does not wait for rejectGesture.
  if (wonArena_ && disposition == GestureDisposition::rejected) {
    if (sentTapDown_) checkCancel();
    reset();
  }
  PrimaryPointerGestureRecognizer::resolve(disposition);
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (primaryPointer() && pointer == *primaryPointer() && down_) {
    // The down is reported before the win is recorded, so callbacks keep their order even for a
    // quick tap. A finger lifted after 60 ms has not reached the 100 ms deadline, so on winning,
    // onTapDown, onTapUp and onTap follow each other at once. If the finger is still down, checkUp
    // returns and the later up finishes the tap.
    checkDown();
    wonArena_ = true;
    checkUp();
  }
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (primaryPointer() && pointer == *primaryPointer()) {
    // A cancel is reported only if the down was, so a tap lost before its deadline stays silent.
    if (sentTapDown_) checkCancel();
    reset();
  }
}

void TapGestureRecognizer::checkDown() {
  // Both the deadline and the win lead here, and the flag lets only the first of them report.
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown(tapDownOf(*down_));
}

void TapGestureRecognizer::checkUp() {
  // Two things are needed, in either order: the won arena and the lifted finger.
  if (!wonArena_ || !up_) return;
  // reset clears up_, so the event is copied first. The callbacks then run with the tap's own
  // state already cleared.
  const TouchPointerEvent up = *up_;
  reset();
  if (onTapUp) onTapUp(tapUpOf(up));
  if (onTap) onTap();
}

void TapGestureRecognizer::checkCancel() {
  if (onTapCancel) onTapCancel();
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = false;
  wonArena_ = false;
  up_.reset();
  down_.reset();
}

// ---- long press ----

bool LongPressGestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  if (down.buttons != kPrimaryButton ||
      !(onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp || onLongPressCancel))
    return false;
  return PrimaryPointerGestureRecognizer::isPointerAllowed(down);
}

void LongPressGestureRecognizer::handlePrimaryPointer(const TouchPointerEvent& event) {
  switch (event.type) {
    case TouchPointerEvent::Type::down:
      // The flag records the press even if onLongPressDown is not set, so onLongPressCancel does
      // not depend on that callback.
      sentDown_ = true;
      if (onLongPressDown) onLongPressDown(tapDownOf(event));
      break;
    case TouchPointerEvent::Type::move:
      if (accepted_ && onLongPressMoveUpdate) onLongPressMoveUpdate(tapUpOf(event));
      break;
    case TouchPointerEvent::Type::up:
      if (accepted_) {
        if (onLongPressUp) onLongPressUp();
      } else {
        // A lift before the deadline gives up the arena. rejectGesture may report the cancel
        // during this call and clear sentDown_, which is why the flag is tested only afterwards.
        resolve(GestureDisposition::rejected);
        if (sentDown_ && onLongPressCancel) onLongPressCancel();
      }
      reset();
      break;
    case TouchPointerEvent::Type::cancel:
      resolve(GestureDisposition::rejected);
      // A press that was already accepted ends here without onLongPressCancel.
      if (sentDown_ && !accepted_ && onLongPressCancel) onLongPressCancel();
      reset();
      break;
  }
}

void LongPressGestureRecognizer::didExceedDeadline() {
  // Only the deadline starts a long press. Winning the arena earlier has no effect, since
  // acceptGesture is empty in this class.
  resolve(GestureDisposition::accepted);
  accepted_ = true;
  // The base version is called by name, as the override here does nothing and the base must learn
  // of the acceptance.
  if (primaryPointer()) PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer());
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  // The cancel comes before the base call, because the base turns the state from possible to
  // defunct and this test would then fail.
  if (primaryPointer() && pointer == *primaryPointer() && !accepted_ && sentDown_ && onLongPressCancel &&
      state() == State::possible)
    onLongPressCancel();
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (primaryPointer() && pointer == *primaryPointer()) reset();
}

void LongPressGestureRecognizer::reset() {
  accepted_ = false;
  sentDown_ = false;
}

// ---- double tap ----

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() {
  // The timer callback and the routes both capture this, so neither may outlive the recogniser.
  stopDoubleTapTimer();
  for (auto& [pointer, t] : trackers_) binding().router.removeRoute(pointer, this);
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const TouchPointerEvent& down) const {
  // While a first tap is waiting, buttons and callbacks are not checked here; addAllowedPointer
  // compares the buttons with those of the first tap.
  if (!firstTap_ && (down.buttons != kPrimaryButton || !(onDoubleTapDown || onDoubleTap || onDoubleTapCancel)))
    return false;
  return GestureRecognizer::isPointerAllowed(down);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  if (firstTap_) {
    // The first tap goes on waiting, so a nearer press can still complete it before the timeout.
    if (distance(down.position, firstTap_->initialPosition) > kDoubleTapSlop) return;  // too far: not ours
    // The time runs from down to down. A press 30 ms after the first one becomes a new first tap,
    // while one after 120 ms counts as the second.
    if (gestureClockNow() - firstTap_->downTime < kDoubleTapMinTime || down.buttons != firstTap_->buttons) {
      // Too soon after the first (touch screens report touches intermittently), or other buttons.
      reset();
      trackTap(down);
      return;
    }
    // This is reported on the second press, before the gesture is certain, so onDoubleTapCancel
    // may still follow.
    if (onDoubleTapDown) onDoubleTapDown(tapDownOf(down));
  } else if (!trackers_.empty()) {
    // A second finger while the first is still down: several fingers are no double tap.
    reset();
    return;
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const TouchPointerEvent& down) {
  // The 300 ms timeout covers only the gap between the first lift and the second press. Once the
  // second finger is down, it may stay longer than that.
  stopDoubleTapTimer();
  auto tracker = std::make_shared<Tracker>();
  tracker->pointer = down.pointer;
  tracker->entry = binding().arena.add(down.pointer, this);
  tracker->initialPosition = down.position;
  tracker->buttons = down.buttons;
  tracker->downTime = gestureClockNow();
  trackers_[down.pointer] = tracker;
  binding().router.addRoute(down.pointer, this, [this](const TouchPointerEvent& e) { handleEvent(e); });
}

void DoubleTapGestureRecognizer::handleEvent(const TouchPointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  // The shared copy keeps the tracker alive while the handlers below erase it from the map.
  auto tracker = it->second;
  switch (event.type) {
    case TouchPointerEvent::Type::up:
      if (!firstTap_) registerFirstTap(tracker);
      else registerSecondTap(tracker);
      break;
    case TouchPointerEvent::Type::move:
      // Each press is measured from its own touch-down point, with a limit of 18; the limit of 100
      // applies only between the two presses.
      if (distance(event.position, tracker->initialPosition) > kDoubleTapTouchSlop) reject(tracker);
      break;
    case TouchPointerEvent::Type::cancel:
      reject(tracker);
      break;
    case TouchPointerEvent::Type::down:
      break;
  }
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<Tracker> tracker) {
  stopDoubleTapTimer();
  doubleTapTimer_ = timers().startOneShot(kDoubleTapTimeout, [this] {
    doubleTapTimer_.reset();
    reset();
  });
  // The hold is taken while the up is still being routed, so before dispatch sweeps this arena.
  // Each hold is matched by a release in registerSecondTap or reset.
  binding().arena.hold(tracker->pointer, this);
  freezeTracker(*tracker);
  // Taken out of the map before clearTrackers runs, which would otherwise reject it. Its arena
  // entry stays open until the second tap decides.
  trackers_.erase(tracker->pointer);
  clearTrackers();
  firstTap_ = tracker;
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<Tracker> tracker) {
  auto first = firstTap_;
  // Both arenas are claimed, since each press has its own pointer and entry.
  first->entry->resolve(GestureDisposition::accepted);
  tracker->entry->resolve(GestureDisposition::accepted);
  freezeTracker(*tracker);
  trackers_.erase(tracker->pointer);
  // Cleared before reset, which would otherwise reject the first tap and release its arena a
  // second time.
  firstTap_.reset();
  binding().arena.release(first->pointer, this);
  reset();
  // The callback comes last, when the recogniser is idle again.
  if (onDoubleTap) onDoubleTap();
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<Tracker> tracker) {
  // Erased before the entry is resolved, so a nested rejectGesture no longer finds it among the
  // trackers.
  trackers_.erase(tracker->pointer);
  tracker->entry->resolve(GestureDisposition::rejected);
  freezeTracker(*tracker);
  // Without a first tap nothing is reported, so a failed first press is silent.
  if (firstTap_) {
    if (tracker == firstTap_) {
      reset();
    } else {
      if (onDoubleTapCancel) onDoubleTapCancel();
      // trackers_ is empty at this point, so reset does not report the cancel again.
      if (trackers_.empty()) reset();
    }
  }
}

void DoubleTapGestureRecognizer::reset() {
  stopDoubleTapTimer();
  if (firstTap_) {
    if (!trackers_.empty() && onDoubleTapCancel) onDoubleTapCancel();
    auto tracker = firstTap_;
    // Cleared before reject, which would otherwise see its own first tap and call reset again
    // without end.
    firstTap_.reset();
    reject(tracker);
    // This balances the hold from registerFirstTap. It follows the rejection, so the recogniser
    // has given up its claim by the time the arena is let go.
    binding().arena.release(tracker->pointer, this);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  // The map is emptied first, so a rejectGesture called during the loop finds no tracker and
  // cannot disturb the iteration.
  auto trackers = std::move(trackers_);
  trackers_.clear();
  for (auto& [pointer, t] : trackers) {
    t->entry->resolve(GestureDisposition::rejected);
    freezeTracker(*t);
  }
}

void DoubleTapGestureRecognizer::freezeTracker(const Tracker& tracker) {
  // Only the events stop; the arena entry is left to the caller.
  binding().router.removeRoute(tracker.pointer, this);
}

void DoubleTapGestureRecognizer::stopDoubleTapTimer() {
  if (doubleTapTimer_) timers().cancel(*doubleTapTimer_);
  doubleTapTimer_.reset();
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = trackers_.find(pointer);
  std::shared_ptr<Tracker> tracker = it != trackers_.end() ? it->second : nullptr;
  // The first tap has left trackers_ once its finger lifted, so it is looked up separately. Other
  // unknown pointers are ignored.
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) reject(tracker);
}

void DoubleTapGestureRecognizer::dispose() { reset(); }

// ---- scale ----

void ScaleGestureRecognizer::addAllowedPointer(const TouchPointerEvent& down) {
  startTrackingPointer(down.pointer);
  positions_[down.pointer] = down.position;
  localPositions_[down.pointer] = down.localPosition;
  order_.push_back(down.pointer);
  lastKind_ = down.kind;
  // Only the first finger sets the baseline here. For later ones reconfigure does so when their
  // down is routed.
  if (state_ == State::ready) {
    state_ = State::possible;
    initialSpan_ = currentSpan_ = 0;
    update();
    initialFocal_ = lastFocal_ = currentFocal_;
  }
}

void ScaleGestureRecognizer::handleEvent(const TouchPointerEvent& event) {
  bool changedConfiguration = false;
  // A lifted finger ends the gesture of the others; their next move starts the new one.
  const bool shouldStart = event.type == TouchPointerEvent::Type::move || event.type == TouchPointerEvent::Type::down;
  switch (event.type) {
    case TouchPointerEvent::Type::move:
      positions_[event.pointer] = event.position;
      localPositions_[event.pointer] = event.localPosition;
      lastKind_ = event.kind;
      previousMoveTime_ = lastMoveTime_;
      lastMoveTime_ = event.timestamp;
      lastDelta_ = event.delta;
      break;
    case TouchPointerEvent::Type::down:
      positions_[event.pointer] = event.position;
      localPositions_[event.pointer] = event.localPosition;
      changedConfiguration = true;
      break;
    case TouchPointerEvent::Type::up:
    case TouchPointerEvent::Type::cancel:
      // A lifted finger is removed before update, so the focal point, the span and the count given
      // to onEnd cover only the remaining fingers.
      positions_.erase(event.pointer);
      localPositions_.erase(event.pointer);
      std::erase(order_, event.pointer);
      changedConfiguration = true;
      break;
  }
  // This must precede reconfigure, which takes the current values as the new baseline.
  update();
  if (!changedConfiguration || reconfigure(event.pointer)) advanceStateMachine(shouldStart);
  // This comes last because losing the last finger sets the state to ready, and reconfigure could
  // then no longer report the end of the gesture.
  stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update() {
  lastFocal_ = currentFocal_;
  QPointF sum, localSum;
  for (const auto& [p, pos] : positions_) sum += pos;
  for (const auto& [p, pos] : localPositions_) localSum += pos;
  const int n = static_cast<int>(positions_.size());
  // Fingers at (0,0) and (100,0) give the focal point (50,0) and a span of 50. If the second moves
  // to (200,0), the span becomes 100 and the scale 2. With no fingers left, the values are zero
  // and nothing is divided.
  currentFocal_ = n > 0 ? sum / n : QPointF();
  localFocal_ = n > 0 ? localSum / n : QPointF();
  double span = 0;
  for (const auto& [p, pos] : positions_) span += distance(currentFocal_, pos);
  currentSpan_ = n > 0 ? span / n : 0;
}

bool ScaleGestureRecognizer::reconfigure(int) {
  initialFocal_ = currentFocal_;
  // The mean jumps when a finger joins or leaves; resetting this keeps the jump out of
  // focalPointDelta.
  lastFocal_ = currentFocal_;
  initialSpan_ = currentSpan_;
  if (state_ == State::started) {
    QPointF velocity;
    const auto dt = (lastMoveTime_ - previousMoveTime_).count();
    // The velocity comes from the last move alone: 12 pixels in 16 ms are 12 * 62.5 = 750 pixels
    // per second. If no time has passed between the last two moves, it stays zero.
    if (dt > 0) velocity = lastDelta_ * (1000.0 / static_cast<double>(dt));
    if (onEnd) onEnd(ScaleEndDetails{velocity, pointerCount()});
    // The state goes back to accepted, not to possible, so the next gesture starts without
    // crossing a slop again.
    state_ = State::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advanceStateMachine(bool shouldStartIfAccepted) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    const double spanDelta = std::abs(currentSpan_ - initialSpan_);
    const double focalDelta = distance(currentFocal_, initialFocal_);
    // One finger has a span of 0, so only a drag of more than 36 pixels can claim the arena. With
    // several fingers, a change in span of more than 18 is enough as well.
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop) resolve(GestureDisposition::accepted);
  } else if (state_ == State::accepted || state_ == State::started) {
    // Fingers that joined later have arena entries of their own, which this claims; entries
    // resolved earlier are no longer in the map.
    resolve(GestureDisposition::accepted);
  }
  if (state_ == State::accepted && shouldStartIfAccepted) {
    state_ = State::started;
    dispatchOnStart();
  }
  if (state_ == State::started && onUpdate) {
    ScaleUpdateDetails details;
    details.focalPoint = currentFocal_;
    details.localFocalPoint = localFocal_;
    details.focalPointDelta = currentFocal_ - lastFocal_;
    // The span is 0 with a single finger, so a plain drag reports a scale of 1.
    details.scale = initialSpan_ > 0 ? currentSpan_ / initialSpan_ : 1.0;
    details.pointerCount = pointerCount();
    details.kind = lastKind_;
    onUpdate(details);
  }
}

void ScaleGestureRecognizer::dispatchOnStart() {
  if (onStart) onStart(ScaleStartDetails{currentFocal_, localFocal_, pointerCount()});
}

void ScaleGestureRecognizer::acceptGesture(int) {
  // Acceptances for further fingers arrive in later states and must not start the gesture again.
  if (state_ == State::possible) {
    state_ = State::started;
    dispatchOnStart();
    // The baseline moves to the point of acceptance, so the way spent crossing the slop is not
    // counted. A gesture accepted at a span of 70 that grows to 105 reports a scale of 1.5.
    initialFocal_ = lastFocal_ = currentFocal_;
    initialSpan_ = currentSpan_;
  }
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  positions_.erase(pointer);
  localPositions_.erase(pointer);
  std::erase(order_, pointer);
  stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int) {
  // A gesture that never crossed a slop gives up its arenas here, since untracking alone leaves
  // the entries open.
  if (state_ == State::possible) resolve(GestureDisposition::rejected);
  state_ = State::ready;
  positions_.clear();
  localPositions_.clear();
  order_.clear();
}

// ---- the surface ----

void TouchGestureSurface::dispatch(const TouchPointerEvent& event) {
  if (event.type == TouchPointerEvent::Type::down && recognizers) {
    // Recognisers add their routes in this call, so it must come before routing for them to
    // receive the down itself; a long press relies on that event.
    for (GestureRecognizer* r : recognizers())
      if (r) r->addPointer(event);
  }
  binding_.router.route(event);
  if (event.type == TouchPointerEvent::Type::down) {
    binding_.arena.close(event.pointer);
  } else if (event.type == TouchPointerEvent::Type::up || event.type == TouchPointerEvent::Type::cancel) {
    // The sweep follows routing, so a tap has already stored its up when the contest is settled.
    binding_.arena.sweep(event.pointer);
  }
}

bool TouchGestureSurface::handleTouchEvent(QTouchEvent* event, QWidget* view) {
  const bool cancel = event->type() == QEvent::TouchCancel;
  const PointerKind kind = event->device() && event->device()->type() == QInputDevice::DeviceType::Stylus
                               ? PointerKind::stylus
                               : PointerKind::touch;
  const auto now = gestureClockNow();
  for (const QEventPoint& point : event->points()) {
    TouchPointerEvent e;
    e.kind = kind;
    e.timestamp = now;
    e.localPosition = point.position();
    // The mapping uses whole pixels and the rounding remainder is added back: 10.6 is mapped as
    // 11, then corrected by -0.4.
    e.position = view ? QPointF(view->mapTo(view->window(), point.position().toPoint())) +
                            (point.position() - point.position().toPoint())
                      : point.scenePosition();
    const int id = point.id();
    if (cancel) {
      e.type = TouchPointerEvent::Type::cancel;
    } else {
      switch (point.state()) {
        case QEventPoint::State::Pressed:
          e.type = TouchPointerEvent::Type::down;
          break;
        case QEventPoint::State::Released:
          e.type = TouchPointerEvent::Type::up;
          break;
        case QEventPoint::State::Updated:
          e.type = TouchPointerEvent::Type::move;
          break;
        default:
          continue;  // a point that stood still
      }
    }
    if (e.type == TouchPointerEvent::Type::down) {
      // Each press gets a new number, so a point id used again by the platform is not mistaken for
      // an earlier pointer whose contest may still be open.
      pointerIds_[id] = nextPointer_++;
      // Storing the position first makes the delta of a down zero.
      lastPositions_[pointerIds_[id]] = e.position;
    }
    auto found = pointerIds_.find(id);
    if (found == pointerIds_.end()) continue;  // a point whose press this surface never saw
    e.pointer = found->second;
    e.delta = e.position - lastPositions_[e.pointer];
    lastPositions_[e.pointer] = e.position;
    if (e.type == TouchPointerEvent::Type::up || e.type == TouchPointerEvent::Type::cancel) {
      // The mapping ends before the event is dispatched, and e.pointer still carries the number.
      pointerIds_.erase(found);
      lastPositions_.erase(e.pointer);
    }
    if (e.type == TouchPointerEvent::Type::up) e.buttons = 0;
    dispatch(e);
  }
  // The event is accepted whatever the recognisers made of it; Qt sends the rest of a touch
  // sequence only to a receiver that accepted its beginning.
  event->accept();
  return true;
}

}  // namespace tarnwick::engine
