// The session aggregate against the stand-in core: its models, start, stream routing and close.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/image_model.h"
#include "app/models/peer_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/models/texture_model.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Follows the session aggregate as its owner sees it: creation with or without an id, start,
// description, frames, close and a second start on the same object. Beside the aggregates that a
// test creates, the window has one global aggregate in its registry, which cannot be removed and
// which receives the peer lists. Tests start an aggregate, pump the window until a model shows the
// core's answer, then wait for close to finish before they read the recorded calls.
TEST(FfiTest, TheWindowKeepsItsGlobalAggregateUnderNoTagForGood) {
  SessionWindow w;
  auto global = w.shell().registry.find<app::ShellSession>("");
  ASSERT_TRUE(global);
  EXPECT_EQ(&w.shell().globalFFI(), global.get());
  EXPECT_FALSE(w.shell().registry.remove<app::ShellSession>(""));
  EXPECT_TRUE(w.logged("_globalFFI init end"));
}

TEST(FfiTest, ModelsReachTheirAggregateOnlyWhileItLives) {
  SessionWindow w;
  auto ffi = FFI::create(*w.window, std::string(testing::kSessionId));
  EXPECT_EQ(ffi->sessionId(), testing::kSessionId);
  EXPECT_EQ(ffi->imageModel().sessionId, testing::kSessionId);
  EXPECT_EQ(ffi->ffiModel().sessionId, testing::kSessionId);
  // A fresh aggregate without an id gets a random version-4 UUID of its own.
  auto other = FFI::create(*w.window);
  // In the text form of a UUID the version digit follows 8 digits, a dash, 4 digits and a dash: 8
  // + 1 + 4 + 1 = 14, counted from zero.
  EXPECT_EQ(other->sessionId().size(), 36u);
  EXPECT_EQ(other->sessionId()[14], '4');
  EXPECT_NE(other->sessionId(), ffi->sessionId());
}

TEST(FfiTest, ASessionDescribesItsPeerShowsFramesAndClosesItsCoreSession) {
  SessionWindow w;
  initSharedStates(w.shell(), "peer-1");
  auto ffi = FFI::create(*w.window);
  ffi->start("peer-1");
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
  const auto& info = *ffi->ffiModel().peerInfo;
  EXPECT_EQ(info.version, "1.4.0");
  EXPECT_EQ(info.platform, "Windows");
  ASSERT_EQ(info.displays.get().size(), 1u);
  EXPECT_EQ(info.displays.get()[0].width, 1920);

  w.standin().pushFrame(ffi->sessionId().c_str(), 0);
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->imageModel().image() != nullptr; }));
  EXPECT_EQ(ffi->imageModel().image()->width(), 1920);

  QCoro::waitFor(ffi->close());
  EXPECT_EQ(w.callsOf("session_close").size(), 1u);
  // The id is gone once close has finished, yet the log line still names peer-1, so close has to
  // use or keep the id before clearing it.
  EXPECT_TRUE(ffi->id.empty());
  EXPECT_TRUE(ffi->closed());
  EXPECT_TRUE(w.logged("model peer-1 closed"));
}

TEST(FfiTest, ARestartedAggregateBeginsANewSessionWhileWhatWaitedOnTheOldOneStaysEnded) {
  SessionWindow w;
  initSharedStates(w.shell(), "peer-1");
  auto ffi = FFI::create(*w.window);
  const LifetimeToken beforeStart = ffi->sessionToken();
  ffi->start("peer-1");
  EXPECT_TRUE(beforeStart.alive());  // a first start goes on with the life the aggregate began with
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
  // Stands for work that waits on the first session. Close must expire it, and the second start
  // must issue a new token rather than revive this one, or old waits would resume inside the new
  // session.
  const LifetimeToken first = ffi->sessionToken();
  QCoro::waitFor(ffi->close());
  EXPECT_TRUE(ffi->closed());
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(ffi->weakRef().expired());  // the aggregate itself lives on

  ffi->start("peer-1");
  EXPECT_FALSE(ffi->closed());
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(ffi->sessionToken().alive());
  ASSERT_TRUE(w.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); }));
  QCoro::waitFor(ffi->close());
}

TEST(FfiTest, TheWindowsGlobalListsTakeTheCoresPeerListsAndOnlineStates) {
  SessionWindow w;
  w.standin().setBuildinOption("onlines", "111");
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"111","hostname":"a"},{"id":"222","hostname":"b"}])"));
  // The shell hands out only an interface; the reference cast throws if the object behind it is
  // not an FFI.
  auto& global = dynamic_cast<FFI&>(w.shell().globalFFI());
  auto later = FFI::create(*w.window);  // a session's aggregate: its lists get no events
  CorvexaImpl* core = w.window->platformFFI().ffiBind();
  ASSERT_TRUE(core);
  (void)QCoro::waitFor(core->mainLoadRecentPeers());
  ASSERT_TRUE(w.pumpUntil([&] { return global.recentPeersModel().peers.size() == 2; }));
  EXPECT_EQ(global.recentPeersModel().ids, (std::vector<std::string>{"111", "222"}));
  const std::vector<std::string> ids{"111", "222"};
  (void)QCoro::waitFor(core->queryOnlines(ids));
  ASSERT_TRUE(w.pumpUntil([&] { return global.recentPeersModel().peers[0].online; }));
  EXPECT_FALSE(global.recentPeersModel().peers[1].online);
  EXPECT_TRUE(later->recentPeersModel().peers.empty());
}

TEST(FfiTest, ATerminalSessionClearsTheAdministratorTerminalWishOnceItIsAdded) {
  // Both sessions run in the same terminal window, so only the isTerminal option can explain the
  // difference between them.
  SessionWindow w(DesktopType::terminal);
  auto plain = FFI::create(*w.window);
  plain->start("peer-1");
  EXPECT_TRUE(w.callsOf("main_set_env").empty());
  QCoro::waitFor(plain->close());
  auto ffi = FFI::create(*w.window);
  StartOptions o;
  o.isTerminal = true;
  ffi->start("peer-1", o);
  // Read straight after start with no pumping in between, so start has to make this call before it
  // returns.
  const auto env = w.callsOf("main_set_env");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["key"], "IS_TERMINAL_ADMIN");
  EXPECT_EQ(env[0]["value"], "");
  QCoro::waitFor(ffi->close());
}

}  // namespace
}  // namespace tarnwick::app::models
