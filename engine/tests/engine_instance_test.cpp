/*
 * Tests the engine inside a view controller: loading a module, passing messages both ways, timers,
 * frame callbacks and plugins registered by hand. Tests build a controller around the test module,
 * register just the plugin they need and send calls from one end of the messaging. Replies arrive
 * through the event loop, so the shared call helper pumps it until the answer is there. Engine
 * pointers are borrowed from the controller and end with it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/engine_instance.h"
#include "engine/method_channel.h"
#include "engine/plugins/link.h"
#include "engine/plugins/screen_list.h"
#include "engine/plugins/window_management.h"
#include "engine/tests/engine_test_support.h"
#include "engine/ui_engine.h"
#include "engine/view_controller.h"
#include "platform/gui/timer_clock.h"
#include "platform/gui/window.h"

namespace tarnwick::engine {
namespace {

using testing::application;
using testing::pumpUntil;

class EngineTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before a controller creates its view.
  void SetUp() override { application(); }

  std::unique_ptr<ViewController> makeController(std::string module, std::vector<std::string> arguments = {}) {
    return std::make_unique<ViewController>(320, 240, Project{"assets", "icudtl.dat", std::move(module), std::move(arguments)});
  }

  // Calls a method from `messenger`'s end and waits for the answer.
  static MethodReply call(BinaryMessenger& messenger, const std::string& channel, const std::string& method,
                          const EncodableValue& arguments = EncodableValue()) {
    // If no answer comes within the bound, the expectation fails and a default reply is returned,
    // so the test goes on without reading an empty optional.
    std::optional<MethodReply> reply;
    MethodChannel(messenger, channel).invokeMethod(method, arguments, [&reply](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(pumpUntil([&] { return reply.has_value(); }));
    return reply.value_or(MethodReply{});
  }
};

TEST_F(EngineTest, RunsTheModuleEntryWithItsArguments) {
  auto controller = makeController(testing::testModulePath(), {"multi_window", "3", "{}"});
  ASSERT_NE(controller->engine(), nullptr);
  // platformMessenger sends from the host's end and reaches handlers in the module, while
  // messenger, used in other tests, sends from the UI's end and reaches the registered plugins.
  auto reply = call(controller->engine()->platformMessenger(), "test/module", "entryArguments");
  ASSERT_EQ(reply.kind, MethodReply::Kind::Success);
  EXPECT_EQ(reply.result, EncodableValue(EncodableList{EncodableValue("multi_window"), EncodableValue("3"), EncodableValue("{}")}));
}

TEST_F(EngineTest, AMissingModuleLeavesAViewWithoutEngine) {
  auto controller = makeController(testing::programFolder() + "/testdata/no-such-module.so");
  // A failed load does not throw: the controller keeps its view window and hands out a null
  // engine, which callers have to check for.
  EXPECT_EQ(controller->engine(), nullptr);
  EXPECT_TRUE(platform::gui::isWindow(controller->viewWindow()));
}

TEST_F(EngineTest, ChannelsWithoutBehaviourAnswerNotImplemented) {
  auto controller = makeController(testing::testModulePath());
  auto* engine = controller->engine();
  ASSERT_NE(engine, nullptr);
  RegisterScreenListPlugin(UiEngineGetPluginRegistrar(engine->ref(), plugins::kScreenListPluginName));
  EXPECT_EQ(call(engine->messenger(), plugins::kScreenListPluginChannel, "noSuchMethod").kind, MethodReply::Kind::NotImplemented);
  // A channel with no handler gives the same answer as a handler that does not know the method, so
  // a caller always gets a reply here and cannot tell the two apart.
  EXPECT_EQ(call(engine->messenger(), "nobody/listens", "anything").kind, MethodReply::Kind::NotImplemented);
  EXPECT_EQ(call(engine->platformMessenger(), "test/module", "other").kind, MethodReply::Kind::NotImplemented);
}

TEST_F(EngineTest, TimersRunOnTheVirtualClockAndStopWithTheEngine) {
  // Declared outside the inner block so that it outlives the controller, whose timers run on it
  // until they are cancelled.
  platform::gui::VirtualTimerClock clock;
  platform::gui::setTimerClockForTesting(&clock);
  {
    auto controller = makeController(testing::testModulePath());
    auto& timers = controller->engine()->timers();
    int once = 0, periodic = 0;
    timers.startOneShot(std::chrono::milliseconds(100), [&] { ++once; });
    auto id = timers.startPeriodic(std::chrono::milliseconds(100), [&] { ++periodic; });
    // Within 350 ms the periodic timer is due at 100, 200 and 300, so three times, and the
    // one-shot once at 100.
    clock.advance(std::chrono::milliseconds(350));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(periodic, 3);
    timers.cancel(id);
    // Without the cancel, the periodic timer would have fired again at 400 and 500.
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(periodic, 3);
    // Left running on purpose, so the zero count after the block shows that destroying the engine
    // stops its timers.
    timers.startPeriodic(std::chrono::milliseconds(50), [] {});
  }
  EXPECT_EQ(clock.activeTimers(), 0u);
  // The clock is a local variable, so it has to be uninstalled before it goes out of scope.
  platform::gui::setTimerClockForTesting(nullptr);
}

TEST_F(EngineTest, NextFrameCallbackRunsOnceAfterTheViewDraws) {
  auto controller = makeController(testing::testModulePath());
  int frames = 0;
  // The callback is a plain function pointer, so the lambda captures nothing and the counter
  // travels as the user pointer.
  UiEngineSetNextFrameCallback(controller->engine()->ref(), [](void* count) { ++*static_cast<int*>(count); }, &frames);
  controller->forceRedraw();  // hidden views do not draw
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 0);
  platform::gui::showWindow(controller->viewWindow(), platform::gui::ShowCommand::ShowNormal);
  // The callback registered while the view was hidden stays pending and runs with the first frame
  // drawn after showing.
  EXPECT_TRUE(pumpUntil([&] { return frames == 1; }));
  controller->forceRedraw();
  QCoreApplication::processEvents();
  // The second redraw leaves the count at 1, because a callback serves one frame and must be set
  // again for another.
  EXPECT_EQ(frames, 1);
}

TEST_F(EngineTest, LinkPluginDeliversForwardedArgumentsToTheUi) {
  auto controller = makeController(testing::testModulePath());
  auto* engine = controller->engine();
  RegisterLinkPlugin(UiEngineGetPluginRegistrar(engine->ref(), plugins::kLinkPluginName));
  std::optional<EncodableValue> received;
  // The test plays the UI here by handling the plugin's channel itself. The method name is checked
  // because a forwarded link may also arrive as a call of its own.
  MethodChannel(engine->messenger(), plugins::kLinkPluginChannel)
      .setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == plugins::kLinkReceivedMethod) received = call.arguments;
        result->success();
      });

  const std::string data = plugins::encodeForwardedArguments({"tarnwicktechnician://123/r@host:21216", "--x"});
  // The message holds a pointer and a size into `data`, which therefore has to live until the call
  // returns.
  UiEngineWindowMessage message{static_cast<int>(platform::gui::MessageKind::CopyData), plugins::kLinkForwardTag, 0, data.data(), data.size()};
  intptr_t result = 0;
  EXPECT_TRUE(UiEngineViewControllerHandleTopLevelWindowProc(controller->ref(), 1, &message, &result));
  ASSERT_TRUE(pumpUntil([&] { return received.has_value(); }));
  EXPECT_EQ(*received, EncodableValue(EncodableList{EncodableValue("tarnwicktechnician://123/r@host:21216"), EncodableValue("--x")}));

  // With any other tag the message is not claimed, so copy-data messages meant for someone else
  // can pass on.
  message.wparam = plugins::kLinkForwardTag + 1;
  EXPECT_FALSE(UiEngineViewControllerHandleTopLevelWindowProc(controller->ref(), 1, &message, &result));
}

TEST(ForwardedArgumentsTest, EncodingIsStrict) {
  // Empty arguments and spaces survive the round trip. Empty input decodes to an empty list,
  // whereas a missing terminator or one byte over the limit gives no value at all.
  EXPECT_EQ(plugins::decodeForwardedArguments(plugins::encodeForwardedArguments({"", "a b", "c"})),
            (std::vector<std::string>{"", "a b", "c"}));
  EXPECT_EQ(plugins::decodeForwardedArguments(""), std::vector<std::string>{});
  EXPECT_FALSE(plugins::decodeForwardedArguments(std::string("unterminated")));
  EXPECT_FALSE(plugins::decodeForwardedArguments(std::string(plugins::kMaxForwardedArguments + 1, '\0')));
}

TEST_F(EngineTest, WindowManagementShowsTheTopLevelWindow) {
  auto controller = makeController(testing::testModulePath());
  platform::gui::CreateWindowParams params;
  params.frame = {0, 0, 400, 300};
  auto top = platform::gui::createWindow(params);
  // The view becomes a child of `top`, since the plugin shows and hides the top-level window
  // around the view.
  ASSERT_TRUE(platform::gui::setParent(controller->viewWindow(), top));
  auto* engine = controller->engine();
  RegisterWindowManagementPlugin(UiEngineGetPluginRegistrar(engine->ref(), plugins::kWindowManagementPluginName));
  EXPECT_FALSE(platform::gui::isWindowVisible(top));
  EXPECT_EQ(call(engine->messenger(), plugins::kWindowManagementPluginChannel, "show").kind, MethodReply::Kind::Success);
  EXPECT_TRUE(platform::gui::isWindowVisible(top));
  EXPECT_EQ(call(engine->messenger(), plugins::kWindowManagementPluginChannel, "hide").kind, MethodReply::Kind::Success);
  EXPECT_FALSE(platform::gui::isWindowVisible(top));
  // The controller and its view go before the parent window they sit in.
  controller.reset();
  platform::gui::destroyWindow(top);
}

}  // namespace
}  // namespace tarnwick::engine
