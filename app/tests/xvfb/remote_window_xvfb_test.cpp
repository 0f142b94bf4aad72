// The remote-desktop window as a user sees it on a real X server (run under xvfb-run),
// started as `scripts/demo --remote` starts it: a launch link opens the window on the
// stand-in's peer, whose picture shows in it; a click and a key over the picture reach the peer.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <QImage>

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

// The peer's yellow colour bar at the top of each 64-row band, and the dark plate on which it
// writes what reached it.
constexpr unsigned kTopBar = 0xEBEB10;
constexpr unsigned kPlate = 0x14141C;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

using testing::saveScreenshot;

TEST(RemoteWindowXvfbTest, TheWindowShowsThePeersFramesAndAClickAndAKeyReachThePeer) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  // As the demo starts it: the UI takes the keys itself (input source 2), the picture fits.
  std::ofstream(runtime.path() + "/core/state.json")
      << R"({"local": {"input-source": "Input source 2", "use-texture-render": "Y"}, "session": {"123456789": {"view_style": "adaptive"}}})";
  const std::string log = runtime.path() + "/control.log";
  const std::map<std::string, std::optional<std::string>> environment = {
      {"TARNWICK_RUNTIME_DIR", runtime.path()},  {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
      {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"}, {"HOME", runtime.path()},
      {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"},
      {"CORVEXA_STANDIN_CONTROL_LOG", log},     {"CORVEXA_STANDIN_FPS", "15"}};
  auto viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {"tarnwicktechnician://123456789"}, environment);
  ASSERT_NE(viewer, nullptr);
  std::optional<TopWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();

  // The peer's frames: its colour bars fill the picture below the tab strip.
  ASSERT_TRUE(eventually([&] { return display.findColour(window->id, kTopBar, 40, 10, 200).has_value(); }, 30s)) << viewer->errors();

  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, left, top, width, height));
  // A click takes the keyboard for the session; clicks and keys are repeated until the peer
  // reports them, as keys typed while "Connecting..." goes may be lost.
  ASSERT_TRUE(eventually([&] {
    display.click(window->id, width / 2, height / 2);
    display.key(window->id, XK_q);
    return eventually([&] {
      const std::string text = fileText(log);
      return text.find("LEFT DOWN") != std::string::npos && text.find("KEYS:") != std::string::npos && text.find(" Q") != std::string::npos;
    }, 2s);
  }, 30s)) << fileText(log) << viewer->errors();
  // The peer draws what it got into its later frames, and the window shows them.
  EXPECT_TRUE(eventually([&] { return display.findColour(window->id, kPlate, 40, 6, 500).has_value(); }, 20s));
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/remote_window_xvfb.png");

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
