#include <gtest/gtest.h>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/ui_thread.h"

namespace tarnwick::platform::gui {
namespace {

TEST(UiThreadTest, TheFirstQuitMessageEndsTheLoopWithItsCode) {
  application();
  UiThread thread;  // the application exists already: it is used, not replaced
  postQuitMessage(3);
  postQuitMessage(4);
  EXPECT_EQ(thread.runMessageLoop(), 3);
  postQuitMessage(5);
  EXPECT_EQ(thread.runMessageLoop(), 5);  // each run ends with its own first quit
}

}  // namespace
}  // namespace tarnwick::platform::gui
