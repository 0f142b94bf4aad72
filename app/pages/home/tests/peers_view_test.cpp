// The peer views: matching and sorting, the 1000-card cap, the empty texts and the polling of
// online states on the virtual clock.
#include "app/pages/home/peers_view.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/shell/testing/drawn_icon.h"
#include "app/pages/home/simple_peer_card.h"
#include "app/pages/home/tests/home_fixture.h"
#include "app/models/peer_model.h"
#include "app/models/peer_view_state.h"

namespace tarnwick::app::peers_view_test {
namespace {

using models::PeerTabIndex;
using testing::HomeWindow;

// Sets only the fields that most sort and search expectations read. The others keep the defaults
// of Peer, so a test that needs one, such as note, assigns it afterwards.
Peer peer(const std::string& id, const std::string& alias = "", const std::string& username = "",
          const std::string& hostname = "", bool online = false) {
  Peer p;
  p.id = id;
  p.alias = alias;
  p.username = username;
  p.hostname = hostname;
  p.online = online;
  return p;
}

// Boils a list down to its ids, so that one comparison covers both which peers are left and their
// order.
std::vector<std::string> ids(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.id);
  return out;
}

TEST(PeersViewTest, SortAndSearch) {
  const std::vector<Peer> peers = {peer("3", "alpha", "Carl", "b-host"), peer("1", "Zed", "bob", "A-HOST"),
                                   peer("2", "", "", "MAIN-OFFICE", true), peer("1234567")};
  // Under "Remote ID" the peers without an alias, 2 and 1234567, come first and compare as text,
  // not as numbers: "1234567" goes before "2" although the input has them the other way round.
  const auto sorted = [&](const std::string& by) {
    return ids(matchAndSortPeers(peers, "", by, false, PeerTabIndex::fav));
  };
  // Capitals before small letters: the alias Zed before the alias alpha.
  EXPECT_EQ(sorted("Remote ID"), (std::vector<std::string>{"1234567", "2", "1", "3"}));
  EXPECT_EQ(sorted("Username").at(2), "1");  // bob before Carl (the two without a name first)
  EXPECT_EQ(sorted("Username").at(3), "3");
  // Compared by bytes, MAIN-OFFICE would precede b-host; with case folded, peer 3 comes before
  // peer 2.
  EXPECT_EQ(sorted("Remote Host"), (std::vector<std::string>{"1234567", "1", "3", "2"}));  // case folded
  EXPECT_EQ(sorted("Status"), (std::vector<std::string>{"2", "3", "1", "1234567"}));       // stable within each group
  // An unknown sort key falls back to the order of "Remote ID".
  EXPECT_EQ(sorted("bogus"), sorted("Remote ID"));
  // The recent list keeps the core's order.
  EXPECT_EQ(ids(matchAndSortPeers(peers, "", "Remote ID", true, PeerTabIndex::recent)),
            (std::vector<std::string>{"3", "1", "2", "1234567"}));

  // The blanks around the search are trimmed and case is ignored, so this finds MAIN-OFFICE by its
  // host name.
  EXPECT_EQ(ids(matchAndSortPeers(peers, " Office ", "Remote ID", false, PeerTabIndex::fav)),
            std::vector<std::string>{"2"});
  // A blank inside the search stays part of it. Were it dropped, or the text split into words,
  // 1234567 would match.
  EXPECT_TRUE(matchAndSortPeers(peers, "123 456", "Remote ID", false, PeerTabIndex::fav).empty());
  // A search of blanks alone counts as no search and keeps all four peers.
  EXPECT_EQ(matchAndSortPeers(peers, "   ", "Remote ID", false, PeerTabIndex::fav).size(), 4u);
  Peer noted = peer("9");
  noted.note = "server room";
  // The same note is found on the ab tab but not on the fav tab.
  EXPECT_EQ(matchAndSortPeers({noted}, "room", "", false, PeerTabIndex::ab).size(), 1u);
  EXPECT_TRUE(matchAndSortPeers({noted}, "room", "", false, PeerTabIndex::fav).empty());
}

// Ids run upwards from 100000, so 1500 entries give 100000 to 101499 without a duplicate.
nlohmann::json peersJson(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"id", std::to_string(100000 + i)}, {"hostname", "host-" + std::to_string(i)}});
  return list;
}

TEST(PeersViewTest, AThousandCardsAtMostAndBuiltLazily) {
  HomeWindow w;
  ASSERT_TRUE(w.standin().setState("lan", peersJson(1500).dump().c_str()));
  auto* view = w.show(buildDiscoveredPeersView(*w.window, simplePeerCardBuilder(*w.window)));
  ASSERT_TRUE(w.pumpUntil([&] { return view->shownPeers().size() == 1000; })) << view->shownPeers().size();
  // The lower bound keeps a view that built no card at all from passing the laziness check below.
  EXPECT_GT(view->builtCards(), 0);
  EXPECT_LT(view->builtCards(), 200);
}

TEST(PeersViewTest, EmptyListsShowTheirTexts) {
  HomeWindow w;
  auto* view = w.show(buildRecentPeersView(*w.window, simplePeerCardBuilder(*w.window)));
  w.settle();
  EXPECT_TRUE(view->emptyText().contains("No recent sessions yet")) << view->emptyText().toStdString();
  // A sad face above the text, drawn as a picture.
  auto* face = view->findChild<QLabel*>("icon-sentiment_dissatisfied");
  auto* text = view->findChild<QLabel*>("emptyPeers");
  ASSERT_TRUE(face && text);
  EXPECT_TRUE(face->isVisible());
  EXPECT_TRUE(testing::showsPicture(face));
  // Both points are mapped into the view so that they share one coordinate system. The + 1 lets
  // the edges touch: a face ending at 80 passes with a text starting at 80, but not at 79.
  EXPECT_LT(face->mapTo(view, QPoint(0, face->height())).y(), text->mapTo(view, QPoint(0, 0)).y() + 1);
}

TEST(PeersViewTest, PublicServerAllowsThreePeriodicQueriesUntilFocus) {
  HomeWindow w;
  ASSERT_TRUE(w.standin().setState("lan", peersJson(12).dump().c_str()));
  auto* view = w.show(buildDiscoveredPeersView(*w.window, simplePeerCardBuilder(*w.window)));
  ASSERT_TRUE(w.pumpUntil([&] { return view->shownPeers().size() == 12; }));
  // The load queries every shown peer once.
  ASSERT_TRUE(w.pumpUntil([&] { return !w.callsOf("query_onlines").empty(); }));
  // Lets the queries of the load finish, so that the baseline taken next holds them and later
  // growth comes from the timer alone.
  w.advance(std::chrono::seconds(2));
  const size_t before = w.callsOf("query_onlines").size();
  // Every 20 s on the public server, three times, then nothing.
  w.advance(std::chrono::seconds(200));
  // 200 s has room for ten periods of 20 s, so exactly three more calls show that the limit, and
  // not the time, ended the polling.
  EXPECT_TRUE(w.pumpUntil([&] { return w.callsOf("query_onlines").size() == before + 3; }))
      << w.callsOf("query_onlines").size() - before;
  // Counts the periodic queries only; the load's query is in the call log but not here.
  EXPECT_EQ(view->queryCount(), 3);
  view->onWindowEvent("focus");
  w.advance(std::chrono::seconds(200));
  // Focus renews the allowance: three more calls on top of the first three, again with time to
  // spare.
  EXPECT_TRUE(w.pumpUntil([&] { return w.callsOf("query_onlines").size() == before + 6; }));
  // A blur stops it; a blur within 300 ms of a restore does not.
  view->onWindowEvent("restore");
  // The virtual clock has not moved since the restore, so this blur falls inside the 300 ms.
  view->onWindowEvent("blur");
  EXPECT_TRUE(view->isActive());
  // Moves the clock past the 300 ms, after which the same event does count.
  w.advance(std::chrono::milliseconds(400));
  view->onWindowEvent("blur");
  EXPECT_FALSE(view->isActive());
}

TEST(PeersViewTest, OtherServersRepeatEverySixSeconds) {
  HomeWindow w;
  // The custom server has to be in the options before the view is built and reads them.
  ASSERT_TRUE(w.standin().setState("options", R"({"custom-rendezvous-server":"rs.example"})"));
  ASSERT_TRUE(w.standin().setState("lan", peersJson(3).dump().c_str()));
  auto* view = w.show(buildDiscoveredPeersView(*w.window, simplePeerCardBuilder(*w.window)));
  ASSERT_TRUE(w.pumpUntil([&] { return view->queryInterval() == std::chrono::seconds(6); }));
  ASSERT_TRUE(w.pumpUntil([&] { return view->shownPeers().size() == 3; }));
  w.advance(std::chrono::seconds(2));
  const size_t before = w.callsOf("query_onlines").size();
  w.advance(std::chrono::seconds(60));
  // 60 s holds ten periods of 6 s. Asking for nine leaves one for where the timer stood at the
  // baseline, and is still well above the public server's three.
  EXPECT_TRUE(w.pumpUntil([&] { return w.callsOf("query_onlines").size() >= before + 9; }));
}

}  // namespace
}  // namespace tarnwick::app::peers_view_test
