#include "app/shell/engine_ui_timers.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/testing/virtual_clock.h"
#include "engine/timers.h"

namespace tarnwick::app {
namespace {

// The window's timer handles are held by pages and callbacks that may go before their timer
// fires, or stay after the window's timer service went.
struct TimersEnv {
  engine::testing::VirtualClock clock;
  engine::EngineTimers engineTimers;
  std::unique_ptr<EngineUiTimers> service = std::make_unique<EngineUiTimers>(engineTimers);
};

TEST(EngineUiTimersTest, ACancelledOrDroppedTimerNeverFiresAndAHandleMayOutliveItsService) {
  TimersEnv env;
  int ticks = 0, dropped = 0, once = 0;
  auto periodic = env.service->start(std::chrono::milliseconds(10), true, [&] { ++ticks; });
  auto cancelled = env.service->start(std::chrono::milliseconds(10), false, [&] { ++dropped; });
  env.service->start(std::chrono::milliseconds(10), false, [&] { ++dropped; });  // its handle goes at once
  auto oneShot = env.service->start(std::chrono::milliseconds(10), false, [&] { ++once; });
  cancelled->cancel();
  EXPECT_FALSE(cancelled->isActive());
  EXPECT_TRUE(periodic->isActive());
  env.clock.advance(std::chrono::milliseconds(25));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(once, 1);
  periodic->cancel();
  env.clock.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, 2);

  // The service goes first: its handle reports nothing running, and neither its callback nor
  // its cancel reach the service.
  auto late = env.service->start(std::chrono::milliseconds(10), false, [&] { ++once; });
  env.service.reset();
  EXPECT_FALSE(late->isActive());
  env.clock.advance(std::chrono::milliseconds(20));
  EXPECT_EQ(once, 1);
  late->cancel();
  late.reset();
}

TEST(EngineUiTimersTest, APeriodicCallbackThatDestroysItsOwnHandleRunsOnce) {
  TimersEnv env;
  int ticks = 0;
  std::unique_ptr<UiTimer> timer;
  timer = env.service->start(std::chrono::milliseconds(10), true, [&] {
    ++ticks;
    timer.reset();
  });
  env.clock.advance(std::chrono::milliseconds(55));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer, nullptr);
}

}  // namespace
}  // namespace tarnwick::app
