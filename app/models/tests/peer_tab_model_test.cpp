/*
 * Checks how the tab model restores its state from stored options, changes it and writes it back,
 * and how it selects peers in the current tab. The constructor reads visibility, order and index
 * from the core, so each test fills the fake core first and builds the model after. Changes to
 * tabs go back to the same option map, where the tests read them. Selection works on the cached
 * peers of the current tab, whose order defines what a Shift-click range covers.
 */
#include "app/models/peer_tab_model.h"

#include <gtest/gtest.h>

#include "app/shell/testing/shell_test_env.h"
#include "app/models/testing/fake_peer_core.h"

namespace tarnwick::app::models {
namespace {

using Order = std::array<int, kPeerTabCount>;
using Flags = std::array<bool, kPeerTabCount>;

// The options must be in place before a model is built on the core. The caller keeps the shared
// pointer to change other switches or to read what the model stored.
std::shared_ptr<testing::FakePeerCore> coreWith(std::map<std::string, std::string> uiOptions) {
  auto core = std::make_shared<testing::FakePeerCore>();
  core->localUiOptions = std::move(uiOptions);
  return core;
}

TEST(PeerTabModel, StoredVisibilityOrderAndIndexAreTakenOnlyInTheirExactForm) {
  struct Case {
    std::map<std::string, std::string> stored;
    Flags visible;
    Order order;
    int current;
    bool logs;
  };
  const Flags all{true, true, true, true, true};
  const Order plain{0, 1, 2, 3, 4};
  // A list of the wrong length or with a repeated tab is ignored without a log line, while text
  // that doesn't parse or isn't a list is logged. An entry that is no boolean, such as 1, reads as
  // shown. With tab 0 hidden the current tab moves on to 1. An index out of range or no number
  // falls back to the first shown tab; in the last case the order 0,4,3,2,1 without 0 makes that
  // tab 4.
  const Case cases[] = {
      {{{"peer-tab-visible", "[false,true]"}}, all, plain, 0, false},
      {{{"peer-tab-visible", "[false,1,true,true,true]"}}, {false, true, true, true, true}, plain, 1, false},
      {{{"peer-tab-visible", "{\"a\":1}"}}, all, plain, 0, true},
      {{{"peer-tab-visible", "[tru"}}, all, plain, 0, true},
      {{{"peer-tab-order", "[0,1,2,3,3]"}}, all, plain, 0, false},
      {{{"peer-tab-order", "[4,3,2,1]"}}, all, plain, 0, false},
      {{{"peer-tab-order", "[4,3,2,1,0]"}}, all, {4, 3, 2, 1, 0}, 0, false},
      {{{"peer-tab-order", "nope"}}, all, plain, 0, true},
      {{{"peer-tab-index", "7"}}, all, plain, 0, false},
      {{{"peer-tab-index", "x"}}, all, plain, 0, false},
      {{{"peer-tab-index", "3"}}, all, plain, 3, false},
      // The recent tab hidden: an index that is no number starts on the first shown tab in display order.
      {{{"peer-tab-index", "x"}, {"peer-tab-visible", "[false,true,true,true,true]"}, {"peer-tab-order", "[0,4,3,2,1]"}},
       {false, true, true, true, true}, {0, 4, 3, 2, 1}, 4, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    PeerTabModel m(coreWith(c.stored), nullptr, [&](const std::string& l) { log.push_back(l); });
    const std::string what = c.stored.begin()->first + "=" + c.stored.begin()->second;
    EXPECT_EQ(m.isVisible, c.visible) << what;
    EXPECT_EQ(m.tabOrder, c.order) << what;
    EXPECT_EQ(m.currentTab, c.current) << what;
    EXPECT_EQ(!log.empty(), c.logs) << what;
  }
}

TEST(PeerTabModel, TheDiscoveryPanelSwitchedOffIsNeverShown) {
  auto core = coreWith({{"peer-tab-index", "2"}, {"peer-tab-order", "[2,4,0,1,3]"}});
  core->localOptions["disable-discovery-panel"] = "Y";
  PeerTabModel m(core);
  EXPECT_FALSE(m.isEnabled[2]);
  // The stored index 2 is the disabled tab, so the first usable one in the order 2,4,0,1,3 is
  // taken, which is 4.
  EXPECT_EQ(m.currentTab, 4);
  EXPECT_EQ(m.visibleEnabledOrderedIndexs(), (std::vector<int>{4, 0, 1, 3}));
  core->disableAccount = true;
  // A new model is built because the switch is read at construction. Without an account tabs 3 and
  // 4 go as well, leaving 0 and 1 of the stored order.
  PeerTabModel noAccount(core);
  EXPECT_EQ(noAccount.visibleEnabledOrderedIndexs(), (std::vector<int>{0, 1}));
}

TEST(PeerTabModel, HidingAndShowingTabsMovesTheCurrentTabAndStoresTheFlags) {
  auto core = coreWith({});
  PeerTabModel m(core);
  int told = 0;
  m.addListener([&] { ++told; });
  m.setTabVisible(0, false);
  EXPECT_EQ(m.currentTab, 1);
  EXPECT_EQ(core->localUiOptions["peer-tab-visible"], "[false,true,true,true,true]");
  // Each step hides the current tab, so it moves from 1 to 2, 3 and 4. Hiding 4 leaves no tab to
  // move to.
  for (int i = 1; i < kPeerTabCount; ++i) m.setTabVisible(i, false);
  EXPECT_EQ(m.currentTab, 4);  // hiding every tab leaves the current tab where it was
  m.setTabVisible(2, true);
  EXPECT_EQ(m.currentTab, 2);  // the one shown tab becomes current
  m.setTabVisible(2, true);     // no change: nothing stored, nobody told
  m.setTabVisible(9, false);
  // One for hiding tab 0, four for the loop and one for showing tab 2. The repeated call and the
  // index 9, which is out of range, add nothing.
  EXPECT_EQ(told, 6);
}

TEST(PeerTabModel, ReorderMovesATabNextToItsTarget) {
  struct Case {
    int from, to;
    Order expected;
  };
  // The target counts positions before the tab is taken out, so a move to the right lands one
  // place earlier: 0 to 3 ends at index 2, while 3 to 1 ends at index 1. A position out of range
  // leaves the order alone.
  const Case cases[] = {{0, 3, {1, 2, 0, 3, 4}}, {3, 1, {0, 3, 1, 2, 4}}, {5, 0, {0, 1, 2, 3, 4}}, {0, 6, {0, 1, 2, 3, 4}}};
  for (const auto& c : cases) {
    auto core = coreWith({});
    PeerTabModel m(core);
    m.reorder(c.from, c.to);
    EXPECT_EQ(m.tabOrder, c.expected) << c.from << "->" << c.to;
  }
  // With a hidden tab the move applies to the full order.
  auto core = coreWith({{"peer-tab-visible", "[true,false,true,true,true]"}});
  PeerTabModel m(core);
  // Both positions count shown tabs only. Tab 0 lands behind tab 2, and the hidden tab 1 keeps its
  // place in the full order, giving 1,2,0,3,4.
  m.reorder(0, 2);  // visible 0,2,3,4: tab 0 takes the place of tab 2
  EXPECT_EQ(m.tabOrder, (Order{1, 2, 0, 3, 4}));
  EXPECT_EQ(core->localUiOptions["peer-tab-order"], "[1,2,0,3,4]");
}

// The ids start at 1, so p[i] in the tests below has the id i + 1.
std::vector<Peer> peers(int n) {
  std::vector<Peer> out(n);
  for (int i = 0; i < n; ++i) out[i].id = std::to_string(i + 1);
  return out;
}

// Sorted, so that the comparison doesn't depend on the order in which the peers were selected.
std::vector<std::string> selectedIds(const PeerTabModel& m) {
  std::vector<std::string> out;
  for (const auto& p : m.selectedPeers) out.push_back(p.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PeerTabModel, ShiftClicksSelectAndDeselectRangesOfTheViewsOrder) {
  PeerTabModel m;
  // This model has no timers, so the cached peers are in place at once; with timers they would
  // come a turn later.
  m.setCurrentTabCachedPeers(peers(6));
  auto p = peers(6);
  m.select(p[1]);  // outside multi-selection mode nothing happens
  EXPECT_TRUE(m.selectedPeers.empty());
  m.setMultiSelectionMode(true);
  m.select(p[1]);
  m.setShiftDown(true);
  // The anchor is id 2 and the click is on id 5, so everything between is selected and 5 becomes
  // the new anchor.
  m.select(p[4]);
  EXPECT_EQ(selectedIds(m), (std::vector<std::string>{"2", "3", "4", "5"}));
  m.select(p[2]);  // selected: the range from the anchor (5) to 3 goes
  EXPECT_EQ(selectedIds(m), (std::vector<std::string>{"2"}));
  m.setShiftDown(false);
  m.select(p[5]);
  EXPECT_EQ(selectedIds(m), (std::vector<std::string>{"2", "6"}));
  // The anchor no longer shown: a Shift-click toggles only the clicked peer.
  m.setCurrentTabCachedPeers({p[0], p[1], p[2]});
  m.setShiftDown(true);
  // The anchor is id 6, which the shortened list no longer holds, so there is no range to build.
  // Id 6 itself stays selected although it isn't shown.
  m.select(p[0]);
  EXPECT_EQ(selectedIds(m), (std::vector<std::string>{"1", "2", "6"}));
  // Leaving the mode also drops the anchor, so that a later Shift-click can't start a range from
  // an old selection.
  m.setMultiSelectionMode(false);
  EXPECT_TRUE(m.selectedPeers.empty());
  EXPECT_TRUE(m.lastId.empty());
}

TEST(PeerTabModel, ShiftOutsideMultiSelectionTellsNobodyAndCachedPeersWaitForTheNextTurn) {
  testing::ShellTestEnv env;
  PeerTabModel m(nullptr, &env.timers);
  int told = 0;
  m.addListener([&] { ++told; });
  m.setShiftDown(true);
  m.setShiftDown(false);
  EXPECT_EQ(told, 0);
  m.setCurrentTabCachedPeers(peers(2));
  EXPECT_TRUE(m.currentTabCachedPeers.empty());
  // The handover is a timer on the fake clock, so it happens only once the clock moves.
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(m.currentTabCachedPeers.size(), 2u);
  // Listeners are told when the cached list goes from empty to filled, not for each new list.
  EXPECT_EQ(told, 1);
  m.setCurrentTabCachedPeers(peers(3));  // still not empty: nobody told
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(told, 1);
  // An index without a tab gives its number as text instead of failing.
  EXPECT_EQ(m.tabTooltip(7), "7");
  EXPECT_EQ(m.tabTooltip(1), "Favorites");
}

}  // namespace
}  // namespace tarnwick::app::models
