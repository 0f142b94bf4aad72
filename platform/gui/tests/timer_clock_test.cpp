#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/timer_clock.h"

namespace tarnwick::platform::gui {
namespace {

TEST(VirtualTimerClockTest, FiresEachTimerAtItsOwnDueTimes) {
  VirtualTimerClock clock;
  std::vector<std::pair<char, long>> fired;
  clock.start(std::chrono::milliseconds(200), true, [&] { fired.emplace_back('p', clock.now().count()); });
  TimerId once = 0;
  once = clock.start(std::chrono::milliseconds(300), false, [&] { fired.emplace_back('o', clock.now().count()); });
  TimerId stopper = 0;
  stopper = clock.start(std::chrono::milliseconds(100), true, [&] {
    fired.emplace_back('s', clock.now().count());
    clock.stop(stopper);  // a timer may stop itself
  });
  clock.advance(std::chrono::milliseconds(600));
  const std::vector<std::pair<char, long>> expected = {{'s', 100}, {'p', 200}, {'o', 300}, {'p', 400}, {'p', 600}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now().count(), 600);
  clock.stop(once);  // already gone: ignored
  EXPECT_EQ(clock.activeTimers(), 1u);
}

}  // namespace
}  // namespace tarnwick::platform::gui
