// The remote-desktop window as a user sees it on a real X server (run under xvfb-run),
// started as `scripts/demo --remote` starts it: a launch link opens the window on the
// stand-in's peer, whose picture shows in it; a click, a pointer move and keys over the picture
// reach the peer, also while its frames stream fast.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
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

// The remote-desktop window as the demo starts it, on a stand-in peer sending `fps` frames a
// second: the UI takes the keys itself (input source 2), the picture fits, through the texture.
struct RemoteWindow {
  TempFolder runtime;
  std::string log;
  std::unique_ptr<ChildProcess> viewer;

  explicit RemoteWindow(int fps) {
    for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
    std::ofstream(runtime.path() + "/core/state.json")
        << R"({"local": {"input-source": "Input source 2", "use-texture-render": "Y"}, "session": {"123456789": {"view_style": "adaptive"}}})";
    log = runtime.path() + "/control.log";
    const std::map<std::string, std::optional<std::string>> environment = {
        {"TARNWICK_RUNTIME_DIR", runtime.path()},  {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
        {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"}, {"HOME", runtime.path()},
        {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"},
        {"CORVEXA_STANDIN_CONTROL_LOG", log},     {"CORVEXA_STANDIN_FPS", std::to_string(fps)}};
    viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {"tarnwicktechnician://123456789"}, environment);
  }
  std::string peerLog() const { return fileText(log); }
};

// The session window once it shows and the peer's colour bars fill its picture below the tab
// strip; none, with the failure said, when either does not come.
std::optional<TopWindow> windowShowingFrames(Display& display, RemoteWindow& remote) {
  std::optional<TopWindow> window;
  if (!eventually([&] { return (window = display.shown("Remote computer - Tarnwick Viewer")).has_value(); })) {
    ADD_FAILURE() << describe(display.windows()) << remote.viewer->errors();
    return std::nullopt;
  }
  if (!eventually([&] { return display.findColour(window->id, kTopBar, 40, 10, 200).has_value(); }, std::chrono::seconds(30))) {
    ADD_FAILURE() << remote.viewer->errors();
    return std::nullopt;
  }
  return window;
}

// The x of the pointer in the last line the peer logged for a key of `label`, -1 when none.
int pointerXAtKey(const std::string& log, const std::string& label) {
  std::istringstream lines(log);
  int x = -1;
  for (std::string line; std::getline(lines, line);) {
    const auto keys = line.find("KEYS:");
    const auto mouse = line.find("MOUSE: ");
    if (keys == std::string::npos || mouse == std::string::npos) continue;
    if (line.size() < label.size() + 1 || line.compare(line.size() - label.size() - 1, std::string::npos, " " + label) != 0)
      continue;
    x = std::atoi(line.c_str() + mouse + 7);
  }
  return x;
}

TEST(RemoteWindowXvfbTest, TheWindowShowsThePeersFramesAndAClickAndAKeyReachThePeer) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  RemoteWindow remote(15);
  ASSERT_NE(remote.viewer, nullptr);
  auto& viewer = remote.viewer;
  const std::optional<TopWindow> window = windowShowingFrames(display, remote);
  ASSERT_TRUE(window);

  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, left, top, width, height));
  // A click takes the keyboard for the session; clicks and keys are repeated until the peer
  // reports them, as keys typed while "Connecting..." goes may be lost.
  ASSERT_TRUE(eventually([&] {
    display.click(window->id, width / 2, height / 2);
    display.key(window->id, XK_q);
    return eventually([&] {
      const std::string text = remote.peerLog();
      return text.find("LEFT DOWN") != std::string::npos && text.find("KEYS:") != std::string::npos && text.find(" Q") != std::string::npos;
    }, std::chrono::seconds(2));
  }, std::chrono::seconds(30))) << remote.peerLog() << viewer->errors();
  // The peer draws what it got into its later frames, and the window shows them.
  EXPECT_TRUE(eventually([&] { return display.findColour(window->id, kPlate, 40, 6, 500).has_value(); }, std::chrono::seconds(20)));
  ::mkdir(TARNWICK_SCREENSHOT_DIR, 0755);
  saveScreenshot(display, window->id, std::string(TARNWICK_SCREENSHOT_DIR) + "/remote_window_xvfb.png");

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

// Frames streaming as fast as the peer draws them leave the input its turn: a pointer move and
// keys typed while they stream reach the peer, and the picture keeps up with them.
TEST(RemoteWindowXvfbTest, APointerMoveAndKeysReachThePeerWhileFramesStream) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  RemoteWindow remote(200);
  ASSERT_NE(remote.viewer, nullptr);
  auto& viewer = remote.viewer;
  const std::optional<TopWindow> window = windowShowingFrames(display, remote);
  ASSERT_TRUE(window);
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, left, top, width, height));
  // The keyboard is the session's once a click and a key have reached the peer.
  ASSERT_TRUE(eventually([&] {
    display.click(window->id, width / 3, height / 2);
    display.key(window->id, XK_q);
    return eventually([&] { return pointerXAtKey(remote.peerLog(), "Q") >= 0; }, std::chrono::seconds(2));
  }, std::chrono::seconds(30))) << remote.peerLog() << viewer->errors();
  const int clickedAt = pointerXAtKey(remote.peerLog(), "Q");

  // Moved right with no button down, then keys: the peer logs them with the pointer where the
  // move took it, so both the move and the keys went through while the frames streamed.
  display.move(window->id, width * 2 / 3, height / 2);
  ASSERT_TRUE(display.type(window->id, "wz"));
  EXPECT_TRUE(eventually([&] { return pointerXAtKey(remote.peerLog(), "Z") > clickedAt; }, std::chrono::seconds(20))) << remote.peerLog();
  const std::string log = remote.peerLog();
  EXPECT_NE(log.find(" Q W Z"), std::string::npos) << log;
  // The peer's later frames, with the keys it got drawn on its plate, reach the window.
  EXPECT_TRUE(eventually([&] { return display.findColour(window->id, kPlate, 40, 6, 500).has_value(); }, std::chrono::seconds(20)));

  display.requestClose(window->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
