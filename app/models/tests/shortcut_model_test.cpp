// The session's shortcut model: handlers and refreshers, the refresher's identity test, the
// open test, failures and the core's "shortcut_triggered" event; the local dispatcher of a
// session's input model reaching it.
#include <gtest/gtest.h>

#include "app/shell/future.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/local_ui_shortcut_dispatcher.h"
#include "app/models/shortcut_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models::shortcut_model_test {
namespace {

using testing::SessionWindow;

// Drives a session's shortcut model by triggering actions and looking at which handlers ran.
// Recording handlers append their names to one list, whose order and length are the result that
// most tests compare. A trigger first lets the action's refresher finish and then runs the handler
// registered at that moment; the tests hold a refresher open with a Completer to act in between.
// The last test reaches the same model from outside, through the core's event and through the
// local dispatcher.
struct Session : SessionWindow {
  std::shared_ptr<FFI> ffi = FFI::create(*window);
  ShortcutModel& model() { return ffi->shortcutModel(); }
  std::vector<std::string> ran;
  // The name is copied into the handler, but the list is reached through this, so the fixture must
  // outlive the model's use of the handler.
  ShortcutModel::Handler recording(std::string name) {
    return [this, name]() -> QCoro::Task<void> {
      ran.push_back(name);
      co_return;
    };
  }
};

TEST(ShortcutModelTest, TheHandlerThatTheRefresherRegistersIsTheOneThatRuns) {
  Session s;
  Completer<Unit> refreshed;
  s.model().registerHandler("toggle_mute", s.recording("old"));
  // One refresher may serve several actions. It suspends on the future, so the trigger below
  // returns while the refresh is still pending.
  s.model().registerRefresher({"toggle_mute", "toggle_true_color"}, [&]() -> QCoro::Task<void> {
    auto wait = refreshed.future();
    co_await wait;
    s.model().registerHandler("toggle_mute", s.recording("fresh"));
  });
  s.model().onTriggered("toggle_mute");
  EXPECT_TRUE(s.ran.empty());  // the refresher has not completed
  refreshed.complete(Unit{});
  // The handler is looked up after the refresh, so "fresh" runs once and the "old" one registered
  // before the trigger does not run.
  EXPECT_EQ(s.ran, std::vector<std::string>{"fresh"});
}

TEST(ShortcutModelTest, ARefresherReplacedWhileItRanEndsItsTrigger) {
  Session s;
  Completer<Unit> first;
  s.model().registerHandler("codec_vp9", s.recording("vp9"));
  s.model().registerRefresher({"codec_vp9"}, [&]() -> QCoro::Task<void> {
    auto wait = first.future();
    co_await wait;
  });
  s.model().onTriggered("codec_vp9");
  s.model().registerRefresher({"codec_vp9"}, []() -> QCoro::Task<void> { co_return; });
  // The first refresher completes after another has taken its place. The trigger compares the two,
  // finds them different and stops without running the handler.
  first.complete(Unit{});
  EXPECT_TRUE(s.ran.empty());
  s.model().onTriggered("codec_vp9");  // the new refresher completes at once
  EXPECT_EQ(s.ran, std::vector<std::string>{"vp9"});
}

TEST(ShortcutModelTest, MissingHandlersFailuresAndClosedSessionsAreOnlyLogged) {
  Session s;
  s.model().onTriggered("toggle_chat");
  EXPECT_TRUE(s.logged("shortcut_triggered: no handler for toggle_chat"));
  s.model().registerHandler("screenshot", []() -> QCoro::Task<void> {
    throw std::runtime_error("no picture");
    // Not reached, but it makes the lambda a coroutine, so the exception is kept in the task
    // instead of leaving the call directly.
    co_return;
  });
  // The exception must not get out of the trigger; it ends as a log line with its text.
  s.model().onTriggered("screenshot");
  EXPECT_TRUE(s.logged("shortcut_triggered: handler failed for screenshot: no picture\n"));
  s.model().unregister("screenshot");
  EXPECT_FALSE(s.model().hasHandler("screenshot"));

  s.model().registerHandler("refresh", s.recording("refresh"));
  QCoro::waitFor(s.ffi->close(false));
  EXPECT_FALSE(s.model().hasHandler("refresh"));  // close clears the model
  s.model().registerHandler("refresh", s.recording("refresh"));  // a closed session takes none
  EXPECT_FALSE(s.model().hasHandler("refresh"));
}

TEST(ShortcutModelTest, TheCoresEventAndTheLocalDispatcherBothRunTheHandler) {
  Session s;
  s.model().registerHandler("toggle_fullscreen", s.recording("fullscreen"));
  QCoro::waitFor(s.ffi->ffiModel().dispatch(base::Json::parse(R"({"name":"shortcut_triggered","action":"toggle_fullscreen"})"),
                                            s.ffi->sessionId(), "peer-1"));
  EXPECT_EQ(s.ran, std::vector<std::string>{"fullscreen"});

  auto dispatcher = makeLocalUiShortcutDispatcher(*s.ffi);
  // Stands in for the stored configuration, so the key reaches the action without any binding
  // being saved.
  auto match = [] { return std::optional<std::string>("toggle_fullscreen"); };
  EXPECT_TRUE(dispatcher->tryDispatch({0x70028, KeyEventKind::down}, {.match = match}));
  EXPECT_EQ(s.ran, (std::vector<std::string>{"fullscreen", "fullscreen"}));
  // A second dispatcher of the same window sees the key as fired.
  auto other = makeLocalUiShortcutDispatcher(*s.ffi);
  // The release is taken as well, although this dispatcher did not see the press and is given no
  // match.
  EXPECT_TRUE(other->tryDispatch({0x70028, KeyEventKind::up}));
}

}  // namespace
}  // namespace tarnwick::app::models::shortcut_model_test
