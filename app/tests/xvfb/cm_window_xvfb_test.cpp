// The connection manager as the supported computer's user sees it on a real X server (run under
// xvfb-run): the viewer started with --cm shows its 300 x 490 window for a client the stand-in
// core announces, titled after the peer (an unknown peer reads "Remote computer"), and closes by
// itself once the last client is removed; a client's message widens it to show the chat,
// where the user answers.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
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

std::optional<TopWindow> shownWithTitlePart(Display& display, const std::string& part) {
  for (const auto& w : display.windows())
    if (w.viewable && w.title.find(part) != std::string::npos) return w;
  return std::nullopt;
}

// The viewer started with --cm in a runtime folder of its own, the stand-in core playing
// `script`; what the core sent on is logged to control.log in that folder.
std::unique_ptr<ChildProcess> startConnectionManager(const TempFolder& runtime, const std::string& script) {
  for (const char* folder : {"/xdg", "/system", "/core"}) ::mkdir((runtime.path() + folder).c_str(), 0700);
  const std::map<std::string, std::optional<std::string>> environment = {
      {"TARNWICK_RUNTIME_DIR", runtime.path()},         {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
      {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},     {"HOME", runtime.path()},
      {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"}, {"QT_QPA_PLATFORM", "xcb"},
      {"CORVEXA_STANDIN_CM_SCRIPT", script},             {"CORVEXA_STANDIN_CONTROL_LOG", runtime.path() + "/control.log"}};
  return ChildProcess::start(TARNWICK_RUNNER_PATH, {"--cm"}, environment);
}

TEST(CmWindowXvfbTest, TheWindowShowsTheAnnouncedClientAndClosesWhenItIsRemoved) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
  auto viewer = startConnectionManager(runtime, R"([
    {"wait_ms": 500},
    {"connect": {"id": 5, "name": "Ann", "peer_id": "418207635", "authorized": true}},
    {"wait_ms": 4000},
    {"disconnect": {"id": 5, "close": true}}])");
  ASSERT_NE(viewer, nullptr);

  std::optional<TopWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = shownWithTitlePart(display, " - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(display.geometry(window->id, x, y, width, height));
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 490);
  // The client's removal closes the window, which ends the process.
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

// The mean relative luminance of the pixels in a box of the window.
double meanLuminance(Display& display, Window window, int x0, int y0, int x1, int y1) {
  int width = 0, height = 0;
  const auto pixels = display.pixels(window, width, height);
  auto channel = [](unsigned v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  double sum = 0;
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      const unsigned rgb = pixels[static_cast<size_t>(y) * width + x];
      sum += 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
      ++n;
    }
  return n ? sum / n : 0;
}

// A client's message opens the side page: the window widens to 700 x 490 where it stands,
// the chat shows on the left of the card on the theme's ground, and a reply typed into it
// reaches the client.
TEST(CmWindowXvfbTest, AClientsMessageWidensTheWindowAndAReplyTypedInTheChatIsSent) {
  for (const std::string theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    Display display;
    ASSERT_TRUE(display) << "run under xvfb-run";
    TempFolder runtime;
    ::mkdir((runtime.path() + "/core").c_str(), 0700);
    std::ofstream(runtime.path() + "/core/state.json") << R"({"local": {"theme": ")" << theme << R"("}})";
    auto viewer = startConnectionManager(runtime, R"([
      {"wait_ms": 500},
      {"connect": {"id": 5, "name": "Ann", "peer_id": "418207635", "authorized": true}},
      {"wait_ms": 1500},
      {"chat": {"id": 5, "text": "Hello from Ann"}},
      {"wait_ms": 25000},
      {"disconnect": {"id": 5, "close": true}}])");
    ASSERT_NE(viewer, nullptr);
    const std::string log = runtime.path() + "/control.log";

    std::optional<TopWindow> window;
    ASSERT_TRUE(eventually([&] { return (window = shownWithTitlePart(display, " - Tarnwick Viewer")).has_value(); }))
        << describe(display.windows()) << viewer->errors();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(eventually([&] { return display.geometry(window->id, x, y, width, height) && width == 700; }))
        << width << " x " << height << viewer->errors();
    EXPECT_EQ(height, 490);
    // The messages' ground is the window's: dark in the dark theme, light in the light one.
    const bool dark = theme == "dark";
    EXPECT_TRUE(eventually([&] {
      const double l = meanLuminance(display, window->id, 0, 40, 400, height - 80);
      return dark ? l < 0.2 : l > 0.6;
    })) << "the chat's ground does not follow the theme";

    // The chat's input runs along the bottom of the side page, which fills the left 400 pixels.
    display.click(window->id, 200, height - 34);
    ASSERT_TRUE(display.type(window->id, "Thanks\n"));
    auto sent = [&] {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line))
        if (line == "cm-chat 5 Thanks") return true;
      return false;
    };
    EXPECT_TRUE(eventually(sent)) << viewer->errors();
    // The client's removal closes the window, which ends the process.
    EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(40)), 0) << viewer->errors();
  }
}

}  // namespace
}  // namespace tarnwick::app
