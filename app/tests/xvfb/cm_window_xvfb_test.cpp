// The connection manager as the supported computer's user sees it on a real X server (run under
// xvfb-run): the viewer started with --cm shows its 300 x 490 window for a client the stand-in
// core announces, titled after the peer (an unknown peer reads "Remote computer"), and closes by
// itself once the last client is removed; a client's message widens it to show the chat,
// where the user answers.
#include <sys/stat.h>

#include <chrono>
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
using namespace std::chrono_literals;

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
  EXPECT_EQ(viewer->waitForExit(30s), 0) << viewer->errors();
}

// A client's message opens the side page: the window widens to 700 x 490 where it stands,
// the chat shows on the left of the card, and a reply typed into it reaches the client.
TEST(CmWindowXvfbTest, AClientsMessageWidensTheWindowAndAReplyTypedInTheChatIsSent) {
  Display display;
  ASSERT_TRUE(display) << "run under xvfb-run";
  TempFolder runtime;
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
  EXPECT_EQ(viewer->waitForExit(40s), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
