/*
 * Checks the address-book rules as plain functions, then drives the address-book and group views
 * as real widgets wired to live models. The view tests start with a ViewEnv, build the view after
 * it, sign in, and poll with waitUntil until cards, chips or banners reach the expected state.
 * Widgets are found by object name, and input goes either through simulated mouse and keys or
 * straight into the models' observable values. Because the view is declared after its ViewEnv, it
 * is destroyed first, while the models it was given still exist.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <set>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/shell/refresh_wrapper.h"
#include "app/shell/theme.h"
#include "app/views/address_book/address_book.h"
#include "app/views/address_book/address_book_rules.h"
#include "app/views/address_book/tag_chip_menu.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/views/peer_card/peer_card_grid.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/peer_tab_model.h"
#include "app/models/peer_view_state.h"
#include "app/models/testing/fake_peer_core.h"
#include "app/models/tests/account_test_env.h"
#include "app/models/user_model.h"
#include "tarnwick_test_paths.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::waitUntil;

// An empty selection shows every peer and "Untagged" alone shows peers without tags. With several
// tags picked, intersection demands all of them: a peer tagged A fails {A, B} with it and passes
// without it. "Untagged" is not held against a tagged peer, so {Untagged, A} with intersection
// still shows a peer tagged A.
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
  // Spaces, commas, semicolons and newlines all separate tags, and runs of them yield no empty
  // entries, so text of spaces alone gives an empty list.
  EXPECT_EQ(splitTagText("  a, b;c\nd  "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(splitTagText("   ").empty());
  EXPECT_EQ(trimID("123 456 789"), "123456789");
  // The personal book comes first, then an empty string that stands for the divider, then the
  // other books in order. With no other book there is no divider either, as the next check shows.
  EXPECT_EQ(bookSelectorItems({"b", "My address book", "A"}), (std::vector<std::string>{"My address book", "", "A", "b"}));
  EXPECT_EQ(bookSelectorItems({"My address book"}), std::vector<std::string>{"My address book"});
}

TEST(AddressBookRules, GroupLabelsAndPeerFilter) {
  UserPayload ann{"ann", "Team", "", "", UserStatus::kNormal, false}, bob{"bob", "Team", "", "", UserStatus::kNormal, false},
      cid{"cid", " ", "", "", UserStatus::kNormal, false};
  // The login name is added only when another listed user has the same display name. A display
  // name of blanks counts as missing, so cid is shown by login name.
  EXPECT_EQ(groupUserLabel(ann, {ann, bob}), "Team (@ann)");
  EXPECT_EQ(groupUserLabel(ann, {ann}), "Team");
  EXPECT_EQ(groupUserLabel(cid, {cid}), "cid");
  Peer p;
  p.loginName = "ann";
  p.device_group_name = "Lab";
  const std::vector<DeviceGroupPayload> groups{{"Lab"}};
  // The arguments after the peer are the search text, the picked entry, whether that entry is a
  // device group, and the accessible users and groups. Empty search and empty pick let the peer
  // through.
  EXPECT_TRUE(groupPeerShown(p, "", "", false, {ann}, groups));
  EXPECT_TRUE(groupPeerShown(p, "lab", "", false, {}, groups));
  // The search looks at the group name only if that group is in the accessible list; with no
  // groups given, "lab" finds nothing. In the same way "tea" matches below through the display
  // name "Team" of ann, who is listed.
  EXPECT_FALSE(groupPeerShown(p, "lab", "", false, {}, {}));
  EXPECT_TRUE(groupPeerShown(p, "tea", "", false, {ann}, {}));
  EXPECT_TRUE(groupPeerShown(p, "", "Lab", true, {}, groups));
  // The same pick read as a user: "Lab" is compared with the login name "ann" and the peer drops
  // out, though its device group is Lab.
  EXPECT_FALSE(groupPeerShown(p, "", "Lab", false, {}, groups));
}

// The number of peer cards a view shows under `name`; -1 when it shows none.
int cardsOf(QWidget* view, const char* name) {
  // A dynamic_cast of null gives null, so a widget not built yet and one of another type both
  // return -1. Tests can therefore poll this before the grid exists and still tell a missing grid
  // from an empty one.
  auto* grid = dynamic_cast<PeerCardGrid*>(view->findChild<QWidget*>(name));
  return grid ? static_cast<int>(grid->cards().size()) : -1;
}

// The shell, the account environment and the three bound models that a view test needs. The member
// order matters: env is built from t, and the models from env, so destruction in reverse order
// takes the models down before what they were built on.
struct ViewEnv {
  ViewEnv() {
    t.shell.makeWindow(900, 600);
    // The constructor body runs after every member initialiser, so peerCore and tabs exist here
    // although they are declared last.
    t.shell.ctx.registry.put<PeerCore>("", peerCore);
    t.shell.ctx.registry.put<models::PeerTabModel>("", tabs);
    // The models point at one another, so they are linked here, once all three are constructed,
    // and not in their initialisers: ab, for one, needs the address of group, which is declared
    // after it.
    user.bind(&ab, &group);
    ab.bind(&user, &group);
    group.bind(&user);
  }
  // The destructor body runs before any member is destroyed, which lets a pull of the current book
  // or a group load still under way finish while the models are alive.
  ~ViewEnv() { waitUntil([&] { return !ab.current().pulling && !group.groupLoading.get(); }); }
  // Signs in and waits for the current book and the button `key` of `view`.
  QPushButton* buttonOnceSignedIn(QWidget* view, const char* key) {
    QCoro::waitFor(user.refreshCurrentUser());
    QPushButton* button = nullptr;
    // The predicate stores the button as it looks for it. The lookup is skipped until the book is
    // pulled, so the pointer stays null if the wait fails first; callers must check the result
    // before using it.
    waitUntil([&] { return ab.current().pulled && (button = view->findChild<QPushButton*>(key)); });
    return button;
  }
  // The address-book view as the window shows it, 900 by 600.
  std::unique_ptr<AddressBookView> shownView() {
    // The view has the window as its Qt parent and is also owned by the returned pointer. That
    // works because the caller drops the view before the ViewEnv goes: a deleted child leaves its
    // parent, so the window does not delete it a second time.
    auto view = std::make_unique<AddressBookView>(t.shell.ctx, user, ab, t.shell.window.get());
    view->resize(900, 600);
    view->show();
    return view;
  }
  // Must stay the first member, as env below takes references and pointers out of it.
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
  auto owned = e.shownView();
  auto* view = owned.get();
  EXPECT_NE(view->findChild<QPushButton*>("accountLogin"), nullptr);
  // Signed out there is no peer grid at all, which is -1 and not 0.
  EXPECT_EQ(cardsOf(view, "abPeers"), -1);
  QCoro::waitFor(e.user.refreshCurrentUser());
  // Both conditions are polled together because the cards may appear some time after the book
  // counts as pulled.
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && cardsOf(view, "abPeers") == 3; }));
  auto* office = view->findChild<QPushButton*>("tag_Office");
  ASSERT_NE(office, nullptr);
  office->click();
  // Picking "Office" narrows the three peers to the two that carry the tag. The count alone would
  // also hold for a hidden grid, hence the visibility check.
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "abPeers") == 2 && view->findChild<QWidget*>("abPeers")->isVisible(); }));
#ifdef TARNWICK_SCREENSHOT_DIR
  // Built only when the build names a screenshot directory. The result of the save is ignored, so
  // a picture that cannot be written does not fail the test.
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  view->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/address_book_view.png");
#endif
}

// The banner `name` of the view when it shows whole inside the view: its text readable at
// full width and its close button at hand.
QWidget* shownBanner(QWidget* view, const char* name) {
  // Returns null for a banner that is absent, hidden or cut, so one call serves both as a
  // condition to wait for and as a lookup.
  auto* bar = view->findChild<QWidget*>(name);
  if (!bar || !bar->isVisible()) return nullptr;
  auto* text = bar->findChild<QLabel*>("error-banner-text");
  auto* close = bar->findChild<QWidget*>("error-banner-close");
  if (!text || !close || !text->isVisible() || !close->isVisible()) return nullptr;
  // isVisible stays true for a widget that its parent clips, so the label's rectangle is mapped
  // into the view and must lie wholly inside it. A label narrower than its size hint would show
  // only part of its text.
  const QRect inView(text->mapTo(view, QPoint(0, 0)), text->size());
  const bool whole = view->rect().contains(inView) && text->width() >= text->sizeHint().width();
  return whole ? bar : nullptr;
}

TEST(AddressBookView, PullAndPushFailuresShowInTheirBannersUntilClosedAndHideWhileLoading) {
  ViewEnv e;
  auto owned = e.shownView();
  auto* view = owned.get();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && cardsOf(view, "abPeers") == 3; }));
  EXPECT_FALSE(shownBanner(view, "abPullError"));
  EXPECT_FALSE(shownBanner(view, "abPushError"));
  // The errors are written straight into the models, so no failing request is needed. The pull
  // error belongs to the model as a whole, the push error to the current book.
  e.ab.listPullError.set("pull refused");
  e.ab.current().pushError.set("push refused");
  ASSERT_TRUE(waitUntil([&] { return shownBanner(view, "abPullError") && shownBanner(view, "abPushError"); }));
  auto* pull = shownBanner(view, "abPullError");
  EXPECT_EQ(pull->findChild<QLabel*>("error-banner-text")->text(), "T(pull refused)");
  EXPECT_EQ(pull->findChild<QLabel*>("error-banner-text")->toolTip(), "T(pull refused)");
  // Above the list.
  EXPECT_LT(pull->mapTo(view, QPoint(0, 0)).y(), view->findChild<QWidget*>("abPeers")->mapTo(view, QPoint(0, 0)).y());
  QTest::mouseClick(pull->findChild<QWidget*>("error-banner-close"), Qt::LeftButton);
  // Closing must clear the value in the model and not just hide the bar; with the text left in
  // place the banner could come back at the next update. The push banner is independent and has to
  // stay.
  ASSERT_TRUE(waitUntil([&] { return !shownBanner(view, "abPullError") && e.ab.listPullError.get().empty(); }));
  EXPECT_TRUE(shownBanner(view, "abPushError"));
  // A running pull hides the banner; its text stays for when the pull ends.
  e.ab.current().abLoading.set(true);
  // Nothing clears pushError here, so the banner can return below only because its text was kept
  // during the load.
  ASSERT_TRUE(waitUntil([&] { return !shownBanner(view, "abPushError"); }));
  e.ab.current().abLoading.set(false);
  ASSERT_TRUE(waitUntil([&] { return shownBanner(view, "abPushError"); }));
  QTest::mouseClick(shownBanner(view, "abPushError")->findChild<QWidget*>("error-banner-close"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !shownBanner(view, "abPushError") && e.ab.current().pushError.get().empty(); }));
}

// The typed text is trimmed before it is judged: three spaces count as empty, and " Lab " collides
// with the existing "Lab". The tag's own old name is accepted although it is in the list, so
// confirming without a change is no error.
TEST(TagChipMenu, TheRenameCheckJudgesTheNameAsItWillBeStored) {
  testing::AccountTestEnv t;
  const std::vector<std::string> tags = {"Office", "Lab"};
  struct Case {
    const char* typed;
    const char* error;  // null: accepted
  };
  for (const Case& c : {Case{"", "T(Can not be empty)"}, Case{"   ", "T(Can not be empty)"}, Case{"Lab", "T(Already exists)"},
                        Case{" Lab ", "T(Already exists)"}, Case{"Office", nullptr}, Case{"HQ", nullptr}}) {
    const auto error = tagRenameError(t.shell.ctx, "Office", c.typed, tags);
    if (c.error) {
      // Comparing whole optionals makes a missing message a plain failure, where reading the value
      // of an empty optional would not be allowed.
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.typed;
    } else {
      EXPECT_FALSE(error) << c.typed;
    }
  }
}

TEST(TagChipMenu, AHeldPressOpensTheMenuAndSelectsNothingAShortOneSelects) {
  ViewEnv e;
  auto owned = e.shownView();
  auto* view = owned.get();
  QPushButton* office = e.buttonOnceSignedIn(view, "tag_Office");
  ASSERT_TRUE(office);
  // Reads the model afresh at each call, so the same lambda serves before and after the selection
  // changes.
  auto selected = [&] { return e.ab.current().selectedTags.get(); };
  const QPoint at = office->rect().center();
  // Held past the long-press time: the menu opens where the press began (the bar may still
  // move as the book fills in), and the release selects nothing.
  const QPoint pressedAt = office->mapToGlobal(at);
  QTest::mousePress(office, Qt::LeftButton, {}, at);
  // The shell's clock is moved by hand, so the limit is tested exactly: at 499 ms no menu may
  // exist, and one millisecond later, at 500, it must open.
  e.t.shell.clock.advance(kTagChipLongPress - std::chrono::milliseconds(1));
  EXPECT_FALSE(office->findChild<QMenu*>("abTagChipMenu"));
  e.t.shell.clock.advance(std::chrono::milliseconds(1));
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = office->findChild<QMenu*>("abTagChipMenu")) != nullptr; }));
  // The menu normally has its corner at the press point. If the platform shifts it to fit the
  // screen, it is enough that it covers that point.
  EXPECT_TRUE(menu->geometry().contains(pressedAt) || menu->geometry().topLeft() == pressedAt);
  QTest::mouseRelease(office, Qt::LeftButton, {}, at);
  // Gives a selection queued by the release the chance to happen, so that the empty result below
  // means something.
  QCoreApplication::processEvents();
  EXPECT_TRUE(selected().empty());
  menu->close();
  // A deferred delete waits for control to return to an event loop, and this test runs outside
  // one. Sending those events by hand removes the closed menu, which the search for
  // "abTagChipMenu" at the end could otherwise still find.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A short press is a click: it selects the tag and opens no menu.
  office = view->findChild<QPushButton*>("tag_Office");
  QTest::mousePress(office, Qt::LeftButton, {}, at);
  e.t.shell.clock.advance(std::chrono::milliseconds(100));
  QTest::mouseRelease(office, Qt::LeftButton, {}, at);
  ASSERT_TRUE(waitUntil([&] { return selected() == std::vector<std::string>{"Office"}; }));
  // The press began 100 ms ago, so this moves to 600 ms after it, past the limit. A long-press
  // timer that the release had not stopped would fire here and open the menu.
  e.t.shell.clock.advance(kTagChipLongPress);
  QCoreApplication::processEvents();
  office = view->findChild<QPushButton*>("tag_Office");
  ASSERT_TRUE(office);
  EXPECT_FALSE(office->findChild<QMenu*>("abTagChipMenu"));
}

// The steps build on one another: Office is renamed to HQ, HQ is recoloured, a second recolouring
// is cancelled, and HQ is deleted. The last part switches to a read-only book, so it must come
// after the edits.
TEST(TagChipMenu, RenameRecolourAndDeleteATagOfTheBookAndNoMenuInAReadOnlyBook) {
  ViewEnv e;
  auto owned = e.shownView();
  auto* view = owned.get();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && view->findChild<QPushButton*>("tag_Office"); }));
  // "Untagged" never offers the menu.
  EXPECT_NE(view->findChild<QPushButton*>("tag_Untagged")->contextMenuPolicy(), Qt::CustomContextMenu);
  // Returns null when the chip is missing or does not offer a custom menu. The request signal is
  // emitted directly, and the menu is looked up as soon as the signal returns, so the handler has
  // to open it without waiting for the event loop.
  auto menuOf = [&](const char* chip) -> QMenu* {
    QPointer<QPushButton> button = view->findChild<QPushButton*>(chip);
    if (!button || button->contextMenuPolicy() != Qt::CustomContextMenu) return nullptr;
    emit button->customContextMenuRequested(QPoint(2, 2));
    return button->findChild<QMenu*>("abTagChipMenu");
  };
  // Triggering an action from code does not close the menu as a click would, so it is closed here.
  // An unknown action name triggers nothing, and the wait that follows the call then fails.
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
  // The old name is selected so that typing replaces it. The spaces around HQ are typed on
  // purpose: the tag must be stored without them.
  rename->field()->selectAll();
  QTest::keyClicks(rename->field(), " HQ ");
  QTest::keyClick(rename->field(), Qt::Key_Return);
  // The new name has to be there, the old one gone, and the chip rebuilt under the new name;
  // checking only the first would accept a tag that was added and not renamed.
  ASSERT_TRUE(waitUntil([&] {
    const auto tags = e.ab.current().tags.get();
    return std::find(tags.begin(), tags.end(), "HQ") != tags.end() && std::find(tags.begin(), tags.end(), "Office") == tags.end() &&
           view->findChild<QPushButton*>("tag_HQ");
  }));
  // A rename reaches the peers' own tag lists as well, not only the book's list of tags.
  for (const auto& p : e.ab.current().peers.get()) {
    if (p.id == "123456789") {
      EXPECT_EQ(p.tags, std::vector<std::string>{"HQ"});
    }
  }

  menu = menuOf("tag_HQ");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagChangeColor");
  QPushButton* swatch = nullptr;
  // Swatches are named after their colour as eight hex digits of ARGB, so "tagColor-ff9c27b0" is
  // the one that must give 0xFF9C27B0 in the model below.
  ASSERT_TRUE(waitUntil([&] { return (swatch = e.t.shell.window->findChild<QPushButton*>("tagColor-ff9c27b0")) != nullptr; }));
  swatch->click();
  // Clicking a swatch only marks the colour in the dialog; OK is what hands it to the tag.
  e.t.shell.window->findChild<QPushButton*>("tagColorOk")->click();
  ASSERT_TRUE(waitUntil([&] { return e.ab.getCurrentAbTagColor("HQ") == 0xFF9C27B0; }));

  // Cancelling the picker changes nothing.
  menu = menuOf("tag_HQ");
  ASSERT_TRUE(menu);
  trigger(menu, "abTagChangeColor");
  ASSERT_TRUE(waitUntil([&] { return (swatch = e.t.shell.window->findChild<QPushButton*>("tagColor-fff44336")) != nullptr; }));
  swatch->click();
  e.t.shell.window->findChild<QPushButton*>("tagColorCancel")->click();
  // Lets any late write from the dialog arrive before the colour is compared. Another swatch was
  // clicked before Cancel, so a colour applied too early would show up as a difference.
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
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // port is left out of the comparison, and the full URL is printed on failure.
  EXPECT_EQ(e.t.shell.launchedUrls.back().rfind("https://127.0.0.1:", 0), 0u) << e.t.shell.launchedUrls.back();

  // In a book shared read-only with this account the chips offer no menu.
  QCoro::waitFor(e.ab.setCurrentName("Warehouse"));
  // Both conditions are needed, since the book being left may already count as pulled while the
  // switch is still under way.
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && e.ab.currentNameValue.get() == "Warehouse"; }));
  EXPECT_FALSE(e.ab.writable(e.ab.current()));
  for (auto* chip : view->findChildren<QPushButton*>()) {
    if (chip->objectName().startsWith("tag_")) {
      EXPECT_NE(chip->contextMenuPolicy(), Qt::CustomContextMenu) << chip->objectName().toStdString();
    }
  }
}

// The colour a chip shows inside its box, left of its dot.
QColor chipBoxColor(QPushButton* chip) {
  // The grabbed image is measured in device pixels, so the logical offset 7 is scaled: at a ratio
  // of 2 the sample is taken at x = 14. The image height is already in device pixels and needs no
  // scaling.
  const QImage image = chip->grab().toImage();
  return image.pixelColor(static_cast<int>(7 * image.devicePixelRatio()), image.height() / 2);
}

TEST(AddressBookView, ChipsShowTheirStateWrapAndScrollAndThePanelFollowsToggleTags) {
  ViewEnv e;
  e.t.shell.ctx.assetsRoot = TARNWICK_ASSETS_DIR;
  auto owned = e.shownView();
  auto* view = owned.get();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && view->findChild<QPushButton*>("tag_Office"); }));
  // Unselected, a chip is the background's colour; clicked, the tag's.
  QPushButton* office = view->findChild<QPushButton*>("tag_Office");
  const QColor tagColour = QColor::fromRgba(static_cast<QRgb>(e.ab.getCurrentAbTagColor("Office")));
  // rgb() leaves out the alpha of both colours, so only red, green and blue are compared.
  EXPECT_NE(chipBoxColor(office).rgb(), tagColour.rgb());
  QTest::mouseClick(office, Qt::LeftButton, {}, office->rect().center());
  ASSERT_TRUE(waitUntil([&] {
    // The chip is looked up at each poll and not kept from before the click, because the tag bar
    // may build new chips when the selection changes.
    office = view->findChild<QPushButton*>("tag_Office");
    return office && office->property("selected").toBool();
  }));
  EXPECT_EQ(chipBoxColor(office).rgb(), tagColour.rgb());

  // Thirty-two tags flow in rows of whole chips and scroll in a shorter view.
  view->resize(900, 300);
  std::vector<std::string> many;
  for (int i = 0; i < 32; ++i) many.push_back("Desk " + std::to_string(i));
  // Replaces the tags in the model directly; the chips must follow the observable without a new
  // pull.
  e.ab.current().tags.set(many);
  QPushButton* last = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (last = view->findChild<QPushButton*>("tag_Desk 31")) != nullptr; }));
  QCoreApplication::processEvents();
  auto* scroll = view->findChild<QScrollArea*>("abTagScroll");
  ASSERT_NE(scroll, nullptr);
  // Collects the distinct top edges of the chips, which is the number of rows in the flow.
  std::set<int> rows;
  for (auto* chip : scroll->widget()->findChildren<QPushButton*>()) {
    if (!chip->objectName().startsWith("tag_")) continue;
    // No chip may be squeezed below its size hint or reach past the right edge of the viewport;
    // one that does not fit has to move to the next row.
    EXPECT_GE(chip->height(), chip->sizeHint().height()) << chip->objectName().toStdString();
    EXPECT_GE(chip->width(), chip->sizeHint().width()) << chip->objectName().toStdString();
    EXPECT_LE(chip->x() + chip->width(), scroll->viewport()->width()) << chip->objectName().toStdString();
    rows.insert(chip->y());
  }
  EXPECT_GT(rows.size(), 1u);
  // The 32 desks and "Untagged" make at most 33 chips, so 33 rows would mean one chip in each.
  EXPECT_LT(rows.size(), 33u);  // some rows hold more than one chip
  // The content has to be taller than the viewport, otherwise the scrolling check below would pass
  // without scrolling anything.
  ASSERT_GT(scroll->widget()->height(), scroll->viewport()->height());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  const QRect lastAt(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(lastAt)) << "the last chip cannot be reached";

  // "Toggle Tags" hides the panel and shows it again.
  auto& hidden = models::peerViewState(e.t.shell.ctx).hideAbTagsPanel;
  hidden.set(true);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->findChild<QWidget*>("abTagPanel")->isVisible());
  hidden.set(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->findChild<QWidget*>("abTagPanel")->isVisible());
}

TEST(AddressBookView, AddIdGroupsTheIdAsTypedAndTakesTagsAndANoteOfAtMost300) {
  ViewEnv e;
  auto owned = e.shownView();
  auto* view = owned.get();
  e.t.shell.window->activateWindow();
  QCoro::waitFor(e.user.refreshCurrentUser());
  QPushButton* more = nullptr;
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled && (more = view->findChild<QPushButton*>("abTagMenu")); }));
  // The tag menu runs its own loop: "Add ID" is picked from inside it, as the pointer would.
  QTimer::singleShot(50, [] {
    // Runs from the timer while the menu's own loop holds up the test. Without an open popup there
    // is nothing to pick and the lambda simply returns.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text().contains("Add ID")) {
        menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
      }
    // Reached when no entry matches. Closing the menu ends its loop; left open, it would keep the
    // click below from ever returning.
    menu->close();
  });
  // This call comes back only after the menu has closed, which is why the timer had to be started
  // before it.
  QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
  QLineEdit* id = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (id = e.t.shell.window->findChild<QLineEdit*>("addIdId")) && id->isVisible(); }));
  // The ID field has the focus as the dialog opens: the keys go where the user types. (The
  // offscreen platform leaves no window active once the menu closed; a desktop gives the
  // window back its activation.)
  e.t.shell.window->activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == id; }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");
  QTest::keyClicks(QApplication::focusWidget(), "123456789");
  // Digits are grouped in threes from the right, so nine digits give three full groups. One more
  // digit shifts every group, which turns the text into "1 234 567 890" further down.
  EXPECT_EQ(id->text().toStdString(), "123 456 789");
  // The book has this ID: OK says so and the field keeps the ID grouped as it was shown, and
  // grouped still as the user types on.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QLabel* error = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (error = e.t.shell.window->findChild<QLabel*>("addIdError")) && error->isVisible(); }));
  EXPECT_TRUE(error->text().contains("ID already exists")) << error->text().toStdString();
  // After the refused OK there may be more than one field of this name, for example in a dialog
  // that is on its way out. The visible one is taken, and the old pointer is dropped first so that
  // a failed search is noticed.
  id = nullptr;
  for (auto* field : e.t.shell.window->findChildren<QLineEdit*>("addIdId"))
    if (field->isVisible()) id = field;
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->text().toStdString(), "123 456 789");
  id->setFocus();
  // The cursor goes to the end so that the 0 is appended and not typed somewhere inside the
  // grouped text.
  id->setCursorPosition(id->text().size());
  QTest::keyClicks(id, "0");
  EXPECT_EQ(id->text().toStdString(), "1 234 567 890");
  auto* note = e.t.shell.window->findChild<QPlainTextEdit*>("addIdNote");
  ASSERT_NE(note, nullptr);
  EXPECT_GE(note->height(), 3 * note->fontMetrics().lineSpacing());  // three lines show
  note->setFocus();
  // Ten characters over the limit: the surplus keys must be refused while the first 300 stay.
  QTest::keyClicks(note, QString(310, 'n'));
  EXPECT_EQ(note->toPlainText().size(), 300);
  // A chip of the dialog shows its state at once.
  auto* lab = e.t.shell.window->findChild<QWidget*>("addIdTags")->findChild<QPushButton*>("tag_Lab");
  ASSERT_NE(lab, nullptr);
  const QColor before = chipBoxColor(lab);
  QTest::mouseClick(lab, Qt::LeftButton, {}, lab->rect().center());
  EXPECT_TRUE(lab->property("selected").toBool());
  EXPECT_NE(chipBoxColor(lab).rgb(), before.rgb());
  // The dialog was never confirmed, so it is dismissed here and does not stay open while the view
  // and the models are destroyed.
  e.t.shell.ctx.globalFFI().dialogManager().dismissAll();
}

TEST(AddressBookView, TheBookSelectorSearchesTheNamesAsTyped) {
  ViewEnv e;
  auto owned = e.shownView();
  auto* view = owned.get();
  QPushButton* selector = e.buttonOnceSignedIn(view, "abSelector");
  ASSERT_TRUE(selector);
  QTest::mouseClick(selector, Qt::LeftButton, {}, selector->rect().center());
  QWidget* popup = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (popup = selector->findChild<QWidget*>("abSelectorPopup")) && popup->isVisible(); }));
  auto* search = popup->findChild<QLineEdit*>("abSelectorSearch");
  auto* list = popup->findChild<QListWidget*>("abSelectorList");
  ASSERT_TRUE(search && list);
  EXPECT_GE(list->count(), 3);
  QTest::keyClicks(search, "WARE");
  // Checked without waiting, so the filter has to act as the key arrives. The match ignores case,
  // and the divider disappears along with the books that do not match.
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "Warehouse");
  // Picking it where it shows makes it the current book.
  const QRect at = list->visualItemRect(list->item(0));
  // Item rectangles are in viewport coordinates, so the click has to go to the viewport and not to
  // the list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
  ASSERT_TRUE(waitUntil([&] { return e.ab.currentNameValue.get() == "Warehouse"; }));

  // The keys alone: the list opens on the current book, the search field keeps the focus, Up
  // and Down walk the books past the divider, Enter picks the one marked.
  QTest::mouseClick(selector, Qt::LeftButton, {}, selector->rect().center());
  // The first popup may still be a hidden child of the selector, so the visible one is sought. The
  // QPointer becomes null if that popup is deleted, and the last check accepts either a deleted or
  // a hidden popup.
  QPointer<QWidget> again;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* p : selector->findChildren<QWidget*>("abSelectorPopup"))
      if (p->isVisible()) again = p;
    return again != nullptr;
  }));
  auto* field = again->findChild<QLineEdit*>("abSelectorSearch");
  list = again->findChild<QListWidget*>("abSelectorList");
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
  std::vector<std::string> listed;
  for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
  ASSERT_EQ(listed, (std::vector<std::string>{"My address book", "", "Support Team", "Warehouse"}));
  // Row 3 is Warehouse, picked above. Up goes to 2, and Up again to 0, since the divider in row 1
  // cannot be chosen. Down, Down, Up then runs 0, 2, 3, 2 and ends on Support Team, which Return
  // picks.
  EXPECT_EQ(list->currentRow(), 3);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(list->currentRow(), 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(list->currentRow(), 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(list->currentRow(), 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return e.ab.currentNameValue.get() == "Support Team"; }));
  EXPECT_TRUE(!again || !again->isVisible());
}

TEST(MyGroupView, TheSearchFiltersAsTypedAndKeepsEveryKeyWhileAGroupIsPicked) {
  ViewEnv e;
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  view->activateWindow();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 8; }));
  // Pick the group "Lab" where it shows.
  auto* items = view->findChild<QListWidget*>("groupItems");
  ASSERT_NE(items, nullptr);
  QListWidgetItem* lab = nullptr;
  for (int i = 0; i < items->count(); ++i)
    if (items->item(i)->data(Qt::UserRole).toString() == "Lab") lab = items->item(i);
  ASSERT_NE(lab, nullptr);
  QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, items->visualItemRect(lab).center());
  ASSERT_TRUE(waitUntil([&] { return e.group.selectedAccessibleItemName.get() == "Lab"; }));
  // Typed into the focused search field, every key stays and the peers follow as typed.
  auto* search = view->findChild<QLineEdit*>("groupSearch");
  QTest::mouseClick(search, Qt::LeftButton);
  search->setFocus();
  // Each key goes to whatever has the focus, with the events processed in between. If refreshing
  // the view after "b" took the focus from the search field, the "o" would be lost and the text
  // would not read "bo".
  for (const char* key : {"b", "o"}) {
    QTest::keyClicks(QApplication::focusWidget(), key);
    QCoreApplication::processEvents();
  }
  search = view->findChild<QLineEdit*>("groupSearch");
  EXPECT_EQ(search->text().toStdString(), "bo");
  EXPECT_TRUE(search->hasFocus());
  // Typing a search also drops the picked group. Otherwise "Lab" would go on limiting the peers
  // and the search would not cover the whole list.
  EXPECT_EQ(e.group.selectedAccessibleItemName.get(), "");
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 3; })) << cardsOf(view, "groupPeers");
  items = view->findChild<QListWidget*>("groupItems");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->count(), 1);  // bob alone
  EXPECT_EQ(items->item(0)->data(Qt::UserRole).toString(), "bob");
  EXPECT_FALSE(items->item(0)->icon().isNull());  // his avatar circle
}

TEST(MyGroupView, AFailedPullShowsInTheBannerUntilClosed) {
  ViewEnv e;
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 8; }));
  EXPECT_FALSE(shownBanner(view, "groupLoadError"));
  e.group.groupLoadError.set("groups refused");
  ASSERT_TRUE(waitUntil([&] { return shownBanner(view, "groupLoadError"); }));
  EXPECT_EQ(shownBanner(view, "groupLoadError")->findChild<QLabel*>("error-banner-text")->text(), "T(groups refused)");
  QTest::mouseClick(shownBanner(view, "groupLoadError")->findChild<QWidget*>("error-banner-close"), Qt::LeftButton);
  // As in the address book, closing has to empty the model's error text and not only hide the bar.
  ASSERT_TRUE(waitUntil([&] { return !shownBanner(view, "groupLoadError") && e.group.groupLoadError.get().empty(); }));
}

TEST(MyGroupView, GroupsUsersAndThePeersOfThePick) {
  ViewEnv e;
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 8; }));
  // The flag is set before the name, so that "bob" is read as a user and not as a device group
  // when the view reacts to the name.
  e.group.isSelectedDeviceGroup.set(false);
  e.group.selectedAccessibleItemName.set("bob");
  ASSERT_TRUE(waitUntil([&] { return cardsOf(view, "groupPeers") == 3; }));
#ifdef TARNWICK_SCREENSHOT_DIR
  view->grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/device_group_view.png");
#endif
}

// The signed-in user's own row: its "Me" badge lies in the list's sight and the name beside it
// shows whole, whatever width the view had when the row was built and has now.
TEST(MyGroupView, TheOwnEntrysBadgeShowsBesideTheWholeName) {
  ViewEnv e;
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  // Built while its tab is not the one shown, as the peer tabs build it.
  QCoro::waitFor(e.user.refreshCurrentUser());
  // The row is built while the view is still hidden, so its first layout cannot rely on the final
  // width. The checks below then have to hold after showing and resizing.
  ASSERT_TRUE(waitUntil([&] { return view->findChild<QLabel*>("groupUserMeBadge") != nullptr; }));
  view->show();
  QLabel* badge = nullptr;
  // The narrow width follows the wide one in the same view, so a row that kept the measurements of
  // the first would be caught in the second round.
  for (int width : {900, 420}) {
    SCOPED_TRACE(width);
    view->resize(width, 600);
    QCoreApplication::processEvents();
    auto* list = view->findChild<QListWidget*>("groupItems");
    auto* name = view->findChild<QLabel*>("groupUserName");
    badge = view->findChild<QLabel*>("groupUserMeBadge");
    ASSERT_TRUE(list && name && badge);
    const QRect sight = list->viewport()->rect();
    // The badge is mapped into the list's viewport, because being visible to Qt does not rule out
    // lying beyond the edge that clips it.
    const QRect badgeAt(badge->mapTo(list->viewport(), QPoint()), badge->size());
    EXPECT_TRUE(sight.contains(badgeAt)) << "the badge lies outside the list";
    EXPECT_GE(badge->contentsRect().width(), badge->fontMetrics().horizontalAdvance(badge->text()));
    // Whole: on one line within its room, or wrapped onto the lines its height holds.
    const bool whole = name->wordWrap() ? name->heightForWidth(name->width()) <= name->height()
                                        : name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width();
    EXPECT_TRUE(whole) << "the name is cut";
    EXPECT_LE(badgeAt.left(), sight.right());
  }
}

// The badge is the theme's own-entry green: a view built in Dark and switched to Light draws the
// light one, as a view started in Light does.
TEST(MyGroupView, TheOwnEntrysBadgeFollowsAThemeSwitch) {
  ViewEnv e;
  RefreshWrapper wrapper(e.t.shell.ctx, e.t.shell.window.get());
  // The dark theme is in place before the view is built, so a badge that fixed its colour at
  // construction would still be dark after the switch and fail the last check.
  QCoro::waitFor(e.t.shell.ctx.theme().changeDarkMode(ThemeMode::dark));
  auto owned = std::make_unique<MyGroupView>(e.t.shell.ctx, e.user, e.group, e.t.shell.window.get());
  auto* view = owned.get();
  view->resize(900, 600);
  view->show();
  QCoro::waitFor(e.user.refreshCurrentUser());
  QLabel* badge = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (badge = view->findChild<QLabel*>("groupUserMeBadge")) != nullptr && badge->isVisible(); }));
  // Samples two pixels from the left edge at half height, to hit the badge's ground beside its
  // text. The mask removes the alpha byte, as it does for the theme colours it is compared with.
  auto ground = [&] {
    const QImage shot = badge->grab().toImage();
    return shot.pixelColor(2, shot.height() / 2).rgb() & 0xFFFFFF;
  };
  EXPECT_EQ(ground(), darkThemeData().color.ownMark & 0xFFFFFF);
  QCoro::waitFor(e.t.shell.ctx.theme().changeDarkMode(ThemeMode::light));
  QCoreApplication::processEvents();
  // Looked up again because the switch may have rebuilt the view's rows, which would leave the
  // earlier pointer dangling.
  badge = view->findChild<QLabel*>("groupUserMeBadge");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(ground(), lightThemeData().color.ownMark & 0xFFFFFF);
}

}  // namespace
}  // namespace tarnwick::app
