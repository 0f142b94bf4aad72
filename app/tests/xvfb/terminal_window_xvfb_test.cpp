// The terminal window as a user sees it on a real X server (run under xvfb-run): a terminal
// launch link opens the window on the stand-in's peer, whose terminal is a real shell; what
// the user types there runs, its coloured output shows in the window, and when the shell
// exits its tab goes, the window closes and the viewer ends.
#include <sys/stat.h>

#include <QImage>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runner/tests/child_process.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;
using namespace std::chrono_literals;

// The terminal's magenta background (colour 5), which nothing else in the window uses.
constexpr unsigned kMagenta = 0xBC3FBC;

using testing::saveScreenshot;

TEST(TerminalWindowXvfbTest, ALinkOpensAShellOfThePeerWhoseOutputShowsAndItsExitEndsTheViewer) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  const std::map<std::string, std::optional<std::string>> environment = {
      {"TARNWICK_RUNTIME_DIR", runtime.path()},         {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
      {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},     {"HOME", runtime.path()},
      {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"}};
  auto viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {"tarnwicktechnician://terminal/123456789"}, environment);
  ASSERT_NE(viewer, nullptr);

  std::optional<TopWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  EXPECT_FALSE(display.shown("Tarnwick Viewer"));  // the main window stays hidden
  // "Connecting..." has gone and the peer's shell is open.
  ASSERT_TRUE(viewer->waitForError("[TerminalModel] Terminal opened response: success=true")) << viewer->errors();
  EXPECT_FALSE(display.findColour(window->id, kMagenta, 30));

  // Keys go to the terminal view without a click and on to the shell, which prints a
  // magenta block. Keys typed while the view is still taking the keyboard back from
  // "Connecting..." may be lost, so the line is emptied (Ctrl+U) and typed again until the
  // block shows.
  ASSERT_TRUE(eventually([&] {
    display.key(window->id, XK_u, ControlMask);
    display.type(window->id, "printf '\\033[45m'; seq 200; printf '\\033[0m'\n");
    return eventually([&] { return display.findColour(window->id, kMagenta, 30, 8, 2000).has_value(); }, 2s);
  })) << viewer->errors();
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  saveScreenshot(display, window->id, TARNWICK_SCREENSHOT_DIR "/terminal_window_xvfb.png");

  // The shell ends: its tab goes, and with the last tab the window and the viewer.
  ASSERT_TRUE(display.type(window->id, "exit\n"));
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
