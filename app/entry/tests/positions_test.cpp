/*
 * Checks how window frames are turned into text, saved, restored and fitted to screens, and how
 * window events reach the tab strip. Each test that needs a window builds a TestWindow, whose
 * recorder replies to host calls from its answers map and keeps the calls made, whose windowCore
 * holds the stored texts, and whose clock moves only when a test advances it. Answers and stored
 * texts therefore go in first, then the code under test runs, and the recorded calls, writes or
 * state flags are compared last. The tests of pure functions for keys, sizes, offsets and screen
 * rectangles need no window.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <QCoro/QCoroTask>

#include "app/frame/desktop_tab.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/multi_window_manager.h"
#include "app/window/screens.h"
#include "app/window/window_position.h"
#include "app/window/state_global.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/window_management.h"

namespace tarnwick::app {
namespace {

using testing::TestWindow;

// Blocks in a local event loop until the task is done and hands back its result. A task that waits
// on the test clock can't finish in here, since nothing advances that clock meanwhile; such a task
// is started first, the clock is advanced, and only then is it passed to run.
template <class T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

engine::EncodableValue v(const char* k) { return engine::EncodableValue(k); }

// Builds a frame in the map form the host answers with. The four numbers stay int64_t, the same
// type intField asks for when it reads a frame back out of a recorded call.
engine::EncodableValue rect(int64_t l, int64_t t, int64_t w, int64_t h) {
  engine::EncodableMap m;
  m[v("left")] = engine::EncodableValue(l);
  m[v("top")] = engine::EncodableValue(t);
  m[v("width")] = engine::EncodableValue(w);
  m[v("height")] = engine::EncodableValue(h);
  return engine::EncodableValue(std::move(m));
}

// Precondition: args holds a map, and k is in it as an int64_t. Nothing is checked on the way, so
// callers first assert how many calls were recorded and only then index into them.
int64_t intField(const engine::EncodableValue& args, const char* k) {
  return *args.getIf<engine::EncodableMap>()->at(v(k)).getIf<int64_t>();
}

// One 1920 × 1080 screen with a 40-pixel taskbar.
void oneScreen(TestWindow& w) {
  // The answer builds a new list on each call and captures nothing, so it can outlive this
  // function. The visible bottom of 1040 is what later expected positions come from: a window 600
  // high can start no lower than 440, and one 720 high no lower than 320.
  w.host.recorder().answers["getScreenList"] = [](const engine::EncodableValue&) {
    engine::EncodableMap screen;
    screen[v("frame")] = rect(0, 0, 1920, 1080);
    screen[v("visibleFrame")] = rect(0, 0, 1920, 1040);
    return engine::EncodableValue(engine::EncodableList{engine::EncodableValue(std::move(screen))});
  };
}

TEST(LastWindowPositionTest, TextFormAndReading) {
  // Only three of the six fields are set, so the expected text also shows that unset fields are
  // written as null rather than left out.
  LastWindowPosition p;
  p.width = 1280;
  p.height = 720.5;
  p.isMaximized = true;
  EXPECT_EQ(p.toJson(),
            "{\"width\":1280.0,\"height\":720.5,\"offsetWidth\":null,\"offsetHeight\":null,\"isMaximized\":true,\"isFullscreen\":null}");
  // Reading the text back must give an equal record, with the null fields unset again.
  EXPECT_EQ(LastWindowPosition::loadFromString(p.toJson()), p);

  // Reading is strict about types but not about completeness. A size must be written with a
  // decimal point, so 800.0 is read while 800 and "800.0" in quotes are refused, and a flag must
  // be true or false, not 1. Keys that are absent or null leave their field unset, and negative
  // offsets are allowed.
  struct Case {
    const char* text;
    bool readable;
  };
  for (const Case& c : {Case{"", false}, Case{"{\"width\":800.0}", true}, Case{"{\"width\":800}", false},
                        Case{"{\"width\":\"800.0\"}", false}, Case{"{\"isMaximized\":1}", false}, Case{"not json", false},
                        Case{"{\"offsetWidth\":-5.0,\"offsetHeight\":null,\"isFullscreen\":false}", true}}) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto record = LastWindowPosition::loadFromString(c.text, &error);
    EXPECT_EQ(record.has_value(), c.readable);
    // An empty text is simply nothing saved; anything else unreadable is reported.
    EXPECT_EQ(error.empty(), c.readable || std::string(c.text).empty()) << error;
    if (!error.empty()) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test: the message must open with the fixed words and the offending text in quotes,
      // whatever reason follows.
      EXPECT_EQ(error.rfind(std::string("Failed to load LastWindowPosition \"") + c.text + "\" ", 0), 0u);
    }
  }
}

// Covers the three pure helpers that saving and restoring build on: the storage key, the size
// check and the offset check.
TEST(LastWindowPositionTest, KeysSizesAndOffsets) {
  EXPECT_EQ(windowFrameKey(WindowType::main, false, false), "wm_Main");
  EXPECT_EQ(windowFrameKey(WindowType::remoteDesktop, false, false), "wm_RemoteDesktop");
  // The first flag puts incoming_ and the second outgoing_ between the wm_ prefix and the window
  // kind, so these variants never share a stored frame with the plain kind.
  EXPECT_EQ(windowFrameKey(WindowType::main, true, false), "wm_incoming_Main");
  EXPECT_EQ(windowFrameKey(WindowType::terminal, false, true), "wm_outgoing_Terminal");

  // A side that is missing, zero or too large falls back to its default, 1280 wide or 720 high.
  // The last check fixes values that must survive: 1 is still accepted as a width and 6480 as a
  // height.
  EXPECT_EQ(adjustRestoreMainWindowSize(7000, 0), QSizeF(1280, 720));
  EXPECT_EQ(adjustRestoreMainWindowSize(std::nullopt, std::nullopt), QSizeF(1280, 720));
  EXPECT_EQ(adjustRestoreMainWindowSize(1, 6480), QSizeF(1, 6480));

  const std::vector<ScreenFrames> screens{{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}};
  // An offset is kept only if enough of the 800 × 600 window stays reachable. With a screen, 10
  // pixels are needed: at 1910 the overlap is 1920 - 1910 = 10, and at 1030 it is 1040 - 1030 = 10
  // against the visible frame. With no screens known, fixed limits apply: -790 leaves 800 - 790 =
  // 10 pixels and passes, -791 fails, 3830 is the last left edge accepted, and a top of -1 is
  // refused. A missing coordinate also refuses the pair.
  struct Case {
    std::optional<double> x, y;
    const std::vector<ScreenFrames>* screens;
    bool kept;
  };
  const std::vector<ScreenFrames> none;
  for (const Case& c : {Case{100, 100, &screens, true}, Case{1911, 100, &screens, false},  // 9 px overlap
                        Case{1910, 1030, &screens, true}, Case{3000, 100, &screens, false},  // screen gone
                        Case{std::nullopt, 5, &screens, false}, Case{3830, 0, &none, true}, Case{3831, 0, &none, false},
                        Case{-790, 0, &none, true}, Case{-791, 0, &none, false}, Case{0, -1, &none, false}}) {
    // The -1 here only fills the trace text for a missing coordinate; the call below still
    // receives the empty optional.
    SCOPED_TRACE(std::to_string(c.x.value_or(-1)) + "," + std::to_string(c.y.value_or(-1)));
    EXPECT_EQ(adjustRestoreMainWindowOffset(c.x, c.y, 800, 600, *c.screens).has_value(), c.kept);
  }
}

// A save without flush waits one second on the test clock, and a newer frame takes the place of
// the one that waits. A save with flush, the third argument, writes at once.
TEST(WindowPositionsTest, TwoMovesInASecondWriteOnceAndCloseWritesAtOnce) {
  TestWindow window;
  auto& answers = window.host.recorder().answers;
  // Captured by reference in the getFrame answer, so assigning to it moves the window between two
  // saves.
  int left = 100;
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [&left](const engine::EncodableValue&) { return rect(left, 50, 1000, 700); };
  WindowPositions& positions = window.instance->positions();
  run(positions.saveWindowPosition(WindowType::main));
  left = 120;
  run(positions.saveWindowPosition(WindowType::main));
  EXPECT_TRUE(window.windowCore.writes.empty());
  // One millisecond short of the delay nothing may be written; the next advance reaches exactly
  // 1000 ms. The single write must hold 120, the second position, and not the 100 seen first.
  window.host.clock().advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(window.windowCore.writes.empty());
  window.host.clock().advance(std::chrono::milliseconds(1));
  ASSERT_EQ(window.windowCore.writes.size(), 1u);
  EXPECT_EQ(window.windowCore.writes[0],
            "wm_Main={\"width\":1000.0,\"height\":700.0,\"offsetWidth\":120.0,\"offsetHeight\":50.0,\"isMaximized\":false,"
            "\"isFullscreen\":false}");
  // Unchanged and nothing pending: not written again, even with flush.
  run(positions.saveWindowPosition(WindowType::main, std::nullopt, true));
  EXPECT_EQ(window.windowCore.writes.size(), 1u);
  left = 300;
  // This save leaves a write pending, and the flush after it writes the frame at once. Advancing
  // two seconds then shows that the pending write was used up, as it would otherwise appear as a
  // third one.
  run(positions.saveWindowPosition(WindowType::main));
  run(positions.saveWindowPosition(WindowType::main, std::nullopt, true));
  EXPECT_EQ(window.windowCore.writes.size(), 2u);
  window.host.clock().advance(std::chrono::seconds(2));
  EXPECT_EQ(window.windowCore.writes.size(), 2u);
}

// A maximised window's own frame is no use for restoring it later, so the save keeps the stored
// size and offset and changes only the flag. The host must not even be asked for the frame, which
// the empty getFrame list shows.
TEST(WindowPositionsTest, AMaximisedWindowKeepsItsFrameBeforeMaximising) {
  TestWindow window;
  // The earlier frame has to be in the store before the save, because the size and offset of the
  // new text are taken from it.
  window.windowCore.localUi["wm_Main"] =
      "{\"width\":900.0,\"height\":600.0,\"offsetWidth\":40.0,\"offsetHeight\":30.0,\"isMaximized\":false,\"isFullscreen\":false}";
  window.host.recorder().answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(true); };
  run(window.instance->positions().saveWindowPosition(WindowType::main, std::nullopt, true));
  ASSERT_EQ(window.windowCore.writes.size(), 1u);
  EXPECT_EQ(window.windowCore.writes[0],
            "wm_Main={\"width\":900.0,\"height\":600.0,\"offsetWidth\":40.0,\"offsetHeight\":30.0,\"isMaximized\":true,"
            "\"isFullscreen\":false}");
  EXPECT_TRUE(window.callsOf("getFrame").empty());

  // Restoring moves it there and then maximises it.
  window.host.recorder().calls.clear();
  oneScreen(window);
  // The current frame differs from the stored 40, 30, so the setFrame checked below can only have
  // taken its position from the store.
  window.host.recorder().answers["getFrame"] = [](const engine::EncodableValue&) { return rect(0, 0, 1360, 900); };
  EXPECT_TRUE(run(window.instance->positions().restoreWindowPosition(WindowType::main)));
  const auto set = window.callsOf("setFrame");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(intField(set[0].arguments, "left"), 40);
  EXPECT_EQ(intField(set[0].arguments, "top"), 30);
  // The order matters: the frame is set first and maximize is the last call, so leaving the
  // maximised state later returns the window to that frame.
  EXPECT_EQ(window.methods(engine::plugins::kWindowManagementPluginChannel).back(), "maximize");
}

// A session window without a frame of its own opens from its kind's frame, shifted by 56 pixels
// for each step of its window id, and by 56 more for each step of the display number. From 100,
// 80, window 2 lands at 100 + 112 = 212 and 80 + 112 = 192, and display 1 moves it on to 268, 248.
TEST(WindowPositionsTest, SessionWindowsOpenOffsetPerWindowAndDisplay) {
  TestWindow window;  // the main window places its session windows
  oneScreen(window);
  window.windowCore.localUi["wm_RemoteDesktop"] =
      "{\"width\":1000.0,\"height\":600.0,\"offsetWidth\":100.0,\"offsetHeight\":80.0,\"isMaximized\":false,\"isFullscreen\":false}";
  struct Case {
    std::optional<std::string> peer;
    std::optional<int> display;
    int64_t left, top;
  };
  // A peer's own frame is used without the window shift, so window 2 opens at exactly 500, 400.
  // Display 1 still adds 56: left becomes 556, but top would be 456 and the bottom 1056, so top
  // stops at 1040 - 600 = 440.
  window.windowCore.peerUi["own|wm_RemoteDesktop"] =
      "{\"width\":1000.0,\"height\":600.0,\"offsetWidth\":500.0,\"offsetHeight\":400.0,\"isMaximized\":false,\"isFullscreen\":false}";
  // A peer's own frame is found under its peer id whatever its peer string carries; a shift
  // that would push the window past the screen's visible bottom (1040) stops there.
  for (const Case& c : {Case{"fresh", std::nullopt, 212, 192}, Case{"fresh", 1, 268, 248}, Case{"own", std::nullopt, 500, 400},
                        Case{"own/r@h.example:21216?key=k~rt_one", std::nullopt, 500, 400}, Case{"own", 1, 556, 440}}) {
    SCOPED_TRACE(*c.peer + (c.display ? " display" : ""));
    window.host.recorder().calls.clear();
    // For these session windows the expected result is false even though a frame was set, so the
    // setFrame call below is what shows that the window was placed.
    EXPECT_FALSE(run(window.instance->positions().restoreWindowPosition(WindowType::remoteDesktop, 2, c.peer, c.display)));
    const auto set = window.callsOf("setFrame");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(intField(set[0].arguments, "windowId"), 2);
    EXPECT_EQ(intField(set[0].arguments, "left"), c.left);
    EXPECT_EQ(intField(set[0].arguments, "top"), c.top);
  }
  // Switched off: nothing moves.
  window.windowCore.environment["DISABLE_CORVEXA_RESTORE_WINDOW_POSITION"] = "1";
  window.host.recorder().calls.clear();
  EXPECT_FALSE(run(window.instance->positions().restoreWindowPosition(WindowType::remoteDesktop, 2, "fresh")));
  // With the variable set, the restore ends before any host call, including the question for the
  // screen list.
  EXPECT_TRUE(window.host.recorder().calls.empty());
}

// Windows 1, 2 and 3 open for new peers, each saves where it opened, and window 1 opens
// again for another new peer: each lands where its own id puts it from the first frame, not
// from the frame the window before it saved, and none leaves the screen.
TEST(WindowPositionsTest, ReopenedSessionWindowsDoNotWalkOffTheScreen) {
  // In the first case the shifts are 56, 112 and 168 from 254, 114, and window 1 gets its first
  // place again. In the second, left stops at 1920 - 1280 = 640 and top at 1040 - 720 = 320. The
  // fourth entry there is the telling one: taking a full 168 off window 3's 640 would store 472
  // and reopen window 1 at 528, not 640.
  struct Case {
    double left, top;
    std::vector<std::pair<int64_t, int64_t>> opened;  // windows 1, 2, 3, then 1 again
  };
  for (const Case& c : {Case{254, 114, {{310, 170}, {366, 226}, {422, 282}, {310, 170}}},
                        // Near the bottom right: the shifts stop at the visible frame's edge.
                        Case{600, 300, {{640, 320}, {640, 320}, {640, 320}, {640, 320}}}}) {
    TestWindow window;
    oneScreen(window);
    auto& answers = window.host.recorder().answers;
    answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
    // The values follow the order of the fields: width, height, left offset, top offset,
    // maximised, full screen.
    window.windowCore.localUi["wm_RemoteDesktop"] =
        LastWindowPosition{1280.0, 720.0, c.left, c.top, false, false}.toJson();
    std::vector<std::pair<int64_t, int64_t>> opened;
    int peer = 0;
    // The id repeats but the counter keeps going, so the second opening of window 1 is for a
    // fourth peer that has no frame of its own. Otherwise the restore would use that peer's frame
    // and the kind's frame would go untested.
    for (int id : {1, 2, 3, 1}) {
      const std::string name = "10000000" + std::to_string(++peer);
      window.host.recorder().calls.clear();
      run(window.instance->positions().restoreWindowPosition(WindowType::remoteDesktop, id, name + "?key=k~rt_" + name));
      const auto set = window.callsOf("setFrame");
      ASSERT_EQ(set.size(), 1u);
      const int64_t left = intField(set[0].arguments, "left"), top = intField(set[0].arguments, "top");
      opened.emplace_back(left, top);
      // The window now reports the place where it was just put, so the save below works on exactly
      // that frame. The answers copy their values because these locals end with each round of the
      // loop while the answers stay in place.
      answers["getFrame"] = [left, top](const engine::EncodableValue&) { return rect(left, top, 1280, 720); };
      answers["invoke"] = [name](const engine::EncodableValue&) { return engine::EncodableValue(name + "?key=k~rt_" + name); };
      run(window.instance->positions().saveWindowPosition(WindowType::remoteDesktop, id, true));
    }
    EXPECT_EQ(opened, c.opened);
    // Each computer's own frame is under its peer id; no key or value holds a route token.
    EXPECT_EQ(window.windowCore.peerUi.count("100000001|wm_RemoteDesktop"), 1u);
    // The peer strings given to both the restore and the save contain rt_, so finding it in any
    // stored key or value would mean that a peer string was stored whole.
    for (const auto& [k, value] : window.windowCore.peerUi) {
      EXPECT_EQ(k.find("rt_"), std::string::npos) << k;
      EXPECT_EQ(value.find("rt_"), std::string::npos) << value;
    }
  }
}

// Restoring a full-screen session window returns before the switch itself: the flag is still off
// after run and turns on once 300 ms have passed on the test clock. The tab bar is then hidden,
// and setFullScreen goes out as the last call on the sub-window channel.
TEST(WindowPositionsTest, FullScreenSessionWindowGoesFullScreenLater) {
  TestWindow window(3);
  oneScreen(window);
  window.windowCore.localUi["wm_FileTransfer"] =
      "{\"width\":1000.0,\"height\":600.0,\"offsetWidth\":10.0,\"offsetHeight\":10.0,\"isMaximized\":false,\"isFullscreen\":true}";
  run(window.instance->positions().restoreWindowPosition(WindowType::fileTransfer, 3));
  EXPECT_FALSE(window.instance->stateGlobal().fullscreen.get());
  window.host.clock().advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(window.instance->stateGlobal().fullscreen.get());
  EXPECT_FALSE(window.instance->stateGlobal().showTabBar.get());
  EXPECT_EQ(window.methods(engine::plugins::kMultiWindowPluginChannel).back(), "setFullScreen");
}

// The window's frame is stored once for each peer that has a tab in it and once for the window
// kind.
TEST(WindowPositionsTest, ASessionFrameIsSavedForEachOfItsPeers) {
  TestWindow window;
  auto& answers = window.host.recorder().answers;
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [](const engine::EncodableValue&) { return rect(10, 20, 1000, 700); };
  // Tabs name their peers by peer string; a launch link's carries a one-time route token.
  answers["invoke"] = [](const engine::EncodableValue&) {
    // A comma-separated list of three peer strings that name two peers. Everything from the slash
    // or question mark on is dropped for the key, so the first and third entries both become
    // 123456789 and the store ends with two peer frames.
    return engine::EncodableValue("123456789/r@h.example:21216?key=k~rt_one,b,123456789/r@h.example:21216?tarnwick-monitor=1");
  };
  // Window 1 opens 56 pixels from the kind's frame, and the save takes that off again: 10 - 56 =
  // -46 and 20 - 56 = -36. The peers' frames keep the true 10, 20.
  run(window.instance->positions().saveWindowPosition(WindowType::remoteDesktop, 1, true));
  const std::string frame =
      "{\"width\":1000.0,\"height\":700.0,\"offsetWidth\":10.0,\"offsetHeight\":20.0,\"isMaximized\":false,\"isFullscreen\":false}";
  EXPECT_EQ(window.windowCore.peerUi["123456789|wm_RemoteDesktop"], frame);
  EXPECT_EQ(window.windowCore.peerUi["b|wm_RemoteDesktop"], frame);
  EXPECT_EQ(window.windowCore.peerUi.size(), 2u);
  // The kind's frame is kept without window 1's opening shift.
  EXPECT_EQ(window.windowCore.localUi["wm_RemoteDesktop"],
            "{\"width\":1000.0,\"height\":700.0,\"offsetWidth\":-46.0,\"offsetHeight\":-36.0,\"isMaximized\":false,\"isFullscreen\":false}");

  // A session kind needs its window id.
  window.windowCore.writes.clear();
  run(window.instance->positions().saveWindowPosition(WindowType::remoteDesktop));
  EXPECT_TRUE(window.windowCore.writes.empty());
}

// When all sub-windows close together, one frame is enough for the terminal kind, so only window 3
// is asked for its frame while all three are closed.
TEST(WindowPositionsTest, OnlyTheLastOfThreeTerminalWindowsIsSaved) {
  TestWindow window;
  auto& answers = window.host.recorder().answers;
  int lastId = 0;
  // Hands out the ids 1, 2 and 3 in order of creation, which is why the last window opened must be
  // number 3 below.
  answers["createWindow"] = [&lastId](const engine::EncodableValue&) { return engine::EncodableValue(int64_t(++lastId)); };
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [](const engine::EncodableValue&) { return rect(10, 20, 1000, 700); };
  CorvexaMultiWindowManager& manager = window.instance->windowManager();
  for (const char* peer : {"a", "b", "c"}) run(manager.newTerminal(peer, {}));
  // Forgets the calls made while the windows were opened, so that the counts below concern closing
  // alone.
  window.host.recorder().calls.clear();
  run(manager.closeAllSubWindows());
  const auto frames = window.callsOf("getFrame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(intField(frames[0].arguments, "windowId"), 3);
  EXPECT_EQ(window.callsOf("close").size(), 3u);
}

// Shared helpers for tests that send window events as the host would. Each test builds a
// DesktopTab before sending an event, because the strip and its controller are what the expected
// reactions depend on.
struct WindowEventsTest : ::testing::Test {
  static TabInfo tab(const std::string& key) {
    TabInfo t;
    t.key = key;
    t.label = key;
    t.page = new QWidget;
    return t;
  }
  // Delivers a named event the way this window would get it. A sub-window hears it on the
  // multi-window channel with its own id in the message; the main window, which has no id, hears
  // it on the window management channel.
  void event(TestWindow& w, const char* name) {
    engine::EncodableMap m;
    m[v("event")] = engine::EncodableValue(name);
    if (w.instance->windowId) {
      m[v("windowId")] = engine::EncodableValue(int64_t(*w.instance->windowId));
      w.deliver(engine::plugins::kMultiWindowPluginChannel, engine::plugins::kSubWindowEventMethod, engine::EncodableValue(std::move(m)));
    } else {
      w.deliver(engine::plugins::kWindowManagementPluginChannel, engine::plugins::kWindowEventMethod, engine::EncodableValue(std::move(m)));
    }
  }
};

TEST_F(WindowEventsTest, ClosingTheMainWindowSavesAtOnceAndHidesIt) {
  TestWindow window;
  auto& answers = window.host.recorder().answers;
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [](const engine::EncodableValue&) { return rect(10, 20, 1000, 700); };
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::main);
  controller.add(tab("Home"));
  DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
  // Registers the main window, id 0, as active, so that the empty list below proves the close took
  // it out again.
  run(window.instance->windowManager().registerActiveWindow(0));
  event(window, "close");
  // The clock hasn't moved since the event, so this write can't be a delayed one: closing saves
  // with a flush.
  EXPECT_EQ(window.windowCore.writes.size(), 1u);
  EXPECT_TRUE(window.instance->windowManager().activeWindows().empty());
  EXPECT_EQ(window.methods(engine::plugins::kWindowManagementPluginChannel).back(), "hide");
}

// A close event on a sub-window with tabs is first put to the page, and its answer decides. If
// refused, the tabs stay and the window is shown; if agreed, the tabs go, the window hides and the
// main window is told.
TEST_F(WindowEventsTest, ASubWindowWithTabsAsksItsPageBeforeHiding) {
  TestWindow window(2);
  window.instance->windowKind = WindowType::fileTransfer;
  auto& answers = window.host.recorder().answers;
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [](const engine::EncodableValue&) { return rect(10, 20, 1000, 700); };
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::fileTransfer);
  controller.add(tab("peer-1"));
  bool agree = false;
  int asked = 0;
  DesktopTab::Options options;
  // Counts the questions and replies at once with the current value of agree, which is captured by
  // reference so the test can change its mind between two close events.
  options.onWindowCloseButton = [&](std::function<void(bool)> answer) {
    ++asked;
    answer(agree);
  };
  DesktopTab strip(*window.instance, controller, std::move(options), window.host.rootWidget());
  event(window, "close");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(controller.length(), 1);
  EXPECT_TRUE(window.callsOf("hide").empty());
  // No message to the main window either, so it goes on treating this window as open.
  EXPECT_TRUE(window.callsOf("invoke").empty());
  const auto shown = window.methods(engine::plugins::kMultiWindowPluginChannel);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "show"), shown.end());

  agree = true;
  event(window, "close");
  EXPECT_EQ(controller.length(), 0);
  ASSERT_EQ(window.callsOf("hide").size(), 1u);
  const auto told = window.callsOf("invoke");
  ASSERT_EQ(told.size(), 1u);
  // The message goes to window 0, the main window, and carries the method hide with this window's
  // id, 2, as its argument.
  const auto& call = *told[0].arguments.getIf<engine::EncodableMap>();
  EXPECT_EQ(call.at(v("windowId")), engine::EncodableValue(int64_t(0)));
  EXPECT_EQ(call.at(v("method")), engine::EncodableValue("hide"));
  EXPECT_EQ(intField(call.at(v("arguments")), "id"), 2);

  // Empty now: no question, hidden and told again.
  event(window, "close");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(window.callsOf("invoke").size(), 2u);
}

// Follows the window's state flags through a series of events on one window, so each step starts
// from what the one before it left.
TEST_F(WindowEventsTest, MinimiseMaximiseAndFullScreenKeepTheFlags) {
  TestWindow window;
  auto& answers = window.host.recorder().answers;
  answers["isMaximized"] = [](const engine::EncodableValue&) { return engine::EncodableValue(false); };
  answers["getFrame"] = [](const engine::EncodableValue&) { return rect(10, 20, 1000, 700); };
  DesktopTabController& controller = window.instance->makeTabController(DesktopTabType::main);
  controller.add(tab("Home"));
  DesktopTab strip(*window.instance, controller, {}, window.host.rootWidget());
  StateGlobal& state = window.instance->stateGlobal();
  event(window, "maximize");
  EXPECT_TRUE(state.maximized.get());
  // A maximised window has no edges to drag, so the width of its resize edge drops to zero.
  EXPECT_EQ(state.resizeEdgeSize.get(), 0.0);
  event(window, "minimize");
  EXPECT_FALSE(state.maximized.get());
  EXPECT_TRUE(state.minimized);
  // Runs past the one-second delay, so a write that was still waiting would have to appear now.
  window.host.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(window.windowCore.writes.size(), 1u);  // the maximise saved; the minimise did not
  event(window, "focus");
  EXPECT_TRUE(state.focused.get());
  // While the window is full screen, a maximize event must not set the maximised flag, and the tab
  // bar stays hidden.
  state.setFullscreen(true);
  event(window, "maximize");
  EXPECT_FALSE(state.maximized.get());
  EXPECT_FALSE(strip.bar()->isVisibleTo(&strip));
}

TEST(ScreensTest, DisplaysAndScreenRectangles) {
  std::string problem;
  // The input gives a position and a size, the result gives edges: x -1920 with w 1920 becomes
  // left -1920 and right 0. Screens left of the main one therefore keep their negative
  // coordinates.
  EXPECT_EQ(getScreenListNotWayland(R"([{"x": -1920, "y": 0, "w": 1920, "h": 1080}, {"x": 0, "y": 0, "w": 2560, "h": 1440}])", &problem),
            (std::vector<ScreenRect>{{-1920, 0, 0, 1080}, {0, 0, 2560, 1440}}));
  EXPECT_TRUE(problem.empty());
  // The second entry can't be read. The screens read before it are kept and the problem is
  // reported, so a caller can get a usable list and an error text together.
  EXPECT_EQ(getScreenListNotWayland(R"([{"x": 0, "y": 0, "w": 800, "h": 600}, {"x": "a"}])", &problem),
            (std::vector<ScreenRect>{{0, 0, 800, 600}}));
  EXPECT_EQ(problem.rfind("Failed to parse displays: ", 0), 0u);
  EXPECT_TRUE(getScreenListNotWayland("").empty());

  EXPECT_EQ(parseParamScreenRect(base::Json::parse(R"({"screen_rect": {"l": 1, "t": 2, "r": 3, "b": 4}})")),
            (ScreenRect{1, 2, 3, 4}));
  EXPECT_FALSE(parseParamScreenRect(base::Json::parse(R"({"id": "x"})")));
}

// Covers a window that already fills the chosen monitor, which isn't moved, and one that first has
// to be moved there.
TEST(ScreensTest, FullScreenOnAChosenMonitor) {
  TestWindow window(1);
  window.host.recorder().answers["getFrame"] = [](const engine::EncodableValue&) { return rect(0, 0, 2560, 1440); };
  window.instance->stateGlobal().setFullscreen(true);
  window.host.recorder().calls.clear();
  run(tryMoveToScreenAndSetFullscreen(*window.instance, ScreenRect{0, 0, 2560, 1440}));
  EXPECT_TRUE(window.callsOf("setFrame").empty());

  window.instance->stateGlobal().setFullscreen(false);
  // The task runs up to its first wait as soon as it is called, so setFrame is already recorded
  // here. It isn't passed to run yet, as it still waits for 300 ms on the test clock. The window
  // is placed 30 pixels inside the target corner, -1920 + 30 = -1890 and 0 + 30 = 30, at 600 ×
  // 400, and goes full screen only afterwards.
  auto moving = tryMoveToScreenAndSetFullscreen(*window.instance, ScreenRect{-1920, 0, 0, 1080});
  const auto set = window.callsOf("setFrame");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(intField(set[0].arguments, "left"), -1890);
  EXPECT_EQ(intField(set[0].arguments, "top"), 30);
  EXPECT_EQ(intField(set[0].arguments, "width"), 600);
  EXPECT_EQ(intField(set[0].arguments, "height"), 400);
  EXPECT_FALSE(window.instance->stateGlobal().fullscreen.get());
  window.host.clock().advance(std::chrono::milliseconds(300));
  run(std::move(moving));
  EXPECT_TRUE(window.instance->stateGlobal().fullscreen.get());
}

// The main window's first frame on screens of every size: it keeps 1360 × 900 where there is room
// and otherwise takes the visible area of the screen it starts on, never reaching past it.
TEST(WindowPositionsTest, TheFirstFrameFitsTheScreenItStartsOn) {
  const std::vector<ScreenFrames> screens = {{QRectF(0, 0, 1280, 1024), QRectF(0, 0, 1280, 984)},
                                             {QRectF(1280, 0, 1920, 1080), QRectF(1280, 0, 1920, 1040)}};
  struct Case {
    QRectF frame, fitted;
  };
  // A side too long for the screen is cut, then the frame is pushed back inside. At 300, 150 the
  // width 1360 becomes 1280, which forces left to 0, and top becomes 984 - 900 = 84. At 3000, 500
  // the second screen has room for the full size, so only the place changes: 3200 - 1360 = 1840
  // and 1040 - 900 = 140. A frame that starts left of both screens goes to the first one.
  for (const Case& c : {Case{QRectF(0, 0, 1360, 900), QRectF(0, 0, 1280, 900)},
                        Case{QRectF(300, 150, 1360, 900), QRectF(0, 84, 1280, 900)},
                        Case{QRectF(100, 50, 800, 600), QRectF(100, 50, 800, 600)},
                        Case{QRectF(1400, 100, 1360, 900), QRectF(1400, 100, 1360, 900)},
                        Case{QRectF(3000, 500, 1360, 900), QRectF(1840, 140, 1360, 900)},
                        Case{QRectF(-500, 0, 1360, 900), QRectF(0, 0, 1280, 900)}}) {
    SCOPED_TRACE(c.frame.left());
    EXPECT_EQ(fitFrameOnScreen(c.frame, screens), c.fitted);
  }
  // With no screens known there is nothing to fit to, so the frame comes back unchanged.
  EXPECT_EQ(fitFrameOnScreen(QRectF(300, 150, 1360, 900), {}), QRectF(300, 150, 1360, 900));
}

}  // namespace
}  // namespace tarnwick::app
