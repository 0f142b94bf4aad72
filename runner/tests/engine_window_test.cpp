// The runner's window in this process: placement and DPI, the foreground request,
// the first-frame ticks on the virtual clock, the host channel and the plugins.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "engine/engine_instance.h"
#include "engine/method_channel.h"
#include "engine/plugins/multi_window.h"
#include "engine/view_controller.h"
#include "platform/gui/cursor.h"
#include "platform/gui/foreground.h"
#include "platform/gui/monitors.h"
#include "platform/gui/timer_clock.h"
#include "platform/gui/ui_thread.h"
#include "platform/gui/window.h"
#include "platform/gui/window_class.h"
#include "runner/engine_window.h"
#include "runner/host_channel.h"
#include "runner/plugin_registration.h"
#include "runner/program_version.h"
#include "runner/tests/child_process.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::runner {
namespace {

using std::chrono::milliseconds;

// The module is found beside the test's own executable, so the working directory does not matter.
std::string testModule() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/testdata/engine_test_module.so";
}

// Gives each test its own runtime folder, a virtual timer clock and one 96 DPI monitor whose work
// area is 40 pixels shorter than the screen. Timers move only when a test calls tick, while posted
// work such as frames and channel replies needs processPendingMessages, so a test controls the two
// separately.
class RunnerWindowTest : public ::testing::Test {
 protected:
  // Kept for the whole run: the desktop connection must not end during static teardown.
  static platform::gui::UiThread& uiThread() {
    static auto* thread = new platform::gui::UiThread;
    return *thread;
  }
  static void SetUpTestSuite() { uiThread(); }

  void SetUp() override {
    ::setenv("TARNWICK_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // The clock and the monitors are replaced before any window exists, so a launch already uses
    // them for its timer and its placement.
    platform::gui::setTimerClockForTesting(&clock_);
    platform::gui::setMonitorsForTesting(std::vector<platform::gui::MonitorInfo>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true}});
  }
  void TearDown() override {
    // The window goes first, while its clock is still installed, and what its destruction left in
    // the queue is handled next. The clock is a member of the fixture, so its pointer has to be
    // withdrawn before the fixture itself is destroyed.
    window_.reset();
    platform::gui::UiThread::processPendingMessages();
    platform::gui::setMonitorsForTesting(std::nullopt);
    platform::gui::setTimerClockForTesting(nullptr);
    ::unsetenv("TARNWICK_RUNTIME_DIR");
  }

  // Replaces the window of an earlier launch in the same test, so a reference returned before is
  // no longer valid. The new object is constructed before the old one is destroyed, and launched
  // after that.
  EngineWindow& launch(const std::string& title = "Tarnwick test", bool taskbar = true) {
    window_ = std::make_unique<EngineWindow>(UiProject("assets", "icudtl.dat", testModule()));
    EXPECT_TRUE(window_->Launch(title, 10, 10, 800, 600, taskbar));
    return *window_;
  }

  // Needs a window that is still open, since the controller is null once the window has been
  // closed.
  engine::Engine& engineOf(EngineWindow& window) {
    return *engine::Engine::fromRef(UiEngineViewControllerGetEngine(window.viewControllerForTesting()));
  }
  int forcedRedraws(EngineWindow& window) {
    return engine::ViewController::fromRef(window.viewControllerForTesting())->forcedRedrawsForTesting();
  }
  // Goes from the controller to its view, from there to the native window and then to the Qt
  // widget, which lets a test switch off the view's painting.
  QWidget* viewWidget(EngineWindow& window) {
    return platform::gui::widgetForWindow(platform::gui::WindowHandle{UiEngineViewGetWindow(UiEngineViewControllerGetView(window.viewControllerForTesting()))});
  }
  // The 200 ms here have to match kFirstFrameTimerPeriod, so that tick(5) advances the clock by
  // one second and makes five timer ticks.
  void tick(int count = 1) { clock_.advance(milliseconds(200 * count)); }

  testing::TempFolder runtime_;
  platform::gui::VirtualTimerClock clock_;
  std::unique_ptr<EngineWindow> window_;
};

// The UI module asks the process for its package version; the runner makes it the viewer's.
TEST_F(RunnerWindowTest, TheProcessReportsTheViewersVersion) {
  announceProgramVersion();
  EXPECT_FALSE(kViewerVersion.empty());
  EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), kViewerVersion);
}

TEST_F(RunnerWindowTest, PlacementIsScaledByTheMonitorDpi) {
  // 144 DPI is 1.5 times 96, so the position 10, 10 becomes 15, 15 and the size 800 by 600 becomes
  // 1200 by 900. The initial geometry itself stays unscaled; the launch applies the factor.
  platform::gui::setMonitorsForTesting(std::vector<platform::gui::MonitorInfo>{{{0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 144, true}});
  ASSERT_EQ(initialWindowGeometry(), (WindowGeometry{10, 10, 800, 600}));
  auto& window = launch();
  EXPECT_EQ(platform::gui::windowRect(window.WindowHandle()), (platform::gui::Rect{15, 15, 15 + 1200, 15 + 900}));
  EXPECT_FALSE(platform::gui::isWindowVisible(window.WindowHandle()));  // the UI shows it
  const platform::gui::WindowHandle view{UiEngineViewGetWindow(UiEngineViewControllerGetView(window.viewControllerForTesting()))};
  EXPECT_EQ(platform::gui::parentWindow(view), window.WindowHandle());
  EXPECT_EQ(platform::gui::windowRect(view), (platform::gui::Rect{0, 0, 1200, 900}));

  // A move to a monitor of another DPI takes the suggested rectangle.
  auto moved = platform::gui::makeMessage(platform::gui::MessageKind::DpiChanged, 96);
  // This rectangle is 800 by 600, the size the view has to take on below.
  moved.rect = platform::gui::Rect{40, 30, 840, 630};
  platform::gui::sendMessage(window.WindowHandle(), moved);
  EXPECT_EQ(platform::gui::windowRect(window.WindowHandle()), moved.rect);
  platform::gui::showWindow(window.WindowHandle(), platform::gui::ShowCommand::ShowNormal);
  EXPECT_EQ(platform::gui::windowRect(view), (platform::gui::Rect{0, 0, 800, 600}));  // the content follows the client area
}

TEST_F(RunnerWindowTest, InitialGeometryFitsTheWorkArea) {
  struct Case {
    // An empty list means a desktop without monitors, whereas std::nullopt, as passed in TearDown,
    // removes the replacement.
    std::optional<std::vector<platform::gui::MonitorInfo>> monitors;
    WindowGeometry expected;
  };
  // The offset of 10 counts from the work area's corner, and the size is cut at its far edges.
  // With a work area from (100, 50) to (700, 500) the window starts at (110, 60), which leaves 700
  // - 110 = 590 by 500 - 60 = 440. The fallback area is large enough for the full 800 by 600.
  const std::vector<Case> cases = {
      {std::vector<platform::gui::MonitorInfo>{{{0, 0, 700, 500}, {100, 50, 700, 500}, 96, true}}, {110, 60, 590, 440}},
      {std::vector<platform::gui::MonitorInfo>{}, {10, 10, 800, 600}},  // no monitor: (0, 0, 1280, 984)
  };
  for (const auto& c : cases) {
    platform::gui::setMonitorsForTesting(c.monitors);
    EXPECT_EQ(initialWindowGeometry(), c.expected);
  }
}

TEST_F(RunnerWindowTest, ModesTitlesAndTaskbarButtons) {
  struct Case {
    std::vector<std::string> arguments;
    std::string title;
    bool taskbar;
  };
  // An argument such as --cm-other selects the connection manager here, although
  // settleSingleInstance lets a second instance start only for an exact --cm. The connection
  // manager is the one mode without a taskbar button.
  const std::vector<Case> cases = {
      {{}, "App", true},
      {{"--cm"}, "App - Connection Manager", false},
      {{"--cm-other"}, "App - Connection Manager", false},
      {{"--install"}, "App - Install", true},
      {{"link", "--cm"}, "App", true},  // only the first argument chooses
  };
  for (const auto& c : cases) {
    const auto mode = windowModeFor(c.arguments);
    EXPECT_EQ(windowTitleFor("App", mode), c.title);
    EXPECT_EQ(showsInTaskbar(mode), c.taskbar);
    auto& window = launch(c.title, showsInTaskbar(mode));
    EXPECT_EQ(platform::gui::windowTitle(window.WindowHandle()), c.title);
    EXPECT_EQ(platform::gui::hasTaskbarButton(window.WindowHandle()), c.taskbar);
  }
}

// A launch that acts on the variable also removes it, so the request is not passed on to later
// launches or child processes. Any value other than exactly 1 neither raises the window nor is
// removed.
TEST_F(RunnerWindowTest, OnlyForegroundRequestOfOneActsAndIsCleared) {
  for (const char* value : {"1", "true", "11"}) {
    ::setenv("SET_FOREGROUND_WINDOW", value, 1);
    auto& window = launch();
    const bool acts = std::string(value) == "1";
    EXPECT_EQ(platform::gui::foregroundWindow() == window.WindowHandle(), acts) << value;
    const char* left = std::getenv("SET_FOREGROUND_WINDOW");
    EXPECT_EQ(left == nullptr, acts) << value;
    // Each value starts without a window left from the one before, so a window raised earlier
    // cannot affect the foreground check.
    window_.reset();
  }
  ::unsetenv("SET_FOREGROUND_WINDOW");
}

TEST_F(RunnerWindowTest, WithoutAFrameTheTicksRedrawThenNudgeThenGiveUp) {
  auto& window = launch();
  // Shown, with a view that draws nothing, as an engine too busy to produce a frame.
  viewWidget(window)->setUpdatesEnabled(false);
  platform::gui::showWindow(window.WindowHandle(), platform::gui::ShowCommand::ShowNormal);
  // Ticks 1 and 2 each force a redraw. Ticks 3 to 25 nudge the view instead, which makes 23 nudges
  // and leaves the redraws at 2.
  tick(2);
  EXPECT_EQ(forcedRedraws(window), 2);
  EXPECT_EQ(window.nudgesForTesting(), 0);
  tick(23);
  EXPECT_EQ(window.firstFrameTicksForTesting(), 25u);
  EXPECT_EQ(forcedRedraws(window), 2);
  EXPECT_EQ(window.nudgesForTesting(), 23);
  ::testing::internal::CaptureStderr();
  // Tick 26 is the first beyond kFirstFrameGiveUpTicks, and it is the one that prints the message
  // and ends the timer.
  tick();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("corvexa: UI window did not render its first frame, giving up.\n"),
            std::string::npos);
  EXPECT_FALSE(platform::gui::hasTimer(window.WindowHandle(), kFirstFrameTimerId));
  // With the timer gone, ten more periods leave the count at 26.
  tick(10);
  EXPECT_EQ(window.firstFrameTicksForTesting(), 26u);
  EXPECT_FALSE(window.firstFrameRenderedForTesting());
}

TEST_F(RunnerWindowTest, AWindowKeptHiddenGivesUpQuietlyAndDrawsOnceShown) {
  // The main window stays hidden while a launch link opens its session in another window.
  auto& window = launch();
  ::testing::internal::CaptureStderr();
  // Forty periods are well past the 26 it takes to give up, so the timer has ended by now; a
  // hidden window differs only in that no message is printed.
  tick(40);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("did not render its first frame"), std::string::npos);
  EXPECT_FALSE(platform::gui::hasTimer(window.WindowHandle(), kFirstFrameTimerId));
  EXPECT_FALSE(window.firstFrameRenderedForTesting());
  // Shown later, it gets a fresh round of ticks and its first frame.
  platform::gui::showWindow(window.WindowHandle(), platform::gui::ShowCommand::ShowNormal);
  EXPECT_EQ(window.firstFrameTicksForTesting(), 0u);
  EXPECT_TRUE(platform::gui::hasTimer(window.WindowHandle(), kFirstFrameTimerId));
  // The frame comes through the message queue and not through the virtual clock, which stands
  // still here, so no tick can come in between. The fixed number of turns keeps a frame that never
  // arrives from hanging the test.
  for (int i = 0; i < 10000 && !window.firstFrameRenderedForTesting(); ++i) platform::gui::UiThread::processPendingMessages();
  ASSERT_TRUE(window.firstFrameRenderedForTesting());
  // Nudges from the hidden round may already be counted, so the check below looks only at the
  // increase.
  const int nudges = window.nudgesForTesting();
  // The first tick after a frame nudges the view one last time and stops the timer.
  tick();
  EXPECT_EQ(window.nudgesForTesting(), nudges + 1);
  EXPECT_FALSE(platform::gui::hasTimer(window.WindowHandle(), kFirstFrameTimerId));
}

TEST_F(RunnerWindowTest, AShowBeforeTheFirstFrameRestartsTheCount) {
  auto& window = launch();
  tick(5);
  ASSERT_EQ(window.firstFrameTicksForTesting(), 5u);
  // Only the message is sent, with 1 for being shown, so the restart is checked without really
  // showing the window.
  platform::gui::sendMessage(window.WindowHandle(), platform::gui::makeMessage(platform::gui::MessageKind::ShowWindow, 1));
  EXPECT_EQ(window.firstFrameTicksForTesting(), 0u);
  tick();
  EXPECT_EQ(window.firstFrameTicksForTesting(), 1u);
  // Two redraws come from the first round and one from the single tick since the restart; the
  // total is not reset along with the ticks.
  EXPECT_EQ(forcedRedraws(window), 3);  // ticks 1 and 2 force a redraw again
}

TEST_F(RunnerWindowTest, AFrameBeforeTheFirstTickNudgesOnceAndStops) {
  auto& window = launch();
  platform::gui::showWindow(window.WindowHandle(), platform::gui::ShowCommand::ShowNormal);
  for (int i = 0; i < 10000 && !window.firstFrameRenderedForTesting(); ++i) platform::gui::UiThread::processPendingMessages();
  ASSERT_TRUE(window.firstFrameRenderedForTesting());
  // This tick finds the frame already drawn, so it goes straight to the single nudge without
  // forcing a redraw.
  tick();
  EXPECT_EQ(window.nudgesForTesting(), 1);
  EXPECT_EQ(forcedRedraws(window), 0);
  EXPECT_FALSE(platform::gui::hasTimer(window.WindowHandle(), kFirstFrameTimerId));
}

TEST_F(RunnerWindowTest, ASecondStartWithoutArgumentsShowsAndRaisesTheRunningWindow) {
  // This process holds the running instance, hidden as a main window is while its UI
  // is still busy; a real second runner of the same name must bring it up.
  auto& window = launch("Raise me");
  ASSERT_FALSE(platform::gui::isWindowVisible(window.WindowHandle()));
  // The application name equals this window's title, which is what the second process searches
  // for. The other variables are removed so that values inherited from the test's environment
  // cannot change its course. With no arguments it raises the window instead of forwarding a
  // command line.
  auto second = testing::ChildProcess::start(TARNWICK_RUNNER_PATH, {},
                                             {{"TARNWICK_CORE_APP_NAME", "Raise me"},
                                              {"TARNWICK_CORE_HANDLES_COMMAND_LINE", std::nullopt},
                                              {"TARNWICK_CORE_DISABLE_INSTALLATION", std::nullopt},
                                              {"TARNWICK_CORE_APP_NAME_FAILS", std::nullopt}});
  ASSERT_NE(second, nullptr);
  // The second process waits on this one's answers, so this loop must keep turning.
  std::optional<int> code;
  // While the child is silent a turn takes about 50 ms, because waitForExit checks its 20 ms limit
  // only between drains of up to 50 ms. The 400 turns therefore allow it roughly 20 seconds.
  for (int i = 0; i < 400 && !code; ++i) {
    platform::gui::UiThread::processPendingMessages();
    code = second->waitForExit(milliseconds(20));
  }
  EXPECT_EQ(code, 1) << second->errors();
  EXPECT_TRUE(platform::gui::isWindowVisible(window.WindowHandle()));
  EXPECT_EQ(platform::gui::foregroundWindow(), window.WindowHandle());
}

TEST_F(RunnerWindowTest, ClosingTheWindowEndsTheMessageLoopWithZero) {
  auto& window = launch();
  window.QuitWhenClosed(true);
  // The handle is copied because the window object no longer has one after the close.
  const auto handle = window.WindowHandle();
  platform::gui::sendMessage(handle, platform::gui::makeMessage(platform::gui::MessageKind::Close));
  EXPECT_FALSE(platform::gui::isWindow(handle));
  EXPECT_FALSE(window.WindowHandle());
  EXPECT_EQ(window.viewControllerForTesting(), nullptr);
  platform::gui::postQuitMessage(99);  // ends the loop only when the close posted no quit of its own
  EXPECT_EQ(uiThread().runMessageLoop(), 0);
  // The class stays until the last window object is gone.
  EXPECT_TRUE(platform::gui::findWindowClass(Win32Window::WindowClassName()));
  // Closing destroyed the native window and the controller, but the object still counts as live;
  // the class is removed with the last object.
  window_.reset();
  EXPECT_EQ(Win32Window::liveWindowsForTesting(), 0);
  EXPECT_FALSE(platform::gui::findWindowClass(Win32Window::WindowClassName()));
}

TEST_F(RunnerWindowTest, BumpMouseMovesTheCursorByTheOffset) {
  auto& window = launch();
  engine::MethodChannel host(engineOf(window).messenger(), kHostChannel);
  using engine::EncodableValue;
  struct Case {
    const char* name;
    EncodableValue arguments;
    platform::gui::Point moved;
  };
  // The last two cases succeed without moving the cursor: no arguments at all, and a 64-bit 5 with
  // the text 3, since only 32-bit integers count as offsets.
  const std::vector<Case> cases = {
      {"map", EncodableValue(engine::EncodableMap{{"dx", 5}, {"dy", -3}}), {5, -3}},
      {"list of one", EncodableValue(engine::EncodableList{7}), {7, 0}},
      {"list", EncodableValue(engine::EncodableList{-2, 4}), {-2, 4}},
      {"nothing", EncodableValue(), {0, 0}},
      {"64-bit values", EncodableValue(engine::EncodableMap{{"dx", int64_t{5}}, {"dy", "3"}}), {0, 0}},
  };
  for (const auto& c : cases) {
    // Every case starts from the same point, so the results do not add up: 5 and -3 end at (105,
    // 97).
    ASSERT_TRUE(platform::gui::setCursorPosition({100, 100}));
    std::optional<engine::MethodReply> reply;
    host.invokeMethod("bumpMouse", c.arguments, [&](const engine::MethodReply& r) { reply = r; });
    // The reply arrives through the message queue, and the callback writes to a local variable, so
    // the loop has to run before that variable goes out of scope.
    for (int i = 0; i < 10000 && !reply; ++i) platform::gui::UiThread::processPendingMessages();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->kind, engine::MethodReply::Kind::Success) << c.name;
    EXPECT_EQ(reply->result, EncodableValue(true)) << c.name;
    EXPECT_EQ(platform::gui::cursorPosition(), (platform::gui::Point{100 + c.moved.x, 100 + c.moved.y})) << c.name;
  }
  std::optional<engine::MethodReply> other;
  // Method names are compared exactly, so this other spelling is not implemented.
  host.invokeMethod("bump_mouse", EncodableValue(), [&](const engine::MethodReply& r) { other = r; });
  for (int i = 0; i < 10000 && !other; ++i) platform::gui::UiThread::processPendingMessages();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, engine::MethodReply::Kind::NotImplemented);
}

TEST_F(RunnerWindowTest, PluginSetsOfTheMainWindowAndOfSubWindows) {
  auto& window = launch();
  EXPECT_EQ(engineOf(window).pluginNames(),
            (std::vector<std::string>{"FileDropPlugin", "MultiWindowPlugin", "FileSelectionPlugin", "CustomCursorPlugin",
                                      "GpuTexturePlugin", "ScreenListPlugin", "RgbaTexturePlugin", "LinkPlugin",
                                      "UrlLaunchPlugin", "WindowManagementPlugin", "WindowSizePlugin"}));
  ASSERT_EQ(MultiWindowPluginWindowCreatedCallback(), &OnSubWindowCreated);
  // A font change sent to the top-level window has to reach the engine as one reload.
  platform::gui::sendMessage(window.WindowHandle(), platform::gui::makeMessage(platform::gui::MessageKind::FontChange));
  EXPECT_EQ(engineOf(window).fontReloadsForTesting(), 1);
  // This controller is made directly and the callback is called by hand, so the engine shows just
  // the three plugins the runner adds, without those a real sub-window gets besides.
  engine::ViewController sub(200, 100, engine::Project{"assets", "icudtl.dat", testModule(), {"multi_window", "1", "{}"}});
  MultiWindowPluginWindowCreatedCallback()(sub.ref());
  EXPECT_EQ(sub.engine()->pluginNames(), (std::vector<std::string>{"FileDropPlugin", "RgbaTexturePlugin", "GpuTexturePlugin"}));
}

TEST_F(RunnerWindowTest, SubWindowsOfTheProgramGetItsPluginsAndTheMultiWindowOnes) {
  auto& window = launch();
  std::optional<engine::MethodReply> created;
  // The channel object lives only for this statement, while the reply is delivered later, in the
  // loop below.
  engine::MethodChannel(engineOf(window).messenger(), engine::plugins::kMultiWindowPluginChannel)
      .invokeMethod("createWindow", engine::EncodableValue(engine::EncodableMap{{engine::EncodableValue("arguments"), engine::EncodableValue("{}")}}),
                    [&](const engine::MethodReply& r) { created = r; });
  for (int i = 0; i < 10000 && !created; ++i) platform::gui::UiThread::processPendingMessages();
  // Success is required first because the window's id is then read from the result without a null
  // check; it comes as a 64-bit integer.
  ASSERT_TRUE(created && created->kind == engine::MethodReply::Kind::Success);
  auto* sub = engine::plugins::multiWindowEngineForTesting(engineOf(window), *created->result.getIf<int64_t>());
  ASSERT_NE(sub, nullptr);
  // The runner's three plugins come first, followed by the four that a window made through
  // createWindow has in addition.
  EXPECT_EQ(sub->pluginNames(), (std::vector<std::string>{"FileDropPlugin", "RgbaTexturePlugin", "GpuTexturePlugin", "MultiWindowPlugin",
                                                          "CustomCursorPlugin", "WindowSizePlugin", "UrlLaunchPlugin"}));
}

}  // namespace
}  // namespace tarnwick::runner
