/*
 * Installs two made-up monitors side by side and checks which one a point or rectangle picks, and
 * what each fallback gives on a miss. Handles are positions in the list counted from 1, and 0
 * means none.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/monitors.h"

namespace tarnwick::platform::gui {
namespace {

TEST(MonitorsTest, LookupsFallBackAsAsked) {
  setMonitorsForTesting(std::vector<MonitorInfo>{
      {Rect{-1920, 0, 0, 1080}, Rect{-1920, 0, 0, 1040}, 96, false},
      {Rect{0, 0, 2560, 1440}, Rect{0, 0, 2560, 1400}, 144, true},
  });
  EXPECT_EQ(monitorFromPoint(Point{-5, 10}, MonitorFallback::None).value, 1u);
  EXPECT_EQ(monitorFromPoint(Point{5000, 10}, MonitorFallback::None).value, 0u);
  EXPECT_EQ(monitorFromPoint(Point{5000, 10}, MonitorFallback::Primary).value, 2u);
  // The point is 1080 left of the first monitor and 3000 left of the second.
  EXPECT_EQ(monitorFromPoint(Point{-3000, 10}, MonitorFallback::Nearest).value, 1u);
  EXPECT_EQ(monitorFromRect(Rect{0, 0, 0, 0}, MonitorFallback::Primary).value, 2u);  // empty: the corner's monitor
  // 100 columns lie on the left monitor, 50 on the right.
  EXPECT_EQ(monitorFromRect(Rect{-100, 0, 50, 10}, MonitorFallback::None).value, 1u);  // largest overlap
  EXPECT_EQ(monitorInfo(MonitorHandle{2})->dpi, 144u);
  EXPECT_FALSE(monitorInfo(MonitorHandle{3}));
  setMonitorsForTesting(std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform::gui
