// Pictures of the classic home page with a dozen peers in each of the core's three lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>

#include "app/pages/home/desktop_home_page.h"
#include "app/pages/home/peers_view.h"
#include "app/pages/home/tests/home_fixture.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::HomeWindow;

// Builds twelve peers whose IDs step by 7919 from `first`: from 418207001 the last is 418207001 +
// 11 * 7919 = 418294110. The users repeat after six and the platforms after four, so the same
// input gives the same cards on each run.
nlohmann::json dozen(const std::string& prefix, int first) {
  const char* platforms[] = {"Windows", "Linux", "Mac OS", "Windows"};
  const char* users[] = {"ana", "Bob", "carl", "dora", "Eve", "frank"};
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    nlohmann::json p = {{"id", std::to_string(first + i * 7919)},
                        {"hostname", prefix + "-" + std::to_string(i + 1)},
                        {"username", users[i % 6]},
                        {"platform", platforms[i % 4]}};
    // Only i = 0, 3, 6 and 9 get an alias, such as "front desk 1" and "front desk 4"; the other
    // eight have no alias key, so both kinds of card are in the picture.
    if (i % 3 == 0) p["alias"] = prefix + " desk " + std::to_string(i + 1);
    list.push_back(p);
  }
  return list;
}

// The assertion returns from this helper only, so a picture that cannot be written fails the test
// while the caller goes on to the next one.
void save(QWidget* w, const std::string& name) {
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  ASSERT_TRUE(w->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png"));
}

TEST(HomeScreenshotsTest, ClassicHomePageWithADozenPeersInEachList) {
  HomeWindow w;
  const nlohmann::json recent = dozen("front", 418207001);
  const nlohmann::json lan = dozen("lab", 902114001);
  nlohmann::json favs = nlohmann::json::array();
  // Favourites are stored as bare IDs, not as records, and they repeat the recent peers.
  for (int i = 0; i < 12; ++i) favs.push_back(recent[i]["id"]);
  ASSERT_TRUE(w.standin().setState("recent", recent.dump().c_str()));
  ASSERT_TRUE(w.standin().setState("lan", lan.dump().c_str()));
  ASSERT_TRUE(w.standin().setState("favs", favs.dump().c_str()));
  // Joins three IDs with commas, here "418207001,418238677,902121920": two of the recent peers and
  // one of the discovered.
  w.standin().setBuildinOption("onlines", (recent[0]["id"].get<std::string>() + "," +
                                           recent[4]["id"].get<std::string>() + "," + lan[1]["id"].get<std::string>())
                                              .c_str());
  auto* home = w.show(new DesktopHomePage(*w.window));
  models::PeerTabModel& tabs = w.global().peerTabModel();
  const std::pair<int, const char*> shots[] = {{0, "home_recent"}, {1, "home_favorites"}, {2, "home_discovered"}};
  for (const auto& [tab, name] : shots) {
    tabs.setCurrentTab(tab);
    w.settle();
    auto* view = dynamic_cast<PeersView*>(w.find(QString::fromStdString(tab == 0   ? "PeersView-load_recent_peers"
                                                                        : tab == 1 ? "PeersView-load_fav_peers"
                                                                                   : "PeersView-load_lan_peers")));
    ASSERT_NE(view, nullptr) << name;
    // Waiting for all twelve keeps a half-filled list out of the picture.
    ASSERT_TRUE(w.pumpUntil([&] { return view->shownPeers().size() == 12; })) << name;
    w.advance(std::chrono::seconds(2));  // the online states of the cards on screen
    save(home, name);
  }
  // The loop ended on tab 2, so this last picture shows the discovered peers again, now as a list.
  models::peerViewState(w.shell()).peerCardUiType.set(models::PeerUiType::list);
  w.settle();
  save(home, "home_discovered_list");
}

}  // namespace
}  // namespace tarnwick::app
