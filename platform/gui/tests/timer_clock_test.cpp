/*
 * Steps the virtual clock by hand and runs the Qt clock in a real event loop, noting which
 * callbacks fire and when. Together the tests cover firing order, a timer that stops itself, and
 * intervals too long or negative for a Qt timer.
 */
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/timer_clock.h"

namespace tarnwick::platform::gui {
namespace {

TEST(VirtualTimerClockTest, FiresEachTimerAtItsOwnDueTimes) {
  VirtualTimerClock clock;
  std::vector<std::pair<char, long>> fired;
  // The clock is set to the due time before the callback runs, so this records 200, 400 and 600,
  // not the end of the advance.
  clock.start(std::chrono::milliseconds(200), true, [&] { fired.emplace_back('p', clock.now().count()); });
  TimerId once = 0;
  once = clock.start(std::chrono::milliseconds(300), false, [&] { fired.emplace_back('o', clock.now().count()); });
  // Captured by reference, because the id is known only once start() has returned.
  TimerId stopper = 0;
  stopper = clock.start(std::chrono::milliseconds(100), true, [&] {
    fired.emplace_back('s', clock.now().count());
    clock.stop(stopper);  // a timer may stop itself
  });
  clock.advance(std::chrono::milliseconds(600));
  // A timer due exactly at the target, here 600, still fires.
  const std::vector<std::pair<char, long>> expected = {{'s', 100}, {'p', 200}, {'o', 300}, {'p', 400}, {'p', 600}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now().count(), 600);
  clock.stop(once);  // already gone: ignored
  // Only 'p' is left.
  EXPECT_EQ(clock.activeTimers(), 1u);
}

TEST(VirtualTimerClockTest, IntervalsBeyondWhatATimerHoldsFireAtTheLongestOne) {
  VirtualTimerClock clock;
  std::vector<std::pair<char, long long>> fired;
  constexpr long long kLongest = 2147483647;  // the longest interval a Qt timer holds
  // With the clock past zero, adding the largest wait unclamped would overflow.
  clock.advance(std::chrono::milliseconds(10));
  // 2^32 + 5 ms is 5 ms in its low 32 bits; the largest wait would overflow the clock.
  clock.start(std::chrono::milliseconds((1LL << 32) + 5), false, [&] { fired.emplace_back('w', clock.now().count()); });
  clock.start(std::chrono::milliseconds::max(), false, [&] { fired.emplace_back('m', clock.now().count()); });
  // Held as 0, so it is due at 10 and fires first although it was started last.
  clock.start(std::chrono::milliseconds(-50), false, [&] { fired.emplace_back('n', clock.now().count()); });
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(fired, (std::vector<std::pair<char, long long>>{{'n', 10}}));
  clock.advance(std::chrono::milliseconds(kLongest));
  // Both long waits are due at 2147483657, and the tie goes to the one started first.
  EXPECT_EQ(fired, (std::vector<std::pair<char, long long>>{{'n', 10}, {'w', 10 + kLongest}, {'m', 10 + kLongest}}));
}

// A wrapped interval would be 5 ms and so come due before the 20 ms timer that ends the wait.
TEST(QtTimerClockTest, AnIntervalPastWhatATimerHoldsDoesNotWrapToAShortOne) {
  application();
  QtTimerClock clock;
  bool wrapped = false, soon = false;
  clock.start(std::chrono::milliseconds((1LL << 32) + 5), false, [&] { wrapped = true; });
  clock.start(std::chrono::milliseconds(20), false, [&] { soon = true; });
  QElapsedTimer waited;
  waited.start();
  while (!soon && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_TRUE(soon);
  // One more pass gives a wrongly shortened timer its chance to fire before the check.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(wrapped);
}

}  // namespace
}  // namespace tarnwick::platform::gui
