/*
 * Checks the address-book and device-group views together with the rules behind them. Some tests
 * call the rule functions directly with small inputs; the view tests build the models on a test
 * account environment, sign in, click chips or set model values, and look at the cards and chips
 * on show. Since pulls, dialogs and rebuilds may finish later on the event loop, the view tests
 * wait until the model and the widgets have caught up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/common/widgets/address_book/address_book.h"
#include "app/common/widgets/address_book/address_book_rules.h"
#include "app/common/widgets/address_book/tag_chip_menu.h"
#include "app/common/widgets/dialog_text_field.h"
#include "app/common/widgets/peer_card/peer_card_grid.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/testing/fake_peer_core.h"
#include "app/models/tests/account_test_env.h"
#include "app/models/user_model.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::waitUntil;

// With nothing selected a tagged peer is shown. "Untagged" matches a peer without tags, which
// still passes when A is chosen as well, even with intersection on. With A and B selected, a peer
// tagged A alone passes without intersection and fails with it.
TEST(AddressBookRules, TagFilter) {
  const std::vector<std::string> none, a{"A"}, ab{"A", "B"}, b{"B"};
  struct Case {
    std::vector<std::string> selected, tags;
    bool intersection, shown;
  } cases[] = {
      {{}, ab, false, true},          {{"Untagged"}, none, false, true},  {{"Untagged"}, a, false, false},
      {{"Untagged", "A"}, none, true, true}, {{"Untagged", "A"}, a, true, true}, {{"Untagged", "A"}, b, false, false},
      {{"A", "B"}, a, true, false},   {{"A", "B"}, a, false, true},      {{"A", "B"}, ab, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(hitTag(c.selected, c.tags, c.intersection), c.shown);
}

TEST(AddressBookRules, TagTextIdsAndTheBookSelector) {
  // Comma, semicolon and line break separate tags, and the blanks around the pieces are dropped.
  EXPECT_EQ(splitTagText("  a, b;c\nd  "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(splitTagText("   ").empty());
  EXPECT_EQ(trimID("123 456 789"), "123456789");
  // The personal book comes first, the empty name marks the separator, and the others follow
  // sorted. Without other books there is no separator either.
  EXPECT_EQ(bookSelectorItems({"b", "My address book", "A"}), (std::vector<std::string>{"My address book", "", "A", "b"}));
  EXPECT_EQ(bookSelectorItems({"My address book"}), std::vector<std::string>{"My address book"});
}

TEST(AddressBookRules, GroupLabelsAndPeerFilter) {
  UserPayload ann{"ann", "Team", "", "", UserStatus::kNormal, false}, bob{"bob", "Team", "", "", UserStatus::kNormal, false},
      cid{"cid", " ", "", "", UserStatus::kNormal, false};
  // The account name is added when another user in the list has the same display name. A blank
  // display name falls back to the account name.
  EXPECT_EQ(groupUserLabel(ann, {ann, bob}), "Team (@ann)");
  EXPECT_EQ(groupUserLabel(ann, {ann}), "Team");
  EXPECT_EQ(groupUserLabel(cid, {cid}), "cid");
  Peer p;
  p.loginName = "ann";
  p.device_group_name = "Lab";
  const std::vector<DeviceGroupPayload> groups{{"Lab"}};
  EXPECT_TRUE(groupPeerShown(p, "", "", false, {ann}, groups));
  // "lab" finds the peer through its device group whatever the case, but not once that group is
  // missing from the list. "tea" finds it through "Team", the display name of its login user.
  EXPECT_TRUE(groupPeerShown(p, "lab", "", false, {}, groups));
  EXPECT_FALSE(groupPeerShown(p, "lab", "", false, {}, {}));
  EXPECT_TRUE(groupPeerShown(p, "tea", "", false, {ann}, {}));
  EXPECT_TRUE(groupPeerShown(p, "", "Lab", true, {}, groups));
  EXPECT_FALSE(groupPeerShown(p, "", "Lab", false, {}, groups));
}

// The number of peer cards a view shows under `name`; -1 when it shows none.
int cardsOf(QWidget* view, const char* name) {
  // The grid is looked up afresh on each call, because a rebuild replaces it.
  auto* grid = dynamic_cast<PeerCardGrid*>(view->findChild<QWidget*>(name));
  return grid ? static_cast<int>(grid->cards().size()) : -1;
}

// Members are built in the order of declaration: the environment first, then the models that refer
// to it. The constructor body runs after the last member, so peerCore and tabs are ready when
// they're registered, although they're declared at the end.
struct ViewEnv {
  ViewEnv() {
    t.shell.makeWindow(900, 600);
    t.shell.ctx.registry.put<PeerCore>("", peerCore);
    t.shell.ctx.registry.put<models::PeerTabModel>("", tabs);
    user.bind(&ab, &group);
    ab.bind(&user, &group);
    group.bind(&user);
  }
  // Lets a running pull or group load finish before the members go, since what follows it could
  // use models that no longer exist.
  ~ViewEnv() { waitUntil([&] { return !ab.current().pulling && !group.groupLoading.get(); }); }
  testing::AccountTestEnv t;
  AccountEnv env{t.shell.ctx, t.core, {}, &t.shell.ctx.globalFFI().dialogManager()};
  models::UserModel user{env};
  models::AbModel ab{env};
  models::GroupModel group{env};
  std::shared_ptr<testing::FakePeerCore> peerCore = std::make_shared<testing::FakePeerCore>();
  std::shared_ptr<models::PeerTabModel> tabs = std::make_shared<models::PeerTabModel>();
};

TEST(AddressBookView, SignedOutOnlyLoginThenTheBooksTagsAndPeers) {
  ViewEnv e;
  // Declared after the environment and so destroyed before it; the view's destructor still needs
  // the models to remove its listeners.
  auto owned = std::make_unique<AddressBookView>(e.t.shell.ctx, e.user, e.ab, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  EXPECT_NE(view->findChild<QPushButton*>("accountLogin"), nullptr);
  EXPECT_EQ(cardsOf(view, "abPeers"), -1);
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && cardsOf(view, "abPeers") == 3; }));
  auto* office = view->findChild<QPushButton*>("tag_Office");
  ASSERT_NE(office, nullptr);
  // The click selects the tag, and the rebuild leaves two peers. The old body has lost its parent,
  // so findChild reaches the new grid, and the office pointer must not be used again.
  office->click();
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "abPeers") == 2 && view->findChild<QWidget*>("abPeers")->isVisible(); }));
#ifdef TARNWICK_SCREENSHOT_DIR
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  view->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/address_book_view.png");
#endif
}

TEST(TagChipMenu, TheRenameCheckJudgesTheNameAsItWillBeStored) {
  testing::AccountTestEnv t;
  const std::vector<std::string> tags = {"Office", "Lab"};
  struct Case {
    const char* typed;
    const char* error;  // null: accepted
  };
  // Blanks around the name are ignored, so " Lab " clashes with the tag Lab. Keeping the tag's own
  // name, "Office", is no clash.
  for (const Case& c : {Case{"", "T(Can not be empty)"}, Case{"   ", "T(Can not be empty)"}, Case{"Lab", "T(Already exists)"},
                        Case{" Lab ", "T(Already exists)"}, Case{"Office", nullptr}, Case{"HQ", nullptr}}) {
    const auto error = tagRenameError(t.shell.ctx, "Office", c.typed, tags);
    if (c.error) {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.typed;
    } else {
      EXPECT_FALSE(error) << c.typed;
    }
  }
}

TEST(TagChipMenu, RenameRecolourAndDeleteATagOfTheBookAndNoMenuInAReadOnlyBook) {
  ViewEnv e;
  auto owned = std::make_unique<AddressBookView>(e.t.shell.ctx, e.user, e.ab, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && view->findChild<QPushButton*>("tag_Office"); }));
  // "Untagged" never offers the menu.
  EXPECT_NE(view->findChild<QPushButton*>("tag_Untagged")->contextMenuPolicy(), Qt::CustomContextMenu);
  // Sends the signal that a right click would cause and gives the menu found under the chip, or
  // null when there is no such chip or it takes no custom menu.
  auto menuOf = [&](const char* chip) -> QMenu* {
    QPointer<QPushButton> button = view->findChild<QPushButton*>(chip);
    if (!button || button->contextMenuPolicy() != Qt::CustomContextMenu) return nullptr;
    emit button->customContextMenuRequested(QPoint(2, 2));
    return button->findChild<QMenu*>("abTagChipMenu");
  };
  auto trigger = [](QMenu* menu, const char* action) {
    for (QAction* a : menu->actions())
      if (a->objectName() == action) a->trigger();
    menu->close();
  };

  QMenu* menu = menuOf("tag_Office");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagRename");
  DialogTextField* rename = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (rename = e.t.shell.window->findChild<DialogTextField*>("renameField")) != nullptr; }));
  rename->field()->selectAll();
  // Typed with blanks to show that the name is trimmed before it's stored.
  QTest::keyClicks(rename->field(), " HQ ");
  QTest::keyClick(rename->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    const auto tags = e.ab.current().tags.get();
    return std::find(tags.begin(), tags.end(), "HQ") != tags.end() && std::find(tags.begin(), tags.end(), "Office") == tags.end() &&
           view->findChild<QPushButton*>("tag_HQ");
  }));
  // The rename must reach the tags stored with a peer, not just the book's tag list.
  for (const auto& p : e.ab.current().peers.get()) {
    if (p.id == "123456789") {
      EXPECT_EQ(p.tags, std::vector<std::string>{"HQ"});
    }
  }

  menu = menuOf("tag_HQ");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagChangeColor");
  QPushButton* swatch = nullptr;
  // The dialog may appear some time after the menu action. The swatch's name holds its ARGB value
  // in hex, the same value expected from the model below.
  ASSERT_TRUE(waitUntil([&] { return (swatch = e.t.shell.window->findChild<QPushButton*>("tagColor-ff9c27b0")) != nullptr; }));
  swatch->click();
  e.t.shell.window->findChild<QPushButton*>("tagColorOk")->click();
  ASSERT_TRUE(waitUntil([&] { return e.ab.getCurrentAbTagColor("HQ") == 0xFF9C27B0; }));

  // Cancelling the picker changes nothing.
  menu = menuOf("tag_HQ");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagChangeColor");
  ASSERT_TRUE(waitUntil([&] { return (swatch = e.t.shell.window->findChild<QPushButton*>("tagColor-fff44336")) != nullptr; }));
  swatch->click();
  e.t.shell.window->findChild<QPushButton*>("tagColorCancel")->click();
  // Runs events that are already pending, so that a colour stored by mistake would show up in the
  // check.
  QCoreApplication::processEvents();
  EXPECT_EQ(e.ab.getCurrentAbTagColor("HQ"), 0xFF9C27B0);

  menu = menuOf("tag_HQ");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagDelete");
  ASSERT_TRUE(waitUntil([&] {
    const auto tags = e.ab.current().tags.get();
    return std::find(tags.begin(), tags.end(), "HQ") == tags.end() && !view->findChild<QPushButton*>("tag_HQ");
  }));

  // The web console entry opens the account server's address.
  view->openWebConsole();
  ASSERT_TRUE(waitUntil([&] { return !e.t.shell.launchedUrls.empty(); }));
  // rfind with position 0 tests for a prefix; the port after the colon is left open.
  EXPECT_EQ(e.t.shell.launchedUrls.back().rfind("https://127.0.0.1:", 0), 0u) << e.t.shell.launchedUrls.back();

  // In a book shared read-only with this account the chips offer no menu.
  QCoro::waitFor(e.ab.setCurrentName("Warehouse"));
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && e.ab.currentNameValue.get() == "Warehouse"; }));
  EXPECT_FALSE(e.ab.writable(e.ab.current()));
  for (auto* chip : view->findChildren<QPushButton*>()) {
    if (chip->objectName().startsWith("tag_")) {
      EXPECT_NE(chip->contextMenuPolicy(), Qt::CustomContextMenu) << chip->objectName().toStdString();
    }
  }
}

TEST(MyGroupView, GroupsUsersAndThePeersOfThePick) {
  ViewEnv e;
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 8; }));
  // The kind is set before the name, so that "bob" is read as a user and not as a device group. Of
  // the eight peers three are left.
  e.group.isSelectedDeviceGroup.set(false);
  e.group.selectedAccessibleItemName.set("bob");
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 3; }));
#ifdef TARNWICK_SCREENSHOT_DIR
  view->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/device_group_view.png");
#endif
}

}  // namespace
}  // namespace tarnwick::app
