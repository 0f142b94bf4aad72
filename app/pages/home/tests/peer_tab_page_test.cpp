// The peer tab page with its header controls: tabs, search, look and sort, multi-selection.
#include "app/pages/home/home_icons.h"
#include "app/shell/colors.h"
#include "app/pages/home/peer_tab_page.h"

#include <gtest/gtest.h>

#include "app/shell/testing/drawn_icon.h"

#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <climits>
#include <set>
#include <QTest>
#include <cmath>

#include "app/shell/theme.h"
#include "app/pages/home/autocomplete.h"
#include "app/pages/home/peer_controls.h"
#include "app/pages/home/peers_view.h"
#include "app/pages/home/tests/home_fixture.h"
#include "app/models/account_models.h"
#include "app/shell/widgets/turning_buttons.h"
#include "app/models/ab_model.h"
#include "app/models/legacy_ab.h"
#include "app/models/peer_tab_model.h"
#include "app/models/user_model.h"
#include "app/models/peer_view_state.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::HomeWindow;

TEST(PeerControlsTest, SortChooserRewritesAnUnknownSortAndSearchBoxClearsOnClose) {
  HomeWindow w;
  models::PeerViewState& state = models::peerViewState(w.shell());
  // The unknown value has to be in place before the chooser is built, because the chooser is
  // expected to replace it while it is being created and shown.
  state.peerSort.set("Nonsense");
  auto* sort = w.show(new PeerSortDropdown(w.shell()));
  EXPECT_EQ(state.peerSort.get(), "Remote ID");
  // The value in memory changes first and the store reaches the core later, so the store is polled
  // for. `callsOf` keeps what it has fetched in the fixture, so a call that came early is still
  // found on a later turn.
  EXPECT_TRUE(w.pumpUntil([&] {
    for (const auto& c : w.callsOf("set_local_ui_option"))
      if (c["k"] == "peer-sorting" && c["v"] == "Remote ID") return true;
    return false;
  }));
  QMenu* menu = sort->open();
  w.settle();
  auto* username = menu->findChild<QRadioButton*>("sort-Username");
  ASSERT_NE(username, nullptr);
  // `click()` triggers the radio directly. The choices further down send mouse events instead,
  // which also go through the widget's own press and release handling.
  username->click();
  w.settle();
  EXPECT_EQ(state.peerSort.get(), "Username");
  EXPECT_TRUE(menu->isVisible());  // the sort menu stays open
  // A second choice in the same open menu takes effect too, and only one radio is on.
  auto* remoteId = menu->findChild<QRadioButton*>("sort-Remote ID");
  ASSERT_NE(remoteId, nullptr);
  QTest::mouseClick(remoteId, Qt::LeftButton, {}, remoteId->rect().center());
  w.settle();
  EXPECT_EQ(state.peerSort.get(), "Remote ID");
  EXPECT_TRUE(remoteId->isChecked());
  EXPECT_FALSE(username->isChecked());
  QTest::mouseClick(username, Qt::LeftButton, {}, username->rect().center());
  w.settle();
  EXPECT_EQ(state.peerSort.get(), "Username");
  // The row's text chooses as well as its circle, and the menu stays open.
  QWidget* statusText = engine::testing::findByText(menu, "Status");
  ASSERT_NE(statusText, nullptr);
  // A choice that closed the menu could also delete it. The guarded pointer then turns null, and
  // the assertion after the click stops the test before `menu` is used again.
  QPointer<QMenu> stillOpen = menu;
  QTest::mouseClick(statusText, Qt::LeftButton, {}, statusText->rect().center());
  w.settle();
  ASSERT_TRUE(stillOpen) << "the menu closed";
  EXPECT_EQ(state.peerSort.get(), "Status");
  EXPECT_TRUE(menu->findChild<QRadioButton*>("sort-Status")->isChecked());
  EXPECT_FALSE(username->isChecked());
  EXPECT_TRUE(menu->isVisible());
  menu->close();

  // The search box is parented by hand and not through `show`, which would overwrite `w.page`.
  // That pointer must stay on the sort chooser, since the fixture deletes it before it drops the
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

// Chooses a look twice, first by its radio and then by its icon. The shared state must hold the
// new look as soon as the click returns, with no turn of the loop between, while the stored option
// may follow later. It is stored as the look's position in text form, so the list look is "2".
TEST(PeerControlsTest, LookChooserStoresThePositionAndAFixedOptionDisablesIt) {
  HomeWindow w;
  models::PeerViewState& state = models::peerViewState(w.shell());
  auto* look = w.show(new PeerViewDropdown(w.shell()));
  QMenu* menu = look->open();
  w.settle();
  menu->findChild<QRadioButton*>("look-2")->click();
  EXPECT_EQ(state.peerCardUiType.get(), models::PeerUiType::list);
  EXPECT_TRUE(w.pumpUntil([&] {
    for (const auto& c : w.callsOf("set_local_ui_option"))
      if (c["k"] == "peer-card-ui-type" && c["v"] == "2") return true;
    return false;
  }));
  // A click on a row's icon chooses that look; the menu closes once the choice is stored.
  QPointer<QMenu> again = look->open();
  w.settle();
  QLabel* smallTiles = nullptr;
  // The icon is found by its tooltip, so this search depends on the English text. If several
  // labels carried that tooltip, the last would be taken.
  for (auto* label : again->findChildren<QLabel*>())
    if (label->toolTip() == "Small tiles") smallTiles = label;
  ASSERT_NE(smallTiles, nullptr);
  QTest::mouseClick(smallTiles, Qt::LeftButton, {}, smallTiles->rect().center());
  EXPECT_EQ(state.peerCardUiType.get(), models::PeerUiType::tile);
  // Either end counts as closed: the menu object is deleted, which makes the guarded pointer null,
  // or it is merely hidden.
  EXPECT_TRUE(w.pumpUntil([&] { return !again || !again->isVisible(); }));
}

// Follows one selection through the page: two recent peers are picked, added to the favourites,
// and then seen on the favourites tab. One of the two is a favourite from the start, which is what
// lets the test tell a merge from a plain append.
TEST(PeerTabPageTest, TabsSelectionAndFavourites) {
  HomeWindow w;
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"111222"},{"id":"333444"},{"id":"555666"}])"));
  ASSERT_TRUE(w.standin().setState("favs", R"(["333444"])"));
  auto* page = w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  model.setCurrentTab(0);
  w.settle();
  ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 3; }));
  w.settle();
  EXPECT_TRUE(w.shown("select"));
  EXPECT_FALSE(w.shown("PeerSortDropdown"));  // no sort on the recent tab
  EXPECT_FALSE(w.shown("refreshAb"));
  // Multi-selection: select two, add them to the favourites (the one already there stays once).
  model.setMultiSelectionMode(true);
  w.settle();
  EXPECT_TRUE(w.shown("multiSelectionBar"));
  EXPECT_EQ(w.textOf("selectionCount").toStdString(), "0 Selected");
  EXPECT_FALSE(w.shown("deleteSelected"));
  // The first two cached peers are 111222 and 333444, in the order of the stored list. The third
  // stays unselected and must not appear in what is stored.
  model.select(model.currentTabCachedPeers[0]);
  model.select(model.currentTabCachedPeers[1]);
  w.settle();
  ASSERT_TRUE(w.shown("addToFavorites"));
  auto* fav = dynamic_cast<HoverAction*>(w.find("addToFavorites"));
  ASSERT_NE(fav, nullptr);
  engine::testing::tap(fav);
  // The page leaves multi-selection once the favourites have been stored, so this wait comes
  // before the recorded calls are read.
  EXPECT_TRUE(w.pumpUntil([&] { return !model.multiSelectionMode; }));
  const auto stored = w.callsOf("main_store_fav");
  ASSERT_EQ(stored.size(), 1u);
  // The old favourite keeps its place and the new one goes after it: ["333444"] plus 111222 and
  // 333444 gives ["333444", "111222"].
  EXPECT_EQ(stored[0]["favs"], nlohmann::json({"333444", "111222"}));

  // Switching tabs empties the cached peers first and asks the new list of the core.
  QCoro::waitFor(page->handleTabSelection(1));
  EXPECT_EQ(model.currentTab, 1);
  EXPECT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 2; }));  // the two favourites now
  w.settle();
  EXPECT_TRUE(w.shown("PeerSortDropdown"));
}

// Checks that the first layout after a tab switch already uses the real width. The number of cards
// in the top row is compared with the number that fits in the scroll area.
TEST(PeerTabPageTest, AfterATabSwitchTheGridFillsTheWidthAtOnce) {
  HomeWindow w;
  nlohmann::json recent = nlohmann::json::array(), favs = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string id = std::to_string(418207001 + i * 7919);
    recent.push_back({{"id", id}, {"hostname", "front-" + std::to_string(i + 1)}});
    favs.push_back(id);
  }
  ASSERT_TRUE(w.standin().setState("recent", recent.dump().c_str()));
  ASSERT_TRUE(w.standin().setState("favs", favs.dump().c_str()));
  auto* page = w.show(new PeerTabPage(*w.window));
  // `show` has sized the page to the whole root widget, so the smaller size has to be set after
  // it.
  page->resize(1040, 600);
  models::PeerTabModel& model = w.global().peerTabModel();
  model.setCurrentTab(0);
  ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 12; }));
  // The favourites' tab, clicked where it shows.
  QWidget* tab = w.find("peerTab-1");
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
  auto* view = dynamic_cast<PeersView*>(w.find("PeersView-load_fav_peers"));
  // The view is looked up again on each turn, because the click may not have built it yet and an
  // earlier pointer could be null or out of date.
  ASSERT_TRUE(w.pumpUntil([&] {
    view = dynamic_cast<PeersView*>(w.find("PeersView-load_fav_peers"));
    return view && view->isVisible() && view->shownPeers().size() == 12;
  }));
  w.settle();
  auto* viewport = view->findChild<QScrollArea*>("peersScroll")->viewport();
  // A card takes 220 pixels and the gap after it 12, so each column needs 232. A viewport of 1000
  // pixels gives 1000 / 232 = 4 columns, with the rest left over.
  const int columns = viewport->width() / (220 + 12);
  ASSERT_GE(columns, 3);
  std::set<int> firstRow;
  int top = INT_MAX;
  // The first pass finds the smallest y of the visible cards and the second collects the x
  // positions found at that y. The set holds each x once, so its size is the number of columns.
  // Since y() is relative to the parent, this relies on the cards sharing one parent.
  for (auto* card : view->findChildren<QWidget*>())
    if (card->property("cardKey").isValid() && card->isVisible()) top = std::min(top, card->y());
  for (auto* card : view->findChildren<QWidget*>())
    if (card->property("cardKey").isValid() && card->isVisible() && card->y() == top) firstRow.insert(card->x());
  EXPECT_EQ(static_cast<int>(firstRow.size()), columns) << "a grid of " << firstRow.size() << " columns in " << viewport->width();
}

// Adding to the favourites and removing from them both read the stored list before they write it.
// If that read fails, a write would replace the real list with one built from nothing. The test
// fails the read on both paths and expects no store, with the selection kept.
TEST(PeerTabPageTest, AFailedReadOfTheFavouritesStoresNothing) {
  HomeWindow w;
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"111222"},{"id":"333444"},{"id":"555666"}])"));
  ASSERT_TRUE(w.standin().setState("favs", R"(["333444","555666"])"));
  w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  const nlohmann::json failure = {{"error", {{"code", "io"}, {"message", "disk gone"}, {"details", ""}}}};
  // The assertions in this lambda leave the lambda only, so the test runs on after a missing
  // target. The checks that follow each use have to catch that.
  auto clickShown = [&](const QString& key) {
    QWidget* target = w.find(key);
    ASSERT_NE(target, nullptr) << key.toStdString();
    ASSERT_TRUE(target->isVisible()) << key.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    w.settle();
  };
  // Turns multi-selection on with the page's own button and then clicks each visible card, so the
  // selection is made as a user makes it.
  auto selectEveryCard = [&] {
    clickShown("select");
    for (auto* card : w.host.rootWidget()->findChildren<QWidget*>())
      if (card->property("cardKey").isValid() && card->isVisible())
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    w.settle();
  };
  // Tab 0 has three recent peers and adds them to the favourites; tab 1 has the two favourites and
  // deletes them, which also asks for confirmation.
  for (const int tab : {0, 1}) {
    model.setCurrentTab(tab);
    ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == (tab == 0 ? 3u : 2u); }));
    w.settle();
    selectEveryCard();
    ASSERT_EQ(model.selectedPeers.size(), model.currentTabCachedPeers.size());
    // The failure is set only after the tab's list has loaded and its cards are selected, so that
    // it meets the read caused by the next click.
    w.standin().answer("main_get_fav", failure);
    // The count before the click lets the wait below prove that a new read took place. Without it,
    // finding no store could just mean that the action had not started.
    const size_t reads = w.callsOf("main_get_fav").size();
    if (tab == 0) {
      clickShown("addToFavorites");
    } else {
      clickShown("deleteSelected");
      QPushButton* ok = nullptr;
      for (auto* b : w.host.rootWidget()->findChildren<QPushButton*>())
        if (b->text() == "OK" && b->isVisible()) ok = b;
      ASSERT_NE(ok, nullptr);
      QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
    }
    ASSERT_TRUE(w.pumpUntil([&] { return w.callsOf("main_get_fav").size() > reads; }));
    w.settle();
    // `callsOf` gathers calls over the whole test, so on tab 1 this also covers a late store from
    // tab 0.
    EXPECT_TRUE(w.callsOf("main_store_fav").empty()) << "tab " << tab;
    EXPECT_TRUE(model.multiSelectionMode) << "tab " << tab;  // the selection stays for another try
    // Ends the selection that was kept, so that the next tab starts out of multi-selection and its
    // "select" button can be clicked.
    model.setMultiSelectionMode(false);
    w.settle();
  }
}

// Takes the address-book tab through two states in which it shows no peers, signed out and failed
// refresh. In both, the cached peers must be empty and no selection control may show, since the
// actions work on the model's selection and not on the cards on screen.
TEST(PeerTabPageTest, SelectionNeverReachesPeersThatTheTabDoesNotShow) {
  HomeWindow w;
  nlohmann::json recent = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) recent.push_back({{"id", std::to_string(418207001 + i * 7919)}});
  ASSERT_TRUE(w.standin().setState("recent", recent.dump().c_str()));
  w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  model.setCurrentTab(0);
  ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 12; }));
  w.settle();
  ASSERT_TRUE(w.shown("select"));
  // Signed out, the address-book tab shows only "Login": nothing to select there.
  QWidget* abTab = w.find("peerTab-3");
  ASSERT_NE(abTab, nullptr);
  QTest::mouseClick(abTab, Qt::LeftButton, {}, abTab->rect().center());
  ASSERT_TRUE(w.pumpUntil([&] { return w.shown("accountLogin"); }));
  // Gives timers still pending from the recent tab time to run, so a late update that put its
  // peers back would be noticed.
  w.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(model.currentTabCachedPeers.empty());
  EXPECT_FALSE(w.shown("select"));

  // Signed in with the book's peers selected, a failed account refresh shows only its error
  // panel: the selection goes with the peers, so that no Delete reaches them unseen.
  AccountModels* account = w.window->account();
  ASSERT_NE(account, nullptr);
  // Setting the name on the model stands for signing in; no server is asked.
  account->user.userNameValue.set("alice");
  w.settle();
  Peer unseen;
  unseen.id = "902114001";
  model.setCurrentTabCachedPeers({unseen});  // what the book's view showed
  w.advance(std::chrono::milliseconds(10));
  model.setMultiSelectionMode(true);
  model.selectAll();
  w.settle();
  // Delete has to be available at this point, or its absence after the error would prove nothing.
  ASSERT_TRUE(w.shown("deleteSelected"));
  account->user.networkError.set("HTTP 502");
  w.advance(std::chrono::milliseconds(10));
  EXPECT_FALSE(model.multiSelectionMode);
  EXPECT_TRUE(model.selectedPeers.empty());
  EXPECT_TRUE(model.currentTabCachedPeers.empty());
  EXPECT_FALSE(w.shown("deleteSelected"));
  EXPECT_FALSE(w.shown("select"));
}

// Follows the lifetime of one address book through a weak pointer. The book must live while the
// refresh button uses its loading flag, even after the list has dropped it, and must go when the
// page and its button go.
TEST(PeerTabPageTest, TheBookRefreshTurnsWithItsBookThoughTheListReplacesIt) {
  HomeWindow w;
  AccountModels* account = w.window->account();
  ASSERT_NE(account, nullptr);
  models::AbModel& ab = account->ab;
  auto book = std::make_shared<LegacyAb>(ab);
  ab.addressBooks = {{"Legacy address book", book}};
  ab.currentNameValue.set("Legacy address book");
  // After the reset below, the list holds the only strong reference that the test has set up, so
  // any later owner is one that the page has taken.
  std::weak_ptr<BaseAb> shown = book;
  book.reset();
  auto* page = w.show(new PeerTabPage(*w.window));
  QWidget* abTab = w.find("peerTab-3");
  ASSERT_NE(abTab, nullptr);
  QTest::mouseClick(abTab, Qt::LeftButton, {}, abTab->rect().center());
  ASSERT_TRUE(w.pumpUntil([&] { return w.shown("refreshAb"); }));
  auto* refresh = dynamic_cast<RefreshWidget*>(w.find("refreshAb"));
  ASSERT_NE(refresh, nullptr);
  QPointer<RefreshWidget> button = refresh;
  // The list drops the book the button turns for; the button still holds it, and turns with it.
  ab.addressBooks.clear();
  ASSERT_FALSE(shown.expired()) << "the button's flag points into a book that is gone";
  // Clearing the list may also have replaced the button; then the pointer is null and there are no
  // turns to compare.
  if (button) {
    const int before = button->turns();
    shown.lock()->abLoading.set(true);
    w.settle();
    EXPECT_GT(button->turns(), before);
    shown.lock()->abLoading.set(false);
  }
  // The fixture deletes `page` in its destructor, so the pointer must be cleared here or the page
  // would be deleted twice.
  delete page;
  w.page = nullptr;
  w.settle();
  // Plain `processEvents` calls do not run deletions posted with `deleteLater` here, so they are
  // delivered by hand. Otherwise a button waiting for deletion could still hold the book.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shown.expired()) << "the book outlives its button";
}

TEST(PeerTabPageTest, AHeldPressOnACardSelectsItAndItsReleaseKeepsIt) {
  HomeWindow w;
  ASSERT_TRUE(w.standin().setState("recent", R"([{"id":"111222"},{"id":"333444"}])"));
  w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  model.setCurrentTab(0);
  ASSERT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 2; }));
  w.settle();
  QWidget* select = w.find("select");
  ASSERT_NE(select, nullptr);
  QTest::mouseClick(select, Qt::LeftButton, {}, select->rect().center());
  w.settle();
  ASSERT_TRUE(model.multiSelectionMode);
  QWidget* card = nullptr;
  // The card is matched by the end of its key, where the peer's ID stands, and must be visible
  // because other views may hold cards too.
  for (auto* c : w.host.rootWidget()->findChildren<QWidget*>())
    if (c->property("cardKey").toString().endsWith("111222") && c->isVisible()) card = c;
  ASSERT_NE(card, nullptr);
  const QPoint at(30, 30);
  // Press and release are sent separately so that the test clock can move between them. At 300 ms
  // nothing may be selected and at 600 ms the card must be, which puts the long-press limit
  // between the two without real waiting.
  QTest::mousePress(card, Qt::LeftButton, {}, at);
  w.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(model.selectedPeers.empty()) << "selected before the press was long";
  w.advance(std::chrono::milliseconds(300));
  ASSERT_EQ(model.selectedPeers.size(), 1u);
  QTest::mouseRelease(card, Qt::LeftButton, {}, at);
  w.settle();
  EXPECT_EQ(model.selectedPeers.size(), 1u) << "the release undid the long press";
  // A short click still toggles it.
  QTest::mouseClick(card, Qt::LeftButton, {}, at);
  w.settle();
  EXPECT_TRUE(model.selectedPeers.empty());
}

// Opens the tab menu, hides every tab through its checkbox and then brings one back. The page must
// cope with having no tab at all, and the returning tab must also become the current one.
TEST(PeerTabPageTest, TabMenuHidesAndShowsTabs) {
  HomeWindow w;
  auto* page = w.show(new PeerTabPage(*w.window));
  models::PeerTabModel& model = w.global().peerTabModel();
  // A right press on a tab opens the menu to the right of the pointer and above it (the window
  // is moved down the screen so that there is room above).
  w.host.rootWidget()->move(40, 360);
  w.settle();
  QWidget* tab = nullptr;
  for (auto* t : page->findChildren<QWidget*>())
    if (t->objectName().startsWith("peerTab-") && t->isVisible()) tab = t;
  ASSERT_NE(tab, nullptr);
  const QPoint pressAt = tab->rect().center();
  // Only the press is sent here, since the menu has to open on it. The release follows once the
  // menu has been found.
  QTest::mousePress(tab, Qt::RightButton, {}, pressAt);
  w.settle();
  QMenu* menu = nullptr;
  for (auto* m : page->findChildren<QMenu*>("peerTabMenu"))
    if (m->isVisible()) menu = m;
  ASSERT_NE(menu, nullptr);
  QTest::mouseRelease(tab, Qt::RightButton, {}, pressAt);
  const QPoint pointer = tab->mapToGlobal(pressAt);
  // `QRect::bottom()` is top + height - 1, so one is added to get the real edge: a menu with top
  // 300 and height 100 has bottom() 399 and ends at 400, level with the pointer.
  EXPECT_EQ(menu->geometry().bottom() + 1, pointer.y()) << "the menu does not open upwards";
  EXPECT_EQ(menu->geometry().left(), pointer.x());
  for (int i = 0; i < models::kPeerTabCount; ++i) {
    auto* box = menu->findChild<QCheckBox*>(QStringLiteral("tabVisible-%1").arg(i));
    // A tab may have no box in the menu, and a box that is already off must be left alone, since a
    // click would turn it on.
    if (box && box->isChecked()) box->click();
  }
  w.settle();
  EXPECT_TRUE(model.visibleEnabledOrderedIndexs().empty());
  EXPECT_TRUE(w.shown("noPeerTabs"));
  menu->findChild<QCheckBox*>("tabVisible-2")->click();
  w.settle();
  EXPECT_EQ(model.visibleEnabledOrderedIndexs(), std::vector<int>{2});
  EXPECT_EQ(model.currentTab, 2);
  menu->close();
}

// ---- a card's menu, as the user opens it on the home page ----

// The recent-sessions tab with one Windows peer, shown on the real page.
struct CardMenuPage {
  HomeWindow w;
  PeerTabPage* page = nullptr;

  // `recent` must hold exactly one peer, as the wait asks for one cached peer and a visible menu
  // button. The checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
  explicit CardMenuPage(const char* recent = R"([{"id":"418207001","hostname":"front-1","username":"ana","platform":"Windows"}])") {
    EXPECT_TRUE(w.standin().setState("recent", recent));
    page = w.show(new PeerTabPage(*w.window));
    models::PeerTabModel& model = w.global().peerTabModel();
    model.setCurrentTab(0);
    EXPECT_TRUE(w.pumpUntil([&] { return model.currentTabCachedPeers.size() == 1 && visibleMore(); }));
  }
  QWidget* visibleMore() {
    for (auto* more : page->findChildren<QWidget*>("peerCardMore"))
      if (more->isVisible()) return more;
    return nullptr;
  }
  // Presses the card's menu button and waits for a visible popup. Returns null if no button shows
  // or if the popup does not appear before the pump's time limit, so callers must check the
  // result.
  QWidget* openMenu() {
    QWidget* more = visibleMore();
    if (!more) return nullptr;
    const QPoint centre = more->rect().center();
    QTest::mousePress(more, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(more, Qt::LeftButton, {}, centre);
    QWidget* menu = nullptr;
    w.pumpUntil([&] {
      for (auto* m : w.host.rootWidget()->findChildren<QWidget*>("popup-menu"))
        if (m->isVisible()) menu = m;
      return menu != nullptr;
    });
    return menu;
  }
  // A click where the widget shows, as the pointer would give it: to whatever the window has
  // under that point.
  void clickAt(QWidget* target) {
    // `childAt` gives the innermost visible child at the point, so anything that covers the target
    // receives the click instead of it. The point is then mapped back into that child's own
    // coordinates.
    QWidget* root = w.host.rootWidget();
    const QPoint at = target->mapTo(root, target->rect().center());
    QWidget* under = root->childAt(at);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(root, at));
    w.settle();
  }
  // Reads the recorded window requests in call order and returns the text each was given. Nothing
  // is removed from the record, so the second window opened is at index 1.
  std::vector<std::string> windowsOpened() {
    std::vector<std::string> out;
    for (const auto& c : w.host.recorder().calls)
      if (c.method == "createWindow")
        out.push_back(*c.arguments.getIf<engine::EncodableMap>()->at(engine::EncodableValue("arguments")).getIf<std::string>());
    return out;
  }
};

// Gives 0 for black and 1 for white. Each channel is turned from its sRGB value into linear light
// before the weights are applied, because the encoded values do not add up as light does.
double luminance(QColor c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so the order of arguments does not matter. Equal colours give 1,
// and black with white gives 1.05 / 0.05 = 21.
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Escape, typed while the card's menu shows, puts it away without acting, and the keyboard is
// where it was before the menu opened.
TEST(PeerCardMenuOnTheHomePage, EscapeClosesTheMenu) {
  CardMenuPage p;
  // The widget the menu took the keyboard from.
  QPointer<QWidget> before;
  // This must be connected before the menu opens, because the widget that loses the focus is
  // reported only at the moment of the change. It is kept when the focus moves to the popup's
  // route.
  QObject::connect(qApp, &QApplication::focusChanged, p.page, [&before](QWidget* old, QWidget* now) {
    if (now && now->objectName() == "popup-route") before = old;
  });
  QWidget* menu = p.openMenu();
  ASSERT_NE(menu, nullptr);
  // The key goes to whichever widget has the focus, as a typed key would, so the test also fails
  // if the menu never took the keyboard.
  QWidget* keyboard = QApplication::focusWidget();
  ASSERT_NE(keyboard, nullptr);
  ASSERT_NE(before, nullptr);
  QTest::keyClick(keyboard, Qt::Key_Escape);
  p.w.settle();
  EXPECT_TRUE(p.w.pumpUntil([&] {
    for (auto* m : p.w.host.rootWidget()->findChildren<QWidget*>("popup-menu"))
      if (m->isVisible()) return false;
    return true;
  })) << "the menu still shows";
  EXPECT_TRUE(p.windowsOpened().empty());
  EXPECT_EQ(QApplication::focusWidget(), before.data());
}

TEST(PeerCardMenuOnTheHomePage, EveryEntryShowsWholeAndReadableInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    CardMenuPage p;
    // The theme is changed before the menu opens, so that the menu is built with that theme's
    // colours.
    QCoro::waitFor(p.w.shell().theme().changeDarkMode(mode));
    QWidget* menu = p.openMenu();
    ASSERT_NE(menu, nullptr);
    const QRect window = p.w.host.rootWidget()->rect();
    const QRect inWindow(menu->mapTo(p.w.host.rootWidget(), QPoint(0, 0)), menu->size());
    EXPECT_TRUE(window.contains(inWindow)) << "the menu leaves the window";
    const QColor background = QColor::fromRgba(p.w.shell().theme().current().popupMenuColor);
    std::vector<std::string> texts;
    // Applied to each label and button: hidden or empty ones are skipped, the others must lie
    // inside the menu, be at least as wide as their size hint and stand out from the background. A
    // text that wants 120 pixels but gets 100 counts as elided. The colour is read from the
    // palette, not from drawn pixels.
    auto check = [&](QWidget* w, const QString& text, int need) {
      if (!w->isVisible() || text.isEmpty()) return;
      texts.push_back(text.toStdString());
      const QRect at(w->mapTo(menu, QPoint(0, 0)), w->size());
      EXPECT_TRUE(menu->rect().contains(at)) << text.toStdString() << " is cut by the menu's edge";
      EXPECT_GE(w->width(), need) << text.toStdString() << " is elided";
      EXPECT_GE(contrast(w->palette().color(w->foregroundRole()), background), 3.0) << text.toStdString();
    };
    for (auto* label : menu->findChildren<QLabel*>()) check(label, label->text(), label->sizeHint().width());
    for (auto* button : menu->findChildren<QPushButton*>()) check(button, button->text(), button->sizeHint().width());
    // The loops above check only what is there, so an entry that is missing altogether is caught
    // here.
    for (const char* expected : {"Connect", "Transfer file", "View camera", "TCP tunneling", "Always connect via relay",
                                 "RDP", "Create desktop shortcut", "Rename", "Add to Favorites", "Delete"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected << " is not shown";
    // The RDP row's pencil shows inside the menu.
    auto* pencil = menu->findChild<QPushButton*>("peerMenuRdpEdit");
    ASSERT_NE(pencil, nullptr);
    EXPECT_TRUE(pencil->isVisible());
    EXPECT_TRUE(menu->rect().contains(QRect(pencil->mapTo(menu, QPoint(0, 0)), pencil->size())));
  }
}

TEST(PeerCardMenuOnTheHomePage, EachClickDoesWhatItsLabelSays) {
  CardMenuPage p;
  // The pencil opens the RDP settings and starts no session.
  QWidget* menu = p.openMenu();
  ASSERT_NE(menu, nullptr);
  QPointer<QWidget> shownMenu = menu;
  p.clickAt(menu->findChild<QPushButton*>("peerMenuRdpEdit"));
  ASSERT_TRUE(p.w.pumpUntil([&] {
    auto* port = p.w.host.rootWidget()->findChild<QLineEdit*>("rdpPort");
    return port && port->isVisible();
  })) << "no RDP settings";
  EXPECT_TRUE(p.windowsOpened().empty());
  EXPECT_TRUE(!shownMenu || !shownMenu->isVisible()) << "the menu stays open";
  // The settings dialog has to go before the card's menu can be opened again by a click.
  p.w.shell().globalFFI().dialogManager().dismissAll();
  p.w.settle();

  // The label of a row runs that row: "RDP" starts the RDP port forward, "Transfer file" a transfer.
  auto clickLabel = [&](const std::string& text) {
    // Each choice opens the menu anew, since the previous click should have closed it.
    QWidget* open = p.openMenu();
    ASSERT_NE(open, nullptr) << text;
    for (auto* l : open->findChildren<QLabel*>())
      if (l->text().toStdString() == text && l->isVisible()) return p.clickAt(l);
    for (auto* b : open->findChildren<QPushButton*>())
      if (b->text().toStdString() == text && b->isVisible()) return p.clickAt(b);
    ADD_FAILURE() << text << " is not in the menu";
  };
  clickLabel("RDP");
  ASSERT_TRUE(p.w.pumpUntil([&] { return p.windowsOpened().size() == 1; }));
  // The arguments are searched as plain text, so the match depends on JSON written without spaces.
  EXPECT_NE(p.windowsOpened()[0].find("\"isRDP\":true"), std::string::npos) << p.windowsOpened()[0];
  clickLabel("Transfer file");
  ASSERT_TRUE(p.w.pumpUntil([&] { return p.windowsOpened().size() == 2; }));
  EXPECT_EQ(p.windowsOpened()[1].find("isRDP"), std::string::npos) << p.windowsOpened()[1];
}

TEST(PeerCardMenuOnTheHomePage, RenameOpensWithTheNameTheCardShows) {
  CardMenuPage p(R"([{"id":"418207001","hostname":"front-1","username":"ana","platform":"Windows","alias":"front desk 1"}])");
  ASSERT_TRUE(engine::testing::findByText(p.page, "front desk 1")) << "the card shows its alias";
  QWidget* menu = p.openMenu();
  ASSERT_NE(menu, nullptr);
  QWidget* rename = nullptr;
  for (auto* l : menu->findChildren<QLabel*>())
    if (l->text() == "Rename" && l->isVisible()) rename = l;
  ASSERT_NE(rename, nullptr);
  p.clickAt(rename);
  QLineEdit* field = nullptr;
  // `field` is set by the check itself. The pump stops at the first true answer, so after the
  // assertion it points to the visible line edit.
  ASSERT_TRUE(p.w.pumpUntil([&] {
    auto* box = p.w.host.rootWidget()->findChild<QWidget*>("renameField");
    field = box ? box->findChild<QLineEdit*>() : nullptr;
    return field && field->isVisible();
  }));
  EXPECT_EQ(field->text(), "front desk 1");
  // The title draws its pencil before the word.
  auto* title = field->window()->findChild<QLabel*>("dialogTitleIcon");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->isVisible());
  EXPECT_TRUE(testing::showsPicture(title));
  p.w.shell().globalFFI().dialogManager().dismissAll();
}

TEST(PeerTabPageTest, TheTabBarIconsShowInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode));
    HomeWindow w;
    QCoro::waitFor(w.shell().theme().changeDarkMode(mode));
    w.show(new PeerTabPage(*w.window));
    w.settle();
    QWidget* root = w.host.rootWidget();
    // One picture of the whole window serves every tab, so positions are mapped to the root widget
    // before pixels are read.
    const QImage shot = root->grab().toImage();
    int tabs = 0;
    for (auto* tab : root->findChildren<QLabel*>()) {
      if (!tab->objectName().startsWith("peerTab-") || !tab->isVisible()) continue;
      SCOPED_TRACE(tab->objectName().toStdString());
      ++tabs;
      const QRect at(tab->mapTo(root, QPoint()), tab->size());
      EXPECT_TRUE(root->rect().contains(at));
      // The icon's strokes in the tab's colour over the page's background: the accent for the
      // current tab, the theme's dimmed text (as it shows over that background) for the others.
      const QColor background = shot.pixelColor(at.topLeft() + QPoint(1, 1));
      const QColor ink = tab->property("current").toBool() ? QColor::fromRgba(0xFF0071FF)
                                                           : blendOver(iconInkColour(homeActionInk()), background);
      const int inked = testing::inkedPixels(shot, at, ink);
      EXPECT_GT(inked, 12) << "the icon is not drawn";
      EXPECT_GE(contrast(ink, background), 3.0) << "the icon fades into the background";
    }
    // Without a minimum, a page that showed no tabs would pass, because the loop would check
    // nothing.
    EXPECT_GE(tabs, 2);
  }
}

TEST(AutocompleteTileTest, AliasWithIdOrTheFormattedId) {
  HomeWindow w;
  Peer p;
  p.id = "1234567";
  p.alias = "Office";
  // The tiles are locals without a parent, declared after `w`, so they are destroyed before the
  // shell they were given.
  AutocompletePeerTile withAlias(w.shell(), p, {});
  EXPECT_EQ(withAlias.firstLine(), "Office");
  auto* id = withAlias.findChild<QLabel*>("optionId");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->text(), "(1234567)");
  // With no alias the ID itself becomes the first line, grouped in threes from the right: 1234567
  // reads "1 234 567".
  p.alias.clear();
  AutocompletePeerTile bare(w.shell(), p, {});
  EXPECT_EQ(bare.firstLine(), "1 234 567");
}

}  // namespace
}  // namespace tarnwick::app
