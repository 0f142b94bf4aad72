// The terminal window as a user sees it on a real X server (run under xvfb-run): a terminal
// launch link opens the window on the stand-in's peer, whose terminal is a real shell; what
// the user types there runs, its coloured output shows in the window, and when the shell
// exits its tab goes, the window closes and the viewer ends. A clipboard request of a program
// there shows the consent notice, and after a click on it the keys go on reaching the shell.
#include <sys/stat.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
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

// The terminal's magenta background (colour 5), which nothing else in the window uses.
constexpr unsigned kMagenta = 0xBC3FBC;

// The clipboard notice's blue frame, which nothing below the tab strip draws.
constexpr unsigned kNoticeBorder = 0x0071FF;
constexpr int kBelowTabStrip = 40;

struct Box {
  int left, top, right, bottom;
};

// The rectangle around the pixels of `rgb` in the window's rows from `fromRow` on; none when
// there are fewer than 400 of them.
std::optional<Box> boxOf(Display& display, Window window, unsigned rgb, int fromRow = kBelowTabStrip) {
  int width = 0, height = 0;
  const auto pixels = display.pixels(window, width, height);
  Box box{width, height, -1, -1};
  int count = 0;
  for (int row = fromRow; row < height; ++row)
    for (int column = 0; column < width; ++column)
      if (pixels[static_cast<size_t>(row) * width + column] == rgb) {
        box = {std::min(box.left, column), std::min(box.top, row), std::max(box.right, column), std::max(box.bottom, row)};
        ++count;
      }
  if (count < 400) return std::nullopt;
  return box;
}

bool fileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(text) != std::string::npos;
}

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
    return eventually([&] { return display.findColour(window->id, kMagenta, 30, 8, 2000).has_value(); }, std::chrono::seconds(2));
  })) << viewer->errors();
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/terminal_window_xvfb.png");

  // A program in the shell asks to put text on the clipboard: the notice asks first. The
  // user clicks its "Enable" and goes on typing, without a click back into the terminal.
  ASSERT_TRUE(display.type(window->id, "clear\n"));
  ASSERT_TRUE(eventually([&] { return !display.findColour(window->id, kMagenta, 30).has_value(); })) << viewer->errors();
  ASSERT_TRUE(display.type(window->id, "printf '\\033]52;c;aGVsbG8=\\a'\n"));
  std::optional<Box> notice;
  ASSERT_TRUE(eventually([&] { return (notice = boxOf(display, window->id, kNoticeBorder)).has_value(); })) << viewer->errors();
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/terminal_clipboard_notice_xvfb.png");
  // "Enable" is the notice's last control, at its right end.
  display.click(window->id, notice->right - 40, (notice->top + notice->bottom) / 2);
  ASSERT_TRUE(eventually([&] { return !boxOf(display, window->id, kNoticeBorder).has_value(); })) << viewer->errors();
  EXPECT_TRUE(eventually([&] { return fileHolds(runtime.path() + "/core/state.json", "\"allow-terminal-clipboard-write\":\"Y\""); }));
  ASSERT_TRUE(display.type(window->id, "printf '\\033[45m'; seq 200; printf '\\033[0m'\n"));
  EXPECT_TRUE(eventually([&] { return display.findColour(window->id, kMagenta, 30, 8, 2000).has_value(); }, std::chrono::seconds(10)))
      << "the keys typed after the click did not reach the terminal";

  // The shell ends: its tab goes, and with the last tab the window and the viewer.
  ASSERT_TRUE(display.type(window->id, "exit\n"));
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
