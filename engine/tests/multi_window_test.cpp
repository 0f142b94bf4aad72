/*
 * Drives the multi-window plugin through its method channel, as the UI code in a window would, and
 * checks the outcome in window flags, replies and recorded events. A fixture supplies a main
 * window with its plugins and one made-up monitor; each test then creates sub-windows, which get
 * their ids in order from 1, while 0 stands for the main window. Calls travel through the event
 * loop, so a test pumps it until the reply or event it needs has come. The later tests cover calls
 * between windows, their timeout, and what closing a window does to the work still waiting on it.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <set>

#include "engine/testing/plugin_driver.h"
#include "engine/testing/virtual_clock.h"
#include "engine/tests/plugin_test_support.h"
#include "platform/gui/monitors.h"

namespace tarnwick::engine {
namespace {

using plugins::kMultiWindowPluginChannel;

// The world is a member, so it is built before SetUp runs and taken down after TearDown. The
// monitor override is therefore in place for the test body, where the sub-windows are created, but
// not while the main window is made.
class MultiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::application();
    // The work area is 40 pixels shorter than the monitor, so a test can tell which of the two a
    // window was placed by.
    platform::gui::setMonitorsForTesting(std::vector<platform::gui::MonitorInfo>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true}});
  }
  void TearDown() override { platform::gui::setMonitorsForTesting(std::nullopt); }

  // Calls a window method from the main window. The id is written into the caller's map last, so
  // it replaces any windowId already there.
  MethodReply windowCall(const std::string& method, int64_t id, EncodableMap more = {}) {
    more[EncodableValue("windowId")] = EncodableValue(id);
    return testing::call(world.main(), kMultiWindowPluginChannel, method, EncodableValue(std::move(more)));
  }

  testing::PluginWorld world;
};

TEST_F(MultiWindowTest, NewWindowsRunTheModuleWithTheirIdAndStartText) {
  // Ids count up from 1 in order of creation, and an empty start text is accepted as well.
  EXPECT_EQ(world.newWindow(R"({"type":1})"), 1);
  EXPECT_EQ(world.newWindow(""), 2);
  EXPECT_EQ(testing::success(world.main(), kMultiWindowPluginChannel, "getAllSubWindowIds"),
            EncodableValue(EncodableList{EncodableValue(int64_t{1}), EncodableValue(int64_t{2})}));
  Engine* sub = testing::subWindowEngine(world.main(), 1);
  ASSERT_NE(sub, nullptr);
  std::optional<MethodReply> entry;
  // This asks from the platform's end of the messenger, so the call reaches the handler that the
  // test module set in the sub-window, not a plugin. The reply comes later through the event loop,
  // after this temporary channel has gone.
  MethodChannel(sub->platformMessenger(), "test/module").invokeMethod("entryArguments", EncodableValue(), [&](const MethodReply& r) { entry = r; });
  ASSERT_TRUE(testing::pumpUntil([&] { return entry.has_value(); }));
  // The module is started with three texts: a fixed word, the window's id as text, and the start
  // text exactly as createWindow got it.
  EXPECT_EQ(entry->result,
            EncodableValue(EncodableList{EncodableValue("multi_window"), EncodableValue("1"), EncodableValue(R"({"type":1})")}));
  // The window's own plugins; the program adds its own through the window-created callback.
  EXPECT_EQ(sub->pluginNames(), (std::vector<std::string>{"MultiWindowPlugin", "CustomCursorPlugin", "WindowSizePlugin", "UrlLaunchPlugin"}));
  // A new window stays hidden until it is told to show.
  EXPECT_FALSE(testing::subWindowFlags(world.main(), 1).visible);
  // A sub-window sees the same windows.
  EXPECT_EQ(testing::success(*sub, kMultiWindowPluginChannel, "getAllSubWindowIds").getIf<EncodableList>()->size(), 2u);
}

TEST_F(MultiWindowTest, WindowMethodsByIdChangeThatWindowOnly) {
  const int64_t one = world.newWindow(), two = world.newWindow();
  // One step: the method to call, its arguments besides the id, and what must hold of the window's
  // flags afterwards.
  struct Case {
    const char* method;
    EncodableMap arguments;
    std::function<bool(const plugins::WindowFlags&)> holds;
  };
  // The order of the rows matters, because they all act on the same window and each starts from
  // the state the last one left. For example, center keeps the 1300 by 740 size from setFrame and
  // places it in the 1920 by 1040 work area: (1920 - 1300) / 2 = 310 and (1040 - 740) / 2 = 150.
  // Leaving full screen must bring back that same frame, so a new row that moves or resizes the
  // window changes what the later ones should expect.
  const std::vector<Case> cases = {
      {"setFrame", {{EncodableValue("left"), EncodableValue(0)}, {EncodableValue("top"), EncodableValue(0)},
                    {EncodableValue("width"), EncodableValue(1300.0)}, {EncodableValue("height"), EncodableValue(740.0)}},
       [](const auto& f) { return f.frame == QRect(0, 0, 1300, 740); }},
      {"center", {}, [](const auto& f) { return f.frame == QRect(310, 150, 1300, 740); }},
      {"setTitle", {{EncodableValue("title"), EncodableValue("Remote Desktop - Tarnwick")}},
       [](const auto& f) { return f.title == "Remote Desktop - Tarnwick"; }},
      {"setBackgroundColor", {{EncodableValue("color"), EncodableValue(int64_t{0xFF000000})}},
       [](const auto& f) { return f.background == 0xFF000000u; }},
      {"setPreventClose", {{EncodableValue("preventClose"), EncodableValue(true)}}, [](const auto& f) { return f.preventClose; }},
      {"setTitleBarVisible", {{EncodableValue("visible"), EncodableValue(false)}}, [](const auto& f) { return !f.titleBarVisible; }},
      {"setAlwaysOnTop", {{EncodableValue("alwaysOnTop"), EncodableValue(true)}}, [](const auto& f) { return f.alwaysOnTop; }},
      {"show", {}, [](const auto& f) { return f.visible; }},
      {"maximize", {}, [](const auto& f) { return f.maximized; }},
      {"unmaximize", {}, [](const auto& f) { return !f.maximized; }},
      // The offscreen platform sizes a full-screen window to its own screen; the
      // frame in full screen is seen under Xvfb.
      {"setFullScreen", {{EncodableValue("isFullScreen"), EncodableValue(true)}}, [](const auto& f) { return f.fullScreen; }},
      {"setFullScreen", {{EncodableValue("isFullScreen"), EncodableValue(false)}},
       [](const auto& f) { return !f.fullScreen && f.frame == QRect(310, 150, 1300, 740); }},
      {"hide", {}, [](const auto& f) { return !f.visible; }},
  };
  for (const auto& c : cases) {
    auto reply = windowCall(c.method, one, c.arguments);
    EXPECT_EQ(reply.kind, MethodReply::Kind::Success) << c.method << " " << reply.error.message;
    // Lets window events that the call has posted take effect before the flags are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(c.holds(testing::subWindowFlags(world.main(), one))) << c.method;
  }
  // These answers rest on the rows above: the title was set once, and hide came last.
  EXPECT_EQ(windowCall("getTitle", one).result, EncodableValue("Remote Desktop - Tarnwick"));
  EXPECT_EQ(windowCall("isHidden", one).result, EncodableValue(true));
  // The second window was never addressed, so it must still have its initial title and close
  // setting.
  EXPECT_EQ(testing::subWindowFlags(world.main(), two).title, "");
  EXPECT_FALSE(testing::subWindowFlags(world.main(), two).preventClose);
}

TEST_F(MultiWindowTest, BadArgumentsAndUnknownWindowsAreRefused) {
  const int64_t id = world.newWindow();
  // Each row breaks one rule: an argument that is missing, of the wrong type or out of range gives
  // kBadArguments, and a well-formed id without a sub-window gives kNoSuchWindow. Id 0 falls in
  // the second group for show, although invoke accepts it as the main window. A timeout of 0 is
  // refused rather than taken to mean no limit.
  const std::vector<std::tuple<const char*, EncodableValue, const char*>> cases = {
      {"show", EncodableValue(), plugins::kBadArguments},
      {"show", testing::args({{"windowId", EncodableValue("1")}}), plugins::kBadArguments},
      {"show", testing::args({{"windowId", EncodableValue(int64_t{99})}}), plugins::kNoSuchWindow},
      {"show", testing::args({{"windowId", EncodableValue(int64_t{0})}}), plugins::kNoSuchWindow},
      {"setFrame", testing::args({{"windowId", EncodableValue(id)}, {"left", EncodableValue("0")}}), plugins::kBadArguments},
      {"setFrame", testing::args({{"windowId", EncodableValue(id)}, {"left", EncodableValue(0)}, {"top", EncodableValue(0)},
                         {"width", EncodableValue(-5)}, {"height", EncodableValue(10)}}), plugins::kBadArguments},
      {"setOpacity", testing::args({{"windowId", EncodableValue(id)}, {"opacity", EncodableValue(2.0)}}), plugins::kBadArguments},
      {"startResizing", testing::args({{"windowId", EncodableValue(id)}, {"edge", EncodableValue("middle")}}), plugins::kBadArguments},
      {"createWindow", testing::args({{"arguments", EncodableValue(7)}}), plugins::kBadArguments},
      {"invoke", testing::args({{"windowId", EncodableValue(id)}}), plugins::kBadArguments},
      {"invoke", testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("x")}, {"timeoutMs", EncodableValue(0)}}),
       plugins::kBadArguments},
      {"invoke", testing::args({{"windowId", EncodableValue(int64_t{42})}, {"method", EncodableValue("x")}}), plugins::kNoSuchWindow},
  };
  for (const auto& [method, arguments, code] : cases) {
    auto reply = testing::call(world.main(), kMultiWindowPluginChannel, method, arguments);
    EXPECT_EQ(reply.kind, MethodReply::Kind::Error) << method;
    // The code is compared as well as the kind, since a call refused for the wrong reason would
    // otherwise pass.
    EXPECT_EQ(reply.error.code, code) << method;
  }
}

TEST_F(MultiWindowTest, CallsBetweenWindowsReachOneHandlerPerWindowBothWays) {
  const int64_t id = world.newWindow();
  Engine& sub = *testing::subWindowEngine(world.main(), id);
  // Answers with the name of the window that was reached and the arguments it received, so one
  // reply shows both where the call went and how the plugin wrapped it.
  auto echo = [](const char* who) {
    return [who](const MethodCall& c, std::unique_ptr<MethodResult> r) {
      r->success(testing::args({{"by", EncodableValue(who)}, {"call", c.arguments}}));
    };
  };
  // Both ends listen on the same channel name but on different engines, so a call sent to the
  // wrong window would come back with the wrong name.
  testing::UiEnd subUi(sub, kMultiWindowPluginChannel, echo("sub"));
  testing::UiEnd mainUi(world.main(), kMultiWindowPluginChannel, echo("main"));

  // The outer invoke is addressed to the plugin, which passes the inner method on to the target
  // window. The receiver gets the caller's id as fromWindowId in place of the windowId that the
  // caller gave.
  auto toSub = testing::success(world.main(), kMultiWindowPluginChannel, "invoke",
                       testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("get_remote_list")}, {"arguments", EncodableValue("")}}));
  EXPECT_EQ(toSub, testing::args({{"by", EncodableValue("sub")},
                         {"call", testing::args({{"fromWindowId", EncodableValue(int64_t{0})},
                                        {"method", EncodableValue("get_remote_list")},
                                        {"arguments", EncodableValue("")}})}}));
  // Maps pass unchanged, not as JSON text.
  auto toMain = testing::success(sub, kMultiWindowPluginChannel, "invoke",
                        testing::args({{"windowId", EncodableValue(0)}, {"method", EncodableValue("hide")}, {"arguments", testing::args({{"id", EncodableValue(id)}})}}));
  EXPECT_EQ(toMain, testing::args({{"by", EncodableValue("main")},
                          {"call", testing::args({{"fromWindowId", EncodableValue(id)},
                                         {"method", EncodableValue("hide")},
                                         {"arguments", testing::args({{"id", EncodableValue(id)}})}})}}));
}

TEST_F(MultiWindowTest, AWindowWithoutHandlerAnswersNotImplemented) {
  const int64_t id = world.newWindow();
  // No handler is set in the sub-window here. The caller learns this from the reply at once,
  // without waiting for a timeout.
  auto reply = testing::call(world.main(), kMultiWindowPluginChannel, "invoke", testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("rebuild")}}));
  EXPECT_EQ(reply.kind, MethodReply::Kind::NotImplemented);
}

TEST_F(MultiWindowTest, ACallWithoutAnswerTimesOutOnTheEngineClock) {
  // Made before the call, so that the call's timeout is measured on this clock and the test needs
  // no real waiting.
  testing::VirtualClock clock;
  const int64_t id = world.newWindow();
  // Keeps the results unanswered but alive. It is declared before the UiEnd whose handler fills
  // it, so it outlasts that handler.
  std::vector<std::unique_ptr<MethodResult>> held;
  testing::UiEnd subUi(*testing::subWindowEngine(world.main(), id), kMultiWindowPluginChannel,
              [&held](const MethodCall&, std::unique_ptr<MethodResult> r) { held.push_back(std::move(r)); });
  std::optional<MethodReply> reply;
  MethodChannel(world.main().messenger(), kMultiWindowPluginChannel)
      .invokeMethod("invoke", testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("slow")}, {"timeoutMs", EncodableValue(5000)}}),
                    [&](const MethodReply& r) { reply = r; });
  // The clock must not move until the call has reached the sub-window; otherwise the test could
  // time out a call that was never delivered.
  ASSERT_TRUE(testing::pumpUntil([&] { return held.size() == 1; }));
  // The limit is 5000 ms: at 4999 the call must still be waiting, and the one millisecond added
  // below reaches the limit exactly.
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(reply);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(testing::pumpUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->error.code, plugins::kCallTimeout);
  // A late answer goes nowhere.
  held.front()->success(EncodableValue("late"));
  // Gives the late answer its chance to arrive, so that the check below would notice if it
  // replaced the timeout.
  QCoreApplication::processEvents();
  EXPECT_EQ(reply->error.code, plugins::kCallTimeout);
}

TEST_F(MultiWindowTest, ClosingTheTargetFailsItsPendingCallsAndEndsTheWindow) {
  const int64_t id = world.newWindow();
  // Answers that never come; they are dropped with the window's engine.
  std::vector<std::unique_ptr<MethodResult>> held;
  // The handler is set on a plain channel because the sub-window's engine ends within this test. A
  // UiEnd would live on to the end of the test and then use that engine's messenger in its
  // destructor.
  MethodChannel(testing::subWindowEngine(world.main(), id)->messenger(), kMultiWindowPluginChannel)
      .setMethodCallHandler([&held](const MethodCall&, std::unique_ptr<MethodResult> r) { held.push_back(std::move(r)); });
  std::optional<MethodReply> reply;
  MethodChannel(world.main().messenger(), kMultiWindowPluginChannel)
      .invokeMethod("invoke", testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("slow")}}),
                    [&](const MethodReply& r) { reply = r; });
  ASSERT_TRUE(testing::pumpUntil([&] { return held.size() == 1; }));
  // The close itself succeeds even though a call to this window is still waiting.
  EXPECT_EQ(windowCall("close", id).kind, MethodReply::Kind::Success);
  ASSERT_TRUE(testing::pumpUntil([&] { return reply.has_value(); }));
  // The waiting call fails with the same code as a call to an id that never existed, so a caller
  // has one case to handle for a window that is gone.
  EXPECT_EQ(reply->error.code, plugins::kNoSuchWindow);
  EXPECT_TRUE(testing::subWindowIds(world.main()).empty());
  EXPECT_EQ(testing::subWindowEngine(world.main(), id), nullptr);
  // The id stays unknown after the close, and a new call to it is refused.
  auto again = testing::call(world.main(), kMultiWindowPluginChannel, "invoke", testing::args({{"windowId", EncodableValue(id)}, {"method", EncodableValue("x")}}));
  EXPECT_EQ(again.error.code, plugins::kNoSuchWindow);
}

TEST_F(MultiWindowTest, PreventedCloseBecomesAnEventOfThatWindow) {
  const int64_t id = world.newWindow();
  // With no answer function given, this end records what the plugin sends and answers it with an
  // empty success.
  testing::UiEnd subUi(*testing::subWindowEngine(world.main(), id), kMultiWindowPluginChannel);
  windowCall("setPreventClose", id, {{EncodableValue("preventClose"), EncodableValue(true)}});
  windowCall("show", id);
  windowCall("close", id);
  auto closeEvent = testing::args({{"windowId", EncodableValue(id)}, {"event", EncodableValue("close")}});
  // Showing the window may send events of its own, so the close event is looked for among all
  // those recorded instead of being expected first.
  ASSERT_TRUE(testing::pumpUntil([&] {
    auto events = subUi.of(plugins::kSubWindowEventMethod);
    return std::find(events.begin(), events.end(), closeEvent) != events.end();
  }));
  // The window is still listed: with preventClose set, the close call only tells the window's UI,
  // which decides what happens next.
  EXPECT_EQ(testing::subWindowIds(world.main()), std::vector<int64_t>{id});
  // The user's close button does the same.
  subUi.calls.clear();
  // Goes from the engine's view to its top-level window and closes that widget directly, so this
  // request doesn't pass through the plugin's channel.
  platform::gui::widgetForWindow(platform::gui::windowForWidget(testing::subWindowEngine(world.main(), id)->rootWidget()->window()))->close();
  // The recorded calls were cleared just before, so the earlier close event can't end this wait.
  ASSERT_TRUE(testing::pumpUntil([&] { return !subUi.of(plugins::kSubWindowEventMethod).empty(); }));
  EXPECT_EQ(testing::subWindowIds(world.main()), std::vector<int64_t>{id});
}

TEST_F(MultiWindowTest, FrameEventsGoToTheWindowsOwnHandler) {
  const int64_t id = world.newWindow();
  testing::UiEnd subUi(*testing::subWindowEngine(world.main(), id), kMultiWindowPluginChannel);
  // Listens in the main window as well, to show that events of a sub-window don't turn up there.
  testing::UiEnd mainUi(world.main(), kMultiWindowPluginChannel);
  windowCall("show", id);
  windowCall("setFrame", id, {{EncodableValue("left"), EncodableValue(40)}, {EncodableValue("top"), EncodableValue(40)},
                              {EncodableValue("width"), EncodableValue(800)}, {EncodableValue("height"), EncodableValue(600)}});
  windowCall("minimize", id);
  // Minimizing is the last change made, so waiting for its event gives the move and resize events
  // time to arrive before they are checked.
  ASSERT_TRUE(testing::pumpUntil([&] {
    for (const auto& e : subUi.of(plugins::kSubWindowEventMethod))
      if (e == testing::args({{"windowId", EncodableValue(id)}, {"event", EncodableValue("minimize")}})) return true;
    return false;
  }));
  // A set is used because one change of frame may be reported more than once, and neither the
  // number nor the order matters here.
  std::set<std::string> names;
  for (const auto& e : subUi.of(plugins::kSubWindowEventMethod)) names.insert(*plugins::textField(e, "event"));
  EXPECT_TRUE(names.contains("move"));
  EXPECT_TRUE(names.contains("resize"));
  EXPECT_TRUE(mainUi.of(plugins::kSubWindowEventMethod).empty());
}

TEST_F(MultiWindowTest, TheMainWindowsEndEndsEverySubWindow) {
  world.newWindow();
  world.newWindow();
  // A QPointer turns null when its widget is deleted, so the frame can be checked after its owner
  // has gone. Id 2 is the second window made above.
  QPointer<QWidget> frame = testing::subWindowEngine(world.main(), 2)->rootWidget()->window();
  world.controller.reset();
  // Qt holds back deleteLater until control returns to an event loop, and none is running here, so
  // those deletions are carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
}

}  // namespace
}  // namespace tarnwick::engine
