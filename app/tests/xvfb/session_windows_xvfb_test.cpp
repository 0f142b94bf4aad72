// The viewer as a user starts it, on a real X server (run under xvfb-run): a launch
// link opens a session window instead of the main window, a second start with another
// link adds a tab there, and closing every window ends the viewer.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/tests/child_process.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using runner::testing::ChildProcess;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;
using runner::testing::TempFolder;

class SessionWindowsXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display) << "run under xvfb-run";
    ::mkdir((runtime.path() + "/xdg").c_str(), 0700);
    ::mkdir((runtime.path() + "/system").c_str(), 0700);
    // The core keeps its stores here; the user has turned the question before closing
    // several tabs off.
    ::mkdir((runtime.path() + "/core").c_str(), 0700);
    std::ofstream(runtime.path() + "/core/state.json") << R"({"local": {"enable-confirm-closing-tabs": "N"}})";
    environment = {{"TARNWICK_RUNTIME_DIR", runtime.path()},
                   {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
                   {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},
                   {"HOME", runtime.path()},
                   {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"},
                   {"QT_QPA_PLATFORM", "xcb"}};
  }
  std::unique_ptr<ChildProcess> start(const std::string& link) {
    return ChildProcess::start(TARNWICK_RUNNER_PATH, {link}, environment);
  }
  // The viewer started without arguments, once its main window shows.
  void startWithMainWindow(std::unique_ptr<ChildProcess>& viewer, std::optional<TopWindow>& main) {
    viewer = ChildProcess::start(TARNWICK_RUNNER_PATH, {}, environment);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(eventually([&] { return (main = display.shown("Tarnwick Viewer")).has_value(); }))
        << describe(display.windows()) << viewer->errors();
  }

  TempFolder runtime;
  Display display;
  std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(SessionWindowsXvfbTest, LaunchLinksOpenSessionTabsAndClosingEveryWindowEndsTheViewer) {
  auto viewer = start("tarnwicktechnician://123456789");
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(viewer->waitForError("[ui] session window 1: tab 123456789")) << viewer->errors();
  std::optional<TopWindow> session;
  ASSERT_TRUE(eventually([&] { return (session = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  // The entry names the launch link without its text (it may carry a password).
  EXPECT_NE(viewer->errors().find("[ui] entry: <link>\n"), std::string::npos) << viewer->errors();
  EXPECT_EQ(viewer->errors().find("tarnwicktechnician://123456789"), std::string::npos) << viewer->errors();
  // The session window is what the user sees; the main window stays hidden.
  EXPECT_FALSE(display.shown("Tarnwick Viewer"));

  // A second start hands its link to the running viewer and ends as a second instance does.
  auto second = start("tarnwicktechnician://987654321");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitForExit(), 1) << second->errors();
  EXPECT_TRUE(viewer->waitForError("[ui] session window 1: tab 987654321")) << viewer->errors();
  EXPECT_FALSE(display.shown("Tarnwick Viewer"));

  // A link the viewer does not understand brings the viewer forward instead of nothing.
  auto third = start("tarnwicktechnician://rdp/");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->waitForExit(), 1) << third->errors();
  std::optional<TopWindow> main;
  EXPECT_TRUE(eventually([&] { return (main = display.shown("Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();

  display.requestClose(session->id);
  if (main) display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

// The camera and port-forward windows run their sessions while the viewer ends.
TEST_F(SessionWindowsXvfbTest, CameraAndPortForwardLinksOpenTheirWindowsAndClosingThemEndsTheViewer) {
  struct Case {
    const char* link;
    const char* started;  // a line the window's page writes, when it writes one
  };
  for (const Case& c : {Case{"tarnwicktechnician://view-camera/123456789", nullptr},
                        Case{"tarnwicktechnician://port-forward/123456789", "Port forward page init success with id 123456789"}}) {
    auto viewer = start(c.link);
    ASSERT_NE(viewer, nullptr);
    std::optional<TopWindow> window;
    ASSERT_TRUE(eventually([&] { return (window = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
        << describe(display.windows()) << viewer->errors();
    if (c.started) {
      EXPECT_TRUE(viewer->waitForError(c.started)) << viewer->errors();
    }
    display.requestClose(window->id);
    EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << c.link << viewer->errors();
  }
}

TEST_F(SessionWindowsXvfbTest, ASecondStartWithConnectionArgumentsOpensTheirSession) {
  std::unique_ptr<ChildProcess> viewer;
  std::optional<TopWindow> main;
  ASSERT_NO_FATAL_FAILURE(startWithMainWindow(viewer, main));
  auto second = ChildProcess::start(TARNWICK_RUNNER_PATH, {"--connect", "123456789", "--password", "secret-1"}, environment);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitForExit(), 1) << second->errors();
  ASSERT_TRUE(viewer->waitForError("[ui] session window 1: tab 123456789")) << viewer->errors();
  std::optional<TopWindow> session;
  ASSERT_TRUE(eventually([&] { return (session = display.shown("Remote computer - Tarnwick Viewer")).has_value(); }))
      << describe(display.windows()) << viewer->errors();
  EXPECT_EQ(viewer->errors().find("uri is empty"), std::string::npos) << viewer->errors();
  EXPECT_EQ(viewer->errors().find("secret-1"), std::string::npos) << viewer->errors();
  // An administrator terminal asked for without a computer: no session, yet the wish is set.
  auto third = ChildProcess::start(TARNWICK_RUNNER_PATH, {"--terminal-admin"}, environment);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->waitForExit(), 1) << third->errors();
  ASSERT_TRUE(viewer->waitForError("[link] the forwarded command line asks for no session")) << viewer->errors();
  std::ifstream stored(runtime.path() + "/core/state.json");
  const std::string state((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(state.find("\"IS_TERMINAL_ADMIN\":\"Y\""), std::string::npos) << state;
  display.requestClose(session->id);
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

// Sessions to three computers, opened by launch links (each with its own one-time route
// token) and closed again, six times over: every session window opens inside the screen, and
// the core's stores keep no route token once the viewer has ended.
TEST_F(SessionWindowsXvfbTest, ReopenedSessionWindowsStayOnTheScreenAndKeepNoRouteToken) {
  std::unique_ptr<ChildProcess> viewer;
  std::optional<TopWindow> main;
  ASSERT_NO_FATAL_FAILURE(startWithMainWindow(viewer, main));
  // The lines the viewer writes as it places a window: a saved frame restored at a position,
  // or none saved yet.
  auto placements = [&] {
    viewer->waitForError("\n(a line no one writes)\n", std::chrono::milliseconds(60));  // takes in what the viewer wrote
    std::vector<std::string> out;
    std::istringstream lines(viewer->errors());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("restore lpos: ", 0) == 0 || line.rfind("No window position saved", 0) == 0) out.push_back(line);
    return out;
  };
  const std::string token = "rt_" + std::string(40, 'Q');
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const size_t placedBefore = placements().size();
    const std::string peer = "12345678" + std::to_string(round % 3);
    const std::string link = "tarnwicktechnician://" + peer + "/r@h.example:21216?key=c2VydmVy~" + token +
                             std::to_string(round) + "&password=ct_" + std::string(43, 'p');
    auto second = start(link);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->waitForExit(), 1) << second->errors();
    std::optional<TopWindow> session;
    ASSERT_TRUE(eventually([&] {
      // The first window opens where the window system puts it; later ones are placed.
      const bool placed = round == 0 || placements().size() > placedBefore;
      return placed && (session = display.shown("Remote computer - Tarnwick Viewer"));
    })) << describe(display.windows()) << viewer->errors();
    // Where the viewer put it, once the X server has it there.
    const std::vector<std::string> placed = placements();
    const std::string last = round == 0 || placed.empty() ? std::string() : placed.back();
    int wantX = -1, wantY = -1, x = 0, y = 0, width = 0, height = 0;
    std::sscanf(last.c_str(), "restore lpos: %*[^,], offset:%d.0/%d.0", &wantX, &wantY);
    EXPECT_TRUE(eventually([&] {
      return display.geometry(session->id, x, y, width, height) && (wantX < 0 || (x == wantX && y == wantY));
    })) << last << " at " << x << "," << y;
    EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080)
        << x << "," << y << " " << width << "x" << height << " " << last;
    display.requestClose(session->id);
    ASSERT_TRUE(eventually([&] { return !display.shown("Remote computer - Tarnwick Viewer"); }))
        << describe(display.windows()) << viewer->errors();
  }
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
  std::ifstream stored(runtime.path() + "/core/state.json");
  const std::string state((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(state.find("\"123456780\""), std::string::npos) << state;
  EXPECT_EQ(state.find("rt_"), std::string::npos) << state;
  // The toolbar's drag bounds, written once, are the shortest texts of their numbers.
  EXPECT_NE(state.find("\"remote-menubar-drag-left\":\"0\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"remote-menubar-drag-right\":\"1\""), std::string::npos) << state;
}

TEST_F(SessionWindowsXvfbTest, WithoutALinkTheMainWindowShowsAndClosingItEndsTheViewer) {
  std::unique_ptr<ChildProcess> viewer;
  std::optional<TopWindow> main;
  ASSERT_NO_FATAL_FAILURE(startWithMainWindow(viewer, main));
  // The window's debug lines are written once each.
  ASSERT_TRUE(viewer->waitForError("_globalFFI init end\n")) << viewer->errors();
  const std::string& written = viewer->errors();
  const size_t first = written.find("_globalFFI init end\n");
  EXPECT_EQ(written.find("_globalFFI init end\n", first + 1), std::string::npos) << written;
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
