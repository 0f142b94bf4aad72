// The merged peer list of the connect box, its online states and its debounced queries.
#include "app/pages/home/autocomplete.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/shell/engine_ui_timers.h"
#include "app/pages/home/connection_page.h"
#include "app/native/tests/bridge_fixture.h"
#include "engine/testing/virtual_clock.h"
#include "engine/timers.h"

namespace tarnwick::app {
namespace {

Peer homePeer(const std::string& id, const std::string& alias = "", bool online = false) {
  Peer p;
  p.id = id;
  p.alias = alias;
  p.online = online;
  return p;
}

std::vector<std::string> peerIds(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.id);
  return out;
}

// The first record of 111 keeps its alias and host name, and only the online flag is taken over
// from the later copy. Empty ids drop out of both the peer lists and the id list. 111 and 444
// already have records, so of the plain ids just 555 is added, at the end.
TEST(AutocompleteTest, MergeKeepsTheFirstRecordAndAnyOnlineCopy) {
  Peer fromBook = homePeer("111", "Office");
  fromBook.hostname = "book-host";
  Peer recent = homePeer("111", "", /*online=*/true);
  recent.hostname = "recent-host";
  const auto merged = mergeAutocompletePeers({fromBook, homePeer("")}, {homePeer("222")}, {homePeer("333")}, {recent, homePeer("444")},
                                             {"111", "", "555", "444"});
  EXPECT_EQ(peerIds(merged), (std::vector<std::string>{"111", "222", "333", "444", "555"}));
  EXPECT_EQ(merged[0].alias, "Office");
  EXPECT_EQ(merged[0].hostname, "book-host");
  EXPECT_TRUE(merged[0].online);
  EXPECT_EQ(merged[4].alias, "");  // a bare peer for a recent id without a record
  EXPECT_FALSE(merged[4].online);
}

TEST(AutocompleteTest, OnlineStatesAndQueryIds) {
  std::vector<Peer> peers = {homePeer("1", "", true), homePeer("2"), homePeer("3", "", true)};
  // The first set holds the offline ids and the second the online ones. The result tells whether a
  // peer changed: here 1 goes off and 2 goes on.
  EXPECT_TRUE(updateAutocompletePeerOnlineStates(peers, {"1", "2"}, {"2"}));
  EXPECT_FALSE(peers[0].online);
  EXPECT_TRUE(peers[1].online);  // in both sets: online
  EXPECT_TRUE(peers[2].online);  // in neither: kept
  // 1 is already offline and 2 already online, so nothing changes.
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(peers, {"1"}, {"2"}));

  std::vector<Peer> many;
  // The ids run from 0 to 24 and then start again at 0. With the empty id skipped, the cap of 20
  // ends the query at 19, before the repeats are reached.
  for (int i = 0; i < 30; ++i) many.push_back(homePeer(std::to_string(i % 25)));
  many.insert(many.begin(), homePeer(""));
  const auto q = autocompleteOnlineQueryIds(many);
  ASSERT_EQ(q.size(), 20u);
  EXPECT_EQ(q.front(), "0");
  EXPECT_EQ(q.back(), "19");
}

TEST(AutocompleteTest, ListHeightsAndSearchText) {
  const std::vector<std::pair<int, int>> heights = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {9, 200}};
  for (auto [n, h] : heights) EXPECT_EQ(autocompleteListHeight(n), h) << n;
  // Digits with blanks are taken as a formatted id and lose the blanks; text with letters keeps
  // them and is lower-cased.
  EXPECT_EQ(autocompleteSearchText("12 34"), "1234");
  EXPECT_EQ(autocompleteSearchText("Office PC"), "office pc");
}

// A loader on hand-made sources: queries are recorded, answers are delivered by calling onlines,
// and time moves only through advance(). The source functions capture this, so the object must
// stay where it was built, and the loader is declared after the members they use so that it is
// destroyed before them.
struct LoaderEnv {
  engine::testing::VirtualClock clock;
  engine::EngineTimers engineTimers;
  EngineUiTimers timerService{engineTimers};
  UiTimers* timers = &timerService;
  std::vector<std::vector<std::string>> queries;
  std::function<void(const nlohmann::ordered_json&)> onlines;
  std::vector<Peer> recent = {homePeer("100"), homePeer("101"), homePeer("102")};
  std::unique_ptr<AllPeersLoader> loader;
  int rebuilds = 0;

  LoaderEnv() {
    testing::ensureApplication();
    AllPeersSources s;
    s.recentPeers = [this] { return recent; };
    s.listenPeers = [](std::function<void()>) { return std::function<void()>([] {}); };
    s.listenOnlines = [this](std::function<void(const nlohmann::ordered_json&)> f) {
      // Keeps the loader's handler for the test to call; the returned function empties it, which
      // shows that the loader stopped listening.
      onlines = std::move(f);
      return std::function<void()>([this] { onlines = nullptr; });
    };
    s.queryFunction = [this](std::vector<std::string> peerIds) -> QCoro::Task<std::optional<std::string>> {
      queries.push_back(std::move(peerIds));
      // The query itself returns no states; they arrive separately through onlines.
      co_return std::nullopt;
    };
    loader = std::make_unique<AllPeersLoader>(*timers, std::move(s));
    // The loader hands over its state change as a function, which has to be run or the change is
    // lost.
    loader->init([this](std::function<void()> change) {
      change();
      ++rebuilds;
    });
    loader->getAllPeers();
  }
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    QCoreApplication::processEvents();
  }
};

TEST(AutocompleteTest, TypingWithinTheDebounceSendsOneQuery) {
  LoaderEnv e;
  ASSERT_TRUE(e.loader->isPeersLoaded);
  // Three characters within 300 ms: one query, for the last options.
  e.loader->queryOnlines({e.recent[0], e.recent[1], e.recent[2]});
  e.advance(std::chrono::milliseconds(100));
  e.loader->queryOnlines({e.recent[0], e.recent[1]});
  e.advance(std::chrono::milliseconds(100));
  e.loader->queryOnlines({e.recent[1]});
  // The last call came at 200 ms and restarted the delay, which therefore ends at 500 ms; this
  // step stops at 499 ms.
  e.advance(std::chrono::milliseconds(299));
  EXPECT_TRUE(e.queries.empty());
  e.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(e.queries.size(), 1u);
  EXPECT_EQ(e.queries[0], std::vector<std::string>{"101"});
  // The same ids within 5 s send nothing; later they are asked again.
  e.loader->queryOnlines({e.recent[1]});
  e.advance(std::chrono::seconds(1));
  EXPECT_EQ(e.queries.size(), 1u);
  e.advance(std::chrono::seconds(4));
  // The query went out at 500 ms. The repeat above came due at 800 ms and was dropped; this one
  // comes due at 5800 ms, 5.3 s after the query.
  e.loader->queryOnlines({e.recent[1]});
  e.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(e.queries.size(), 2u);
}

TEST(AutocompleteTest, AnswersApplyUntilCleared) {
  LoaderEnv e;
  e.loader->queryOnlines({e.recent[0]});
  ASSERT_TRUE(e.onlines);
  // The blank entry between the two commas must be skipped, and the answer has to reach both the
  // peers and the current options.
  e.onlines(nlohmann::ordered_json{{"name", "callback_query_onlines"}, {"onlines", "100,,102"}, {"offlines", ""}});
  EXPECT_TRUE(e.loader->peers[0].online);
  EXPECT_FALSE(e.loader->peers[1].online);
  EXPECT_TRUE(e.loader->currentOptions[0].online);
  // An empty "onlines" marks nobody online; the offline list turns 100 off.
  e.onlines(nlohmann::ordered_json{{"onlines", ""}, {"offlines", "100"}});
  EXPECT_FALSE(e.loader->peers[0].online);
  // 102 is in neither list of the second answer, so it keeps the state from the first.
  EXPECT_TRUE(e.loader->peers[2].online);
  e.loader->clear();
  EXPECT_FALSE(e.onlines);
  e.loader->queryOnlines({e.recent[2]});
  // The clock has not moved since the first queryOnlines, so its delay was still pending at
  // clear(). One second is enough for both calls to come due, and neither may send.
  e.advance(std::chrono::seconds(1));
  EXPECT_TRUE(e.queries.empty());
}

}  // namespace
}  // namespace tarnwick::app
