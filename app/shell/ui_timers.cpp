#include "app/shell/ui_timers.h"

namespace tarnwick::app {

namespace {

// Fails the delay when its timer goes without firing (the window's timers ended), so
// that the waiter runs to its end instead of staying suspended for good.
class DelayAbandon {
 public:
  explicit DelayAbandon(std::weak_ptr<detail::FutureState<Unit>> waiting) : waiting_(std::move(waiting)) {}
  ~DelayAbandon() {
    if (auto s = waiting_.lock()) Completer<Unit>(std::move(s)).fail(std::string(kDelayCancelled));
  }
  void fire() {
    if (auto s = waiting_.lock()) Completer<Unit>(std::move(s)).complete(Unit{});
  }

 private:
  std::weak_ptr<detail::FutureState<Unit>> waiting_;
};

}  // namespace

Future<Unit> UiTimers::delay(std::chrono::milliseconds d) {
  // The future holds the timer, and the timer's callback holds the future only weakly:
  // no cycle keeps a delay, its future and its waiter alive. A delay nobody waits for
  // any more is cancelled with its future.
  auto state = std::make_shared<detail::FutureState<Unit>>();
  auto abandon = std::make_shared<DelayAbandon>(state);
  std::shared_ptr<UiTimer> timer = singleShot(d, [abandon] { abandon->fire(); });
  state->keepAlive = std::move(timer);
  return Future<Unit>(std::move(state));
}

}  // namespace tarnwick::app
