// The session stream as the aggregate routes it: adding, subscribing, the moved-tab and monitor
// paths, dropped items, the frame protocol and the failed monitor replay.
#include <gtest/gtest.h>

#include "app/shell/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/image_model.h"
#include "app/models/terminal_model.h"
#include "app/models/tests/session_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

const std::string* mapText(const engine::EncodableValue& v, const char* key) {
  const auto* map = v.getIf<engine::EncodableMap>();
  if (!map) return nullptr;
  auto it = map->find(engine::EncodableValue(key));
  return it == map->end() ? nullptr : it->second.getIf<std::string>();
}

struct Session : SessionWindow {
  std::shared_ptr<FFI> ffi;
  std::string sid;  // a session id of this test's own
  Session() {
    // Comes before any start: the test of items after close reads the peer's fingerprint through
    // these shared states.
    initSharedStates(shell(), "peer-1");
    ffi = FFI::create(*window);
    sid = ffi->sessionId();
  }
  // Returns the frame notices sent for a display and those handed back, in that order. A pair of
  // equal numbers means no notice is outstanding. Needs ffi to be set, since the counters are kept
  // per session id.
  std::pair<int64_t, int64_t> frames(int display = 0) {
    env.control().flush();
    int64_t notices = 0, handbacks = 0;
    env.control().frameCounts(ffi->sessionId().c_str(), display, &notices, &handbacks);
    return {notices, handbacks};
  }
  bool described() {
    return pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get(); });
  }
  // The cached-data requests this window sent to other windows.
  std::vector<std::string> cachedDataRequests() {
    // Keeps the recorded "invoke" calls whose argument map names the cached-data method, in the
    // order they were made. The inner "arguments" text is dereferenced unchecked because such a
    // request is expected to carry it as text.
    std::vector<std::string> out;
    for (const auto& c : host.recorderConst().calls)
      if (c.method == "invoke")
        if (const auto* m = mapText(c.arguments, "method"); m && *m == "get_cached_session_data")
          out.push_back(*mapText(c.arguments, "arguments"));
    return out;
  }
};

TEST(FfiStreamTest, ANewSessionListensWhateverTheCoreAnswersToTheAdd) {
  Session s;
  // A text in the answer reports a failed add. The start must go on regardless, so the session is
  // still described and session_start is called exactly once.
  s.standin().answer("session_add_sync", {{"value", "the peer is offline"}});
  s.ffi->start("peer-1");
  EXPECT_TRUE(s.described());
  EXPECT_EQ(s.callsOf("session_start").size(), 1u);
}

TEST(FfiStreamTest, AMovedTabWithADisplayButNoListNeitherAddsNorListensAndLogsNoSecret) {
  Session s;
  StartOptions o;
  o.tabWindowId = 2;
  // A display without the displays list is the contradictory case: start logs it and returns
  // before any add or listen call, which the four empty call lists below confirm.
  o.display = 0;
  s.ffi->start("peer-1?key=route-key&password=secret", o);
  s.env.pump();
  EXPECT_TRUE(s.callsOf("session_add_existed_sync").empty());
  EXPECT_TRUE(s.callsOf("session_add_sync").empty());
  EXPECT_TRUE(s.callsOf("session_start").empty());
  EXPECT_TRUE(s.callsOf("session_start_with_displays").empty());
  EXPECT_TRUE(s.logged("Unreachable, failed to add existed session to peer-1, the displays is null while display is 0"));
  // The id given to start carries its password after the question mark, while the expected log
  // line names plain peer-1. The whole log is scanned, so a leak from another line fails too.
  for (const auto& line : s.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(FfiStreamTest, AWholeMovedSessionAsksItsOldWindowToCloseTheTabAMonitorDoesNot) {
  {
    // Only the old window's id is set, so the whole session moves: the request carries close true,
    // and the core is asked for no add at this point.
    Session s;
    StartOptions o;
    o.tabWindowId = 2;
    s.ffi->start("peer-1", o);
    ASSERT_TRUE(s.pumpUntil([&] { return !s.cachedDataRequests().empty(); }));
    EXPECT_EQ(s.cachedDataRequests(), std::vector<std::string>{R"({"id":"peer-1","close":true})"});
    EXPECT_TRUE(s.callsOf("session_add_sync").empty());
    EXPECT_TRUE(s.callsOf("session_add_existed_sync").empty());
  }
  {
    Session s;
    // The old window's session of the peer, which the monitor joins.
    auto holder = FFI::create(*s.window);
    // The holder is described before the monitor starts, so the core already has a session of the
    // peer to join. Its own start is an ordinary one, so the single session_add_existed_sync
    // counted below belongs to the monitor.
    holder->start("peer-1");
    ASSERT_TRUE(s.pumpUntil([&] { return holder->ffiModel().peerInfo->received.get(); }));
    StartOptions o;
    o.tabWindowId = 2;
    o.display = 0;
    o.displays = std::vector<int32_t>{0};
    s.ffi->start("peer-1", o);
    ASSERT_TRUE(s.pumpUntil([&] { return !s.cachedDataRequests().empty(); }));
    EXPECT_EQ(s.cachedDataRequests(), std::vector<std::string>{R"({"id":"peer-1","close":false})"});
    EXPECT_EQ(s.callsOf("session_add_existed_sync").size(), 1u);
    EXPECT_EQ(s.callsOf("session_start_with_displays").size(), 1u);
  }
}

TEST(FfiStreamTest, ItemsAfterCloseAreDropped) {
  Session s;
  s.ffi->start("peer-1");
  ASSERT_TRUE(s.described());
  s.standin().sessionEvent(s.sid.c_str(), "close");
  ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->closed(); }));
  EXPECT_TRUE(s.logged("Exit session event loop"));
  // Both items are sent only after closed() has turned true, so neither may touch a model: the
  // fingerprint stays unset and no image appears.
  s.standin().sessionEvent(s.sid.c_str(), R"({"name":"fingerprint","fingerprint":"ab:cd"})");
  s.standin().pushFrame(s.sid.c_str(), 0);
  s.env.pump();
  s.env.pump();
  EXPECT_EQ(FingerprintState::find(s.shell(), "peer-1")->get(), "");
  EXPECT_EQ(s.ffi->imageModel().image(), nullptr);
}

// A terminal page that closes its tab when its terminal ends drops the aggregate's last owner
// while the aggregate still routes that item: it goes only once the item is handled.
TEST(FfiStreamTest, AnItemWhoseHandlingDropsTheLastOwnerIsHandledBeforeTheAggregateGoes) {
  Session s;
  s.ffi->start("peer-1");
  ASSERT_TRUE(s.described());
  // Neither this pointer nor the terminal built from it keeps the aggregate alive, which leaves
  // s.ffi as the last owner outside the routing.
  const LifetimePtr<FFI> weak = s.ffi;
  auto terminal = std::make_shared<TerminalModel>(weak, 1);
  s.ffi->registerTerminalModel(1, terminal);
  // Empty until the callback has run, so a callback that never came is told apart from one that
  // found the aggregate gone.
  std::optional<bool> aliveAfterTheDrop;
  terminal->onTerminalClosed = [&] {
    s.ffi.reset();
    aliveAfterTheDrop = !weak.expired();
  };
  const base::Json closed{{"name", "terminal_response"}, {"terminal_id", 1}, {"type", "closed"}, {"exit_code", 0}};
  s.standin().sessionEvent(s.sid.c_str(), closed.dump().c_str());
  ASSERT_TRUE(s.pumpUntil([&] { return aliveAfterTheDrop.has_value(); }));
  EXPECT_TRUE(*aliveAfterTheDrop);
  EXPECT_TRUE(weak.expired());
}

TEST(FfiStreamTest, EveryFrameNoticeIsHandedBackOnceAndAnEmptyOneSkipsTheFirstFrameWork) {
  Session s;
  s.ffi->start("peer-1");
  ASSERT_TRUE(s.described());
  // The empty frame raises the handback count to 1 but leaves waitingForFirstImage true and no
  // image, so the next real frame still counts as the first.
  s.standin().pushEmptyFrame(s.sid.c_str(), 0);
  ASSERT_TRUE(s.pumpUntil([&] { return s.frames().second == 1; }));
  EXPECT_TRUE(s.ffi->ffiModel().waitingForFirstImage.get());
  EXPECT_EQ(s.ffi->imageModel().image(), nullptr);
  // Each push waits for its own handback before the next one. With the empty frame already
  // counted, the awaited totals are 2, 3 and 4.
  for (int i = 0; i < 3; ++i) {
    s.standin().pushFrame(s.sid.c_str(), 0);
    ASSERT_TRUE(s.pumpUntil([&] { return s.frames().second == i + 2; }));
  }
  // A display the peer never described decodes at 0 x 0 and is handed back all the same.
  s.standin().pushFrame(s.sid.c_str(), 3);
  ASSERT_TRUE(s.pumpUntil([&] { return s.frames(3).second == 1; }));
  // One more pump gives a second handback of the same notice the chance to show. Display 0 must
  // stay at 4 and 4, display 3 at 1 and 1, as each display has its own counters.
  s.env.pump();
  EXPECT_EQ(s.frames(), std::make_pair(int64_t{4}, int64_t{4}));
  EXPECT_EQ(s.frames(3), std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_FALSE(s.ffi->ffiModel().waitingForFirstImage.get());
  ASSERT_NE(s.ffi->imageModel().image(), nullptr);
  EXPECT_EQ(s.ffi->imageModel().image()->width(), 1920);
}

TEST(FfiStreamTest, AFailedMonitorReplayShowsItsBoxOnceAndThenTakesOnlyClose) {
  Session s;
  auto holder = FFI::create(*s.window);
  holder->start("peer-1");
  ASSERT_TRUE(s.pumpUntil([&] { return holder->ffiModel().peerInfo->received.get(); }));
  CachedPeerData broken;  // no "current_display": the replayed description cannot be read
  broken.peerInfo = base::Json{{"name", "peer_info"}, {"version", "1.4.0"}};
  StartOptions o;
  o.tabWindowId = 2;
  o.display = 0;
  o.displays = std::vector<int32_t>{0};
  // The description comes along with the options, so the monitor has no reason to ask the old
  // window for it; the empty request list further down checks this.
  o.attachedSession = true;
  o.initialPeerData = broken;
  s.ffi->start("peer-1", o);
  const std::string tag =
      s.sid + "-error-Connection Error-Unable to initialize this monitor. Close this tab and start a new "
                                "Tendline session.-";
  // Counts open dialogs whose tag equals the whole expected text, session id included, so boxes of
  // other sessions or with other words do not count.
  auto boxes = [&] {
    int n = 0;
    for (const auto& t : s.ffi->dialogManager().openTags()) n += t == tag;
    return n;
  };
  ASSERT_TRUE(s.pumpUntil([&] { return boxes() == 1; }));
  // The core's own connection error afterwards is not shown again, and frames stay away.
  s.standin().sessionEvent(s.sid.c_str(), R"({"name":"msgbox","type":"error","title":"Connection Error","text":"x","link":""})");
  s.standin().pushFrame(s.sid.c_str(), 0);
  s.env.pump();
  s.env.pump();
  EXPECT_EQ(boxes(), 1);
  EXPECT_EQ(s.ffi->imageModel().image(), nullptr);
  EXPECT_TRUE(s.cachedDataRequests().empty());
  // Close is the one item a failed monitor still obeys; without it the tab could not end its
  // session.
  s.standin().sessionEvent(s.sid.c_str(), "close");
  EXPECT_TRUE(s.pumpUntil([&] { return s.ffi->closed(); }));
}

TEST(FfiStreamTest, CloseStoresTheSavedViewOnlyAfterAFrameAndCanKeepTheCoreSession) {
  {
    Session s;
    s.ffi->start("peer-1");
    ASSERT_TRUE(s.described());
    // The argument false keeps the core's session, so its count stays 1. With no frame shown yet
    // there is no view worth storing either.
    QCoro::waitFor(s.ffi->close(false));
    EXPECT_TRUE(s.callsOf("session_set_ui_option").empty());
    EXPECT_TRUE(s.callsOf("session_close").empty());
    // The fallback differs from the expected count here and in the second half, so a failed query
    // fails the test instead of passing as a match.
    auto count = s.window->platformFFI().ffiBind()->peerGetSessionsCount("peer-1", 0);
    EXPECT_EQ(count ? *count : 0, 1u);
  }
  {
    Session s;
    s.ffi->start("peer-1");
    ASSERT_TRUE(s.described());
    s.standin().pushFrame(s.sid.c_str(), 0);
    ASSERT_TRUE(s.pumpUntil([&] { return s.ffi->imageModel().image() != nullptr; }));
    QCoro::waitFor(s.ffi->close());
    const auto options = s.callsOf("session_set_ui_option");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0]["k"], "canvas");
    const auto view = base::Json::parse(options[0]["v"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [k, v] : view.items()) keys.push_back(k);
    // Compares the keys in sequence, not as a set. The order is not alphabetical, so the stored
    // view has to keep the order in which its keys were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"xCursor", "yCursor", "xCanvas", "yCanvas", "scale", "currentDisplay"}));
    auto count = s.window->platformFFI().ffiBind()->peerGetSessionsCount("peer-1", 0);
    EXPECT_EQ(count ? *count : 1, 0u);
  }
}

}  // namespace
}  // namespace tarnwick::app::models
