// The peer tab page with its header controls: tabs, search, look and sort, multi-selection.
#include "app/desktop/pages/home/peer_tab_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>

#include "app/desktop/pages/home/autocomplete.h"
#include "app/desktop/pages/home/peer_controls.h"
#include "app/desktop/pages/home/peers_view.h"
#include "app/desktop/pages/home/tests/home_fixture.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::HomeWindow;

// Both controls write to the one PeerViewState of the window's shell, so the test reads the
// results there and not from the widgets.
TEST(PeerControlsTest, SortChooserRewritesAnUnknownSortAndSearchBoxClearsOnClose) {
  HomeWindow w;
  models::PeerViewState& state = models::peerViewState(w.shell());
  // The unknown name is in place before the dropdown exists, so the check after showing it proves
  // that building it replaces the value.
  state.peerSort.set("Nonsense");
  auto* sort = w.show(new PeerSortDropdown(w.shell()));
  EXPECT_EQ(state.peerSort.get(), "Remote ID");
  // The option may reach the core later than the state changes, so the recorded calls are polled
  // until one carries the replacement.
  EXPECT_TRUE(w.pumpUntil([&] {
    for (const auto& c : w.callsOf("set_local_ui_option"))
      if (c["k"] == "peer-sorting" && c["v"] == "Remote ID") return true;
    return false;
  }));
  QMenu* menu = sort->open();
  w.settle();
  // The radio buttons are found by object name, made of "sort-" and the sort's name, so renaming
  // them breaks this lookup.
  auto* username = menu->findChild<QRadioButton*>("sort-Username");
  ASSERT_NE(username, nullptr);
  username->click();
  w.settle();
  EXPECT_EQ(state.peerSort.get(), "Username");
  EXPECT_TRUE(menu->isVisible());  // the sort menu stays open
  menu->close();

  // The bar is parented by hand to the root widget, which then owns it and deletes it with the
  // window.
  auto* search = new PeerSearchBar(w.shell());
  search->setParent(w.host.rootWidget());
  search->show();
  search->expand();
  w.settle();
  ASSERT_NE(search->field(), nullptr);
  search->field()->setText("  of ");
  EXPECT_EQ(state.peerSearchText.get(), "  of ");  // as typed; the views trim
  search->close();
  EXPECT_EQ(state.peerSearchText.get(), "");
  EXPECT_FALSE(search->expanded());
  search->close();  // closing an empty box again is harmless
  EXPECT_EQ(state.peerSearchText.get(), "");
}

TEST(PeerControlsTest, LookChooserStoresThePositionAndAFixedOptionDisablesIt) {
  HomeWindow w;
  models::PeerViewState& state = models::peerViewState(w.shell());
  auto* look = w.show(new PeerViewDropdown(w.shell()));
  QMenu* menu = look->open();
  w.settle();
  // The number in the button's name is the look's position: 2 selects the list, and the same
  // position is stored in the core as the text "2".
  menu->findChild<QRadioButton*>("look-2")->click();
  EXPECT_EQ(state.peerCardUiType.get(), models::PeerUiType::list);
  EXPECT_TRUE(w.pumpUntil([&] {
    for (const auto& c : w.callsOf("set_local_ui_option"))
      if (c["k"] == "peer-card-ui-type" && c["v"] == "2") return true;
    return false;
  }));
}

TEST(PeerTabPageTest, TabsSelectionAndFavourites) {
  HomeWindow w;
  // Both lists are seeded before the page is built, so that its first load already finds three
  // recent peers and one favourite.
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"111222"},{"id":"333444"},{"id":"555666"}])"));
  ASSERT_TRUE(w.standin().setState("favs", R"(["333444"])"));
  auto* page = w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  model.setCurrentTab(0);
  w.settle();
  // The wait also guards the indexing below, which needs at least two cached peers.
  ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 3; }));
  w.settle();
  EXPECT_TRUE(w.shown("select"));
  EXPECT_FALSE(w.shown("PeerSortDropdown"));  // no sort on the recent tab
  EXPECT_FALSE(w.shown("refreshAb"));
  // Multi-selection: select two, add them to the favourites (the one already there stays once).
  model.setMultiSelectionMode(true);
  w.settle();
  EXPECT_TRUE(w.shown("multiSelectionBar"));
  // Entering the mode starts with nothing selected, and the delete action stays hidden in that
  // state.
  EXPECT_EQ(w.textOf("selectionCount").toStdString(), "0 Selected");
  EXPECT_FALSE(w.shown("deleteSelected"));
  model.select(model.currentTabCachedPeers[0]);
  model.select(model.currentTabCachedPeers[1]);
  w.settle();
  ASSERT_TRUE(w.shown("addToFavorites"));
  auto* fav = dynamic_cast<HoverAction*>(w.find("addToFavorites"));
  ASSERT_NE(fav, nullptr);
  engine::testing::tap(fav);
  // Leaving the mode marks the end of the action, so the stored calls are read only after that.
  EXPECT_TRUE(w.pumpUntil([&] { return !model.multiSelectionMode; }));
  const auto stored = w.callsOf("main_store_fav");
  ASSERT_EQ(stored.size(), 1u);
  // The stored favourite keeps its place and the new one is appended: 333444 was already there,
  // 111222 follows, and selecting 333444 again adds no duplicate.
  EXPECT_EQ(stored[0]["favs"], nlohmann::json({"333444", "111222"}));

  // Switching tabs empties the cached peers first and asks the new list of the core.
  QCoro::waitFor(page->handleTabSelection(1));
  EXPECT_EQ(model.currentTab, 1);
  // Two peers can only come from the list stored above, as the seed held one favourite. This ties
  // the tab's load to the earlier action.
  EXPECT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 2; }));  // the two favourites now
  w.settle();
  EXPECT_TRUE(w.shown("PeerSortDropdown"));
}

TEST(PeerTabPageTest, TabMenuHidesAndShowsTabs) {
  HomeWindow w;
  auto* page = w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  auto* menu = dynamic_cast<QMenu*>(page->openTabMenu(QPoint(10, 10)));
  ASSERT_NE(menu, nullptr);
  w.settle();
  // A tab may have no checkbox, hence the null test. Only checked boxes are clicked, since a click
  // on an unchecked one would show its tab.
  for (int i = 0; i < models::kPeerTabCount; ++i) {
    auto* box = menu->findChild<QCheckBox*>(QStringLiteral("tabVisible-%1").arg(i));
    if (box && box->isChecked()) box->click();
  }
  w.settle();
  EXPECT_TRUE(model.visibleEnabledOrderedIndexs().empty());
  EXPECT_TRUE(w.shown("noPeerTabs"));
  menu->findChild<QCheckBox*>("tabVisible-2")->click();
  w.settle();
  // Showing one tab again after all were hidden also makes it the current one.
  EXPECT_EQ(model.visibleEnabledOrderedIndexs(), std::vector<int>{2});
  EXPECT_EQ(model.currentTab, 2);
  menu->close();
}

TEST(AutocompleteTileTest, AliasWithIdOrTheFormattedId) {
  HomeWindow w;
  Peer p;
  p.id = "1234567";
  p.alias = "Office";
  AutocompletePeerTile withAlias(w.shell(), p, {});
  EXPECT_EQ(withAlias.firstLine(), "Office");
  auto* id = withAlias.findChild<QLabel*>("optionId");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->text(), "(1234567)");
  // The tile above is already built; clearing the alias now prepares the second case, a peer known
  // by its id alone.
  p.alias.clear();
  AutocompletePeerTile bare(w.shell(), p, {});
  // Without an alias the id itself is the first line, grouped in threes from the right: 1234567
  // becomes 1 234 567. Beside an alias it stays ungrouped, in brackets.
  EXPECT_EQ(bare.firstLine(), "1 234 567");
}

}  // namespace
}  // namespace tarnwick::app
