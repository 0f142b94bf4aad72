/*
 * Creates a window in this process and checks that a search by class and title gives back its own
 * handle. The match must be exact, and once the window is destroyed the same search finds nothing.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/gui/instance_search.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"

namespace tarnwick::platform::gui {
namespace {

TEST(WindowTest, FoundWindowsOfThisProcessAreLocal) {
  application();
  // Made before the window and named in the environment first, since a window with a class and
  // title puts its endpoint there.
  TempFolder runtime;
  ::setenv("TARNWICK_RUNTIME_DIR", runtime.path().c_str(), 1);
  ASSERT_TRUE(registerWindowClass(WindowClass{"SEARCH_TEST", &defaultWindowProcedure, {}}));
  CreateWindowParams params;
  params.className = "SEARCH_TEST";
  params.title = "Viewer";
  auto window = createWindow(params);
  auto found = findTopLevelWindow("SEARCH_TEST", "Viewer");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->local, window);
  // A title that merely begins with the window's own is no match.
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "Viewer - Connection Manager"));
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "viewer"));  // titles match exactly
  destroyWindow(window);
  EXPECT_FALSE(findTopLevelWindow("SEARCH_TEST", "Viewer"));
  unregisterWindowClass("SEARCH_TEST");
  ::unsetenv("TARNWICK_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarnwick::platform::gui
