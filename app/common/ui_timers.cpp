#include "app/common/ui_timers.h"

namespace tarnwick::app {

Future<Unit> UiTimers::delay(std::chrono::milliseconds d) {
  Completer<Unit> done;
  // The handle is kept by the callback's own state until the timer has fired.
  auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
  *holder = singleShot(d, [done, holder]() mutable {
    done.complete(Unit{});
    holder.reset();
  });
  return done.future();
}

}  // namespace tarnwick::app
