/*
 * Runs peer cards against fakes and checks their menu entries, what those entries write, what a
 * connect hands over and how the cards look. A test builds a CardFixture, sets up the fake core,
 * books or tabs, and only then makes a card or its menu. Entries are found by key and their
 * coroutines are run to the end with QCoro::waitFor. Results are read back from three places: the
 * fake core's values and call log, the recorded connects, and the toast labels that pile up in the
 * window. A core call named in `failing` is refused, so it has to be set before the entry runs.
 */
#include "app/views/peer_card/peer_card.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/shell/peer_connect.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/views/peer_card/peer_card_grid.h"
#include "base/json/strict_json.h"
#include "app/models/ab_model.h"
#include "app/models/testing/fake_account_core.h"
#include "app/models/testing/fake_peer_core.h"
#include "app/models/user_model.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using models::PeerTabIndex;
using Keys = std::vector<std::string>;

// One recorded connect, with id and request kept together so that a test can check both by
// position.
struct Connected {
  std::string id;
  ConnectRequest request;
};

// Takes the place of the real connector and opens nothing. The call is stored before the coroutine
// ends, so once a connect has been awaited its record is there, and the index in `calls` is the
// order of the connects.
class RecordingConnector final : public PeerConnector {
 public:
  std::vector<Connected> calls;
  QCoro::Task<void> connect(std::string id, ConnectRequest request) override {
    calls.push_back({id, request});
    co_return;
  }
};

// Windows is the default because a Classic menu then has the whole of kFull; for a Linux peer the
// expected list lacks "terminalAdmin" and "rdp". Alias, tags, note, hash and password keep the
// defaults of Peer, and the tests that need them set them.
Peer peer(const std::string& id, const std::string& platform = "Windows") {
  Peer p;
  p.id = id;
  p.platform = platform;
  p.username = "bob";
  p.hostname = "MAIN-OFFICE";
  return p;
}

// The members are built in the order they are declared and destroyed in reverse. That order
// carries meaning: `env` is made from `shell.ctx` and `accountCore`, and both models are made from
// `env`, so moving one of these above what it uses would hand it an object not yet constructed.
struct CardFixture {
  testing::ShellTestEnv shell;
  std::shared_ptr<testing::FakePeerCore> core = std::make_shared<testing::FakePeerCore>();
  models::PeerTabModel tabs;
  testing::FakeAccountCore accountCore;
  AccountEnv env{shell.ctx, accountCore, {}, nullptr};
  models::UserModel user{env};
  models::AbModel ab{env};
  std::shared_ptr<RecordingConnector> connector = std::make_shared<RecordingConnector>();

  CardFixture() {
    // Set ahead of the window. A test that wants the other application overwrites it after
    // construction, but before it builds a menu.
    shell.core.appName = "Classic";
#ifdef TARNWICK_ASSETS_DIR
    shell.ctx.assetsRoot = TARNWICK_ASSETS_DIR;
#endif
    shell.makeWindow();
    // The two models are joined only once both exist, since neither constructor is given the
    // other.
    user.bind(&ab, nullptr);
    ab.bind(&user, nullptr);
    // The template argument files the recorder under the interface, which is the type a card's
    // connect looks for. The fixture keeps its own pointer to read `calls` from.
    shell.ctx.registry.put<PeerConnector>("", connector);
  }
  // Built anew on each call, so a test can change its own copy, as the grid test does with
  // `uiType`, without touching other cards.
  PeerCardEnv cardEnv() { return PeerCardEnv{shell.ctx, *core, tabs, &ab, nullptr}; }
  // Only the user name is set, with no login call; that is enough for the "addToAb" entry to show
  // up.
  void signIn() { user.userNameValue.set("alice"); }
  // A book of the current server; rule 3 is full control, 1 read-only.
  BaseAb& addBook(const std::string& name, bool personal, std::int64_t rule = 3, std::string defaultPassword = "") {
    AbProfile profile;
    // Derived from the name, so "Team" has the guid "Team-guid" and books with different names do
    // not share one.
    profile.guid = name + "-guid";
    profile.name = name;
    profile.rule = rule;
    if (!defaultPassword.empty()) profile.info = base::Json{{"password", defaultPassword}};
    // A personal book is filed under kPersonalAbName whatever `name` says, so it has to be
    // selected by that constant; "personal" reaches only its profile.
    ab.addressBooks.emplace_back(personal ? std::string(kPersonalAbName) : name, std::make_unique<Ab>(ab, profile, personal));
    // The book lives on the heap behind a unique_ptr, so this reference stays good when later
    // books make the container grow.
    return *ab.addressBooks.back().second;
  }
  // Expects the key the book was filed under in addBook.
  void useBook(const std::string& name) { ab.currentNameValue.set(name); }

  std::unique_ptr<BasePeerCard> card(const Peer& p, PeerTabIndex tab) {
    // The card gets the window as its parent and a unique_ptr as its owner. When the pointer goes
    // first, the QObject destructor takes the card out of its parent's children, so it is not
    // deleted twice. This is why a test declares the fixture before its cards.
    return std::unique_ptr<BasePeerCard>(makePeerCard(cardEnv(), p, tab, shell.window.get()));
  }
  // Builds the entries again on each call, so `keys` and `item` show the state at the time they
  // are called, not when the card was made.
  std::vector<PeerMenuItem> menu(BasePeerCard& c) { return QCoro::waitFor(c._buildMenuItems()); }
  Keys keys(BasePeerCard& c) {
    Keys out;
    for (const auto& item : menu(c)) out.push_back(item.key);
    return out;
  }
  // Returns a copy, so the label is the one from this moment, while the closures can still be run
  // later. A missing key is recorded as a failure without stopping the test, which then goes on
  // with a default entry.
  PeerMenuItem item(BasePeerCard& c, const std::string& key) {
    for (auto& i : menu(c))
      if (i.key == key) return i;
    ADD_FAILURE() << "no entry " << key;
    return {};
  }
  // Waits for the action, not for the user: "delete" comes back with its question still open, and
  // the test then presses the button through `click`.
  void run(const PeerMenuItem& i) { QCoro::waitFor(i.action()); }
  // Reads the toasts present now, oldest first. They stay until a test deletes them, so later
  // expectations also count earlier ones.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (auto* l : shell.window->findChildren<QLabel*>("toast")) out.push_back(l->text().toStdString());
    return out;
  }
  // Clicks the visible button with that text; false when there is none.
  bool click(const char* text) {
    // Hidden buttons are passed over, because the same text may also sit on a button that is not
    // on screen.
    for (auto* b : shell.window->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) {
        b->click();
        // Flushed before returning, so that callers can check toasts and core values straight
        // away.
        shell.clock.flush();
        return true;
      }
    return false;
  }
  bool called(const std::string& prefix) {
    // rfind from position 0 matches only at the start: "load" finds "load recent" but not a call
    // that has the word further on.
    for (const auto& c : core->calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// The connect part of a Classic menu for a Windows peer, in menu order. What follows it depends on
// the tab and the book, so tests append that with `cat`.
const Keys kFull = {"connect", "transfer", "camera", "terminal", "terminalAdmin", "tcp", "relay", "rdp", "shortcut"};

// `a` is taken by value, so kFull itself is left unchanged.
Keys cat(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Compares whole lists, so an extra, missing or misplaced entry fails. The rows show the rules:
// "terminalAdmin" and "rdp" need Classic with Windows, "tcp" is absent for Android, "wol" belongs
// to the discovered tab, "addToAb" needs a signed-in user, and a group card offers neither rename
// nor delete.
TEST(PeerCardMenu, EntriesByAppPlatformAndKind) {
  struct Case {
    const char* what;
    const char* app;
    const char* platform;
    PeerTabIndex tab;
    bool signedIn;
    Keys expected;
  };
  const Case cases[] = {
      {"technician recent", "TarnwickTechnician", "Windows", PeerTabIndex::recent, false,
       {"connect", "transfer", "relay", "shortcut", "divider", "rename", "fav", "divider", "delete"}},
      {"classic recent", "Classic", "Windows", PeerTabIndex::recent, true,
       cat(kFull, {"divider", "rename", "fav", "addToAb", "divider", "delete"})},
      {"classic favourite on Linux", "Classic", "Linux", PeerTabIndex::fav, false,
       {"connect", "transfer", "camera", "terminal", "tcp", "relay", "shortcut", "divider", "rename", "fav", "divider", "delete"}},
      {"classic discovered on Android", "Classic", "Android", PeerTabIndex::lan, false,
       {"connect", "transfer", "camera", "terminal", "relay", "wol", "shortcut", "fav", "divider", "delete"}},
      {"technician group", "TarnwickTechnician", "Windows", PeerTabIndex::group, true,
       {"connect", "transfer", "relay", "shortcut", "addToAb"}},
      {"group signed out", "Classic", "Mac OS", PeerTabIndex::group, false,
       {"connect", "transfer", "camera", "terminal", "tcp", "relay", "shortcut"}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so that a sign-in or an application name does not carry over to
    // the next.
    CardFixture f;
    f.shell.core.appName = c.app;
    if (c.signedIn) f.signIn();
    auto card = f.card(peer("1234567", c.platform), c.tab);
    EXPECT_EQ(f.keys(*card), c.expected) << c.what;
  }
}

TEST(PeerCardMenu, SavedPasswordsAndTheConnectLabel) {
  CardFixture f;
  // "forget" on a recent card follows the core's saved passwords; in the personal book it follows
  // the peer's hash instead.
  f.core->savedPasswords.insert("1234567");
  Peer p = peer("1234567");
  p.alias = "Office";
  auto card = f.card(p, PeerTabIndex::recent);
  auto items = f.menu(*card);
  EXPECT_EQ(items[0].label, "T(Connect) 1234567");  // the raw id after the alias
  Keys k;
  for (auto& i : items) k.push_back(i.key);
  EXPECT_NE(std::find(k.begin(), k.end(), "forget"), k.end());
}

TEST(PeerCardMenu, AddressBookEntriesFollowTheBooksRights) {
  {
    // A read-only shared book with another writable book: no edit entries at all.
    CardFixture f;
    f.signIn();
    f.addBook("personal", true);
    f.addBook("Team", false, 1);
    f.useBook("Team");
    // Even in the address-book tab "addToAb" remains here, because the personal book is writable
    // and is not the current one.
    f.tabs.setCurrentTab(3);
    auto card = f.card(peer("1234567"), PeerTabIndex::ab);
    EXPECT_EQ(f.keys(*card), cat(kFull, {"addToAb", "existIn"}));
  }
  {
    // The personal book: no shared password; "Forget Password" only with a hash; no tags, no "Edit Tag";
    // the only writable book current in the address-book tab: no "Add to address book".
    CardFixture f;
    f.signIn();
    f.addBook("personal", true);
    f.useBook(kPersonalAbName);
    f.tabs.setCurrentTab(3);
    auto plain = f.card(peer("1"), PeerTabIndex::ab);
    EXPECT_EQ(f.keys(*plain), cat(kFull, {"divider", "rename", "editNote", "existIn", "divider", "delete"}));
    Peer hashed = peer("2");
    hashed.hash = "h";
    // The tag is given to the book and not to the peer, and that alone brings in "editTag".
    f.ab.current().tags.set({"work"});
    auto withHash = f.card(hashed, PeerTabIndex::ab);
    EXPECT_EQ(f.keys(*withHash), cat(kFull, {"divider", "rename", "forget", "editTag", "editNote", "existIn", "divider", "delete"}));
  }
  {
    // A shared book with full control: the shared password entry, named by whether the peer has one.
    CardFixture f;
    f.signIn();
    f.addBook("Team", false, 3);
    f.useBook("Team");
    Peer withPassword = peer("3");
    // Changes only the label; the entry's key is the same with or without a password.
    withPassword.password = "pw";
    auto card = f.card(withPassword, PeerTabIndex::ab);
    EXPECT_EQ(f.item(*card, "sharedPassword").label, "T(Change Password)");
    auto other = f.card(peer("4"), PeerTabIndex::ab);
    EXPECT_EQ(f.item(*other, "sharedPassword").label, "T(Set shared password)");
  }
}

TEST(PeerCardMenu, FavouritesEntriesStoreTheListAndReportSuccessOnlyAfterIt) {
  CardFixture f;
  // Peer "2" is stored, so its entry offers removal, and running it must leave "1" in place.
  f.core->favs = {"1", "2"};
  auto recent = f.card(peer("2"), PeerTabIndex::recent);
  auto fav = f.item(*recent, "fav");
  EXPECT_EQ(fav.label, "T(Remove from Favorites)");
  f.run(fav);
  EXPECT_EQ(f.core->favs, (std::vector<std::string>{"1"}));
  EXPECT_FALSE(f.called("load"));  // the recent list is not reloaded
  EXPECT_EQ(f.toasts(), (std::vector<std::string>{"T(Successful)"}));

  // On a favourite card whose id is no longer stored: nothing stored, nothing reloaded, still done.
  f.core->calls.clear();
  auto gone = f.card(peer("9"), PeerTabIndex::fav);
  f.run(f.item(*gone, "fav"));
  EXPECT_FALSE(f.called("store fav"));
  EXPECT_FALSE(f.called("load"));
  // The toast of the first removal is still in the window, so two means that this run added one.
  EXPECT_EQ(f.toasts().size(), 2u);

  // A refused store is reported as a failure, never as done.
  f.core->failing = {"store fav"};
  // A third id, not stored, so that the entry takes the adding path into the refused store.
  auto add = f.card(peer("5"), PeerTabIndex::lan);
  auto adding = f.item(*add, "fav");
  EXPECT_EQ(adding.label, "T(Add to Favorites)");
  f.run(adding);
  const auto shown = f.toasts();
  EXPECT_EQ(shown.back(), "T(Failed)");
  // Both are left from the earlier steps; a third would mean the refused store was also reported
  // as done.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "T(Successful)"), 2);
}

TEST(PeerCardMenu, AFailedWriteNeverShowsSuccessful) {
  struct Case {
    const char* entry;
    const char* failing;
  };
  // `failing` holds the fake core's name for the call, which is not always the entry's key:
  // "delete" ends in "remove peer".
  const Case cases[] = {{"shortcut", "shortcut"}, {"delete", "remove peer"}};
  for (const auto& c : cases) {
    CardFixture f;
    auto card = f.card(peer("7"), PeerTabIndex::recent);
    f.core->failing = {c.failing};
    // Deleting asks first, so the core is called only after OK is pressed, whereas the shortcut is
    // made by the action itself.
    if (std::string(c.entry) == "delete") {
      f.run(f.item(*card, "delete"));
      ASSERT_TRUE(f.click("T(OK)"));
    } else {
      f.run(f.item(*card, c.entry));
    }
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"T(Failed)"})) << c.entry;
    // And the same entry succeeding says so.
    f.core->failing.clear();
    // Removes the failure toast at once, so that the next comparison sees only the second run.
    // findChildren returns its own list, which makes deleting inside the loop possible.
    for (auto* l : f.shell.window->findChildren<QLabel*>("toast")) delete l;
    if (std::string(c.entry) == "delete") {
      f.run(f.item(*card, "delete"));
      ASSERT_TRUE(f.click("T(OK)"));
      // A completed delete has to reload the list the card came from.
      EXPECT_TRUE(f.called("load recent"));
    } else {
      f.run(f.item(*card, c.entry));
    }
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"T(Successful)"})) << c.entry;
  }
}

TEST(PeerCardMenu, AlwaysConnectViaRelayWritesYOrTheDefaultNoAndReadsOnlyY) {
  CardFixture f;
  auto card = f.card(peer("7"), PeerTabIndex::recent);
  auto relay = f.item(*card, "relay");
  EXPECT_EQ(relay.kind, PeerMenuItem::Kind::toggle);
  // The getter asks the core each time it runs, so the same entry can be used below to see values
  // written after it was built.
  EXPECT_FALSE(QCoro::waitFor(relay.getter()));
  QCoro::waitFor(relay.setter(true));
  EXPECT_EQ(f.core->peerOptions["7"]["force-always-relay"], "Y");
  EXPECT_TRUE(QCoro::waitFor(relay.getter()));
  // Written behind the entry's back: a value that merely looks like yes must read as off.
  f.core->peerOptions["7"]["force-always-relay"] = "true";
  EXPECT_FALSE(QCoro::waitFor(relay.getter()));
  QCoro::waitFor(relay.setter(false));
  EXPECT_EQ(f.core->peerOptions["7"]["force-always-relay"], "");
  f.core->failing = {"set option"};
  QCoro::waitFor(relay.setter(true));
  // Three setter calls give three toasts, so the getters in between show none.
  EXPECT_EQ(f.toasts(), (std::vector<std::string>{"T(Successful)", "T(Successful)", "T(Failed)"}));
}

TEST(PeerCardMenu, RdpSettingsKeepValidPortsOnlyAndWriteAllThreeFields) {
  CardFixture f;
  auto card = f.card(peer("7"), PeerTabIndex::recent);
  auto rdp = f.item(*card, "rdp");
  // The settings hang on the entry's `edit`, apart from its action. ASSERT stops here, since the
  // next line calls it.
  ASSERT_TRUE(rdp.edit);
  // Returns while the dialog is still open, so its fields can be found by name below.
  QCoro::waitFor(rdp.edit());
  auto* port = f.shell.window->findChild<QLineEdit*>("rdpPort");
  ASSERT_NE(port, nullptr);
  const std::pair<const char*, const char*> typed[] = {{"0", "0"}, {"65535", "65535"}, {"65536", ""}, {"01", ""}, {"3389", "3389"}};
  for (auto [text, kept] : typed) {
    port->clear();
    // Typed key by key, because QLineEdit emits textEdited for user input but not for setText. Of
    // the values tried, 65535 is kept and 65536 is not.
    QTest::keyClicks(port, text);
    EXPECT_EQ(port->text().toStdString(), kept) << text;
  }
  port->clear();
  QTest::keyClicks(port, "3390");
  f.shell.window->findChild<QLineEdit*>("rdpUsername")->setText("admin");
  // A typed character after setText makes the change count as the user's own, and lands at the
  // end: "admin" becomes "adminx".
  QTest::keyClicks(f.shell.window->findChild<QLineEdit*>("rdpUsername"), "x");
  ASSERT_TRUE(f.click("T(OK)"));
  EXPECT_EQ(f.core->peerOptions["7"]["rdp_port"], "3390");
  EXPECT_EQ(f.core->peerOptions["7"]["rdp_username"], "adminx");
  EXPECT_EQ(f.core->peerOptions["7"]["rdp_password"], "");
  EXPECT_EQ(f.toasts(), (std::vector<std::string>{"T(Successful)"}));

  // Confirmed with every field empty: three empty values.
  f.core->calls.clear();
  QCoro::waitFor(rdp.edit());
  // Looked up again, because the earlier pointer belongs to the first dialog.
  port = f.shell.window->findChild<QLineEdit*>("rdpPort");
  port->clear();
  // One character is typed and erased so that the last change to the field is a keyboard edit;
  // `clear` alone does not emit textEdited.
  QTest::keyClicks(port, "1");
  QTest::keyClick(port, Qt::Key_Backspace);
  f.shell.window->findChild<QLineEdit*>("rdpUsername")->clear();
  QTest::keyClicks(f.shell.window->findChild<QLineEdit*>("rdpUsername"), "a");
  QTest::keyClick(f.shell.window->findChild<QLineEdit*>("rdpUsername"), Qt::Key_Backspace);
  ASSERT_TRUE(f.click("T(OK)"));
  // Compares the whole log since it was cleared, so this fixes the order of the writes and also
  // shows that opening the dialog logs no call.
  EXPECT_EQ(f.core->calls, (std::vector<std::string>{"set option 7 rdp_port ", "set option 7 rdp_username ",
                                                     "set option 7 rdp_password "}));
}

TEST(PeerCardConnect, PasswordsByBookAndTheAliasHandedToTheCore) {
  CardFixture f;
  f.addBook("personal", true);
  // The last argument becomes the book's default password, which is used for a peer that has none
  // of its own.
  f.addBook("Team", false, 2, "teampw");
  Peer p = peer("42");
  p.alias = "Lab";
  // A shared book: no password of its own gives the book's default, as a shared password.
  f.useBook("Team");
  QCoro::waitFor(connectInPeerTab(f.cardEnv(), p, PeerTabIndex::ab));
  // ASSERT, because the next lines index into `calls`.
  ASSERT_EQ(f.connector->calls.size(), 1u);
  EXPECT_EQ(f.connector->calls[0].id, "42");
  EXPECT_EQ(f.connector->calls[0].request.password, "teampw");
  EXPECT_TRUE(f.connector->calls[0].request.isSharedPassword);
  EXPECT_EQ(f.core->peerOptions["42"]["alias"], "Lab");  // the core had none
  // Its own password wins; an alias the core holds stays.
  p.password = "own";
  f.core->peerOptions["42"]["alias"] = "Kept";
  QCoro::waitFor(connectInPeerTab(f.cardEnv(), p, PeerTabIndex::ab));
  EXPECT_EQ(f.connector->calls[1].request.password, "own");
  EXPECT_EQ(f.core->peerOptions["42"]["alias"], "Kept");
  // The personal book never sends the peer's password; other tabs send none.
  f.useBook(kPersonalAbName);
  QCoro::waitFor(connectInPeerTab(f.cardEnv(), p, PeerTabIndex::ab));
  // `password` is an optional: this asks for no value at all. The peer still holds "own", so it is
  // the choice of book, and below the choice of tab, that keeps it back.
  EXPECT_FALSE(f.connector->calls[2].request.password);
  EXPECT_FALSE(f.connector->calls[2].request.isSharedPassword);
  QCoro::waitFor(connectInPeerTab(f.cardEnv(), p, PeerTabIndex::recent, {.isFileTransfer = true}));
  EXPECT_FALSE(f.connector->calls[3].request.password);
  EXPECT_TRUE(f.connector->calls[3].request.isFileTransfer);
}

TEST(PeerCardConnect, TheAdministratorTerminalSetsTheFlagForItsTerminal) {
  CardFixture f;
  auto card = f.card(peer("7"), PeerTabIndex::recent);
  // The flag travels through the core's environment and not in the request, which looks like that
  // of an ordinary terminal.
  f.run(f.item(*card, "terminalAdmin"));
  EXPECT_EQ(f.core->env["IS_TERMINAL_ADMIN"], "Y");
  ASSERT_EQ(f.connector->calls.size(), 1u);
  EXPECT_TRUE(f.connector->calls[0].request.isTerminal);
  // Cleared so that the check below can tell whether the plain terminal sets the flag itself.
  f.core->env.clear();
  f.run(f.item(*card, "terminal"));
  EXPECT_EQ(f.core->env.count("IS_TERMINAL_ADMIN"), 0u);
}

TEST(PeerCardLook, NamesTagsNotesAndTheTrailingControl) {
  Peer p = peer("1234567");
  // Digits are grouped in threes from the right, so the first group may be shorter.
  EXPECT_EQ(peerDisplayName(p), "1 234 567");
  p.alias = "Office";
  EXPECT_EQ(peerDisplayName(p), "Office");
  struct Line {
    const char *user, *host;
    bool hide;
    const char* expected;
  };
  // The "@" appears only between two names that are both shown; hiding drops the user name even
  // when it is known.
  const Line lines[] = {{"bob", "pc", false, "bob@pc"}, {"", "pc", false, "pc"}, {"bob", "", false, "bob"}, {"bob", "pc", true, "pc"}};
  for (auto l : lines) {
    Peer q = peer("1");
    q.username = l.user;
    q.hostname = l.host;
    EXPECT_EQ(peerNameLine(q, l.hide), l.expected);
  }

  CardFixture f;
  Peer tagged = peer("5");
  // The tags run from t0 to t29, so finding the last one shows that the tooltip is not cut short.
  for (int i = 0; i < 30; ++i) tagged.tags.push_back("t" + std::to_string(i));
  tagged.note = "the note";
  auto recent = f.card(tagged, PeerTabIndex::recent);
  auto* dots = recent->findChild<QWidget*>("peerCardTags");
  ASSERT_NE(dots, nullptr);
  EXPECT_NE(recent->toolTip().toStdString().find("t29"), std::string::npos);  // every tag in the tooltip
  EXPECT_EQ(recent->findChild<QLabel*>("peerCardNote"), nullptr);            // no note outside the books
  // The same peer on a group card does show its note, so the difference comes from the tab.
  auto group = f.card(tagged, PeerTabIndex::group);
  ASSERT_NE(group->findChild<QLabel*>("peerCardNote"), nullptr);
  EXPECT_EQ(peerTagsTooltip(f.shell.ctx, peer("6")), "");

  // Multi-selection: a check box in place of the "more" button, and a double click does not connect.
  EXPECT_NE(recent->findChild<QWidget*>("peerCardMore"), nullptr);
  f.tabs.setCurrentTabCachedPeers({tagged});
  // The card built earlier has to change in place; it is not made again for the new mode.
  f.tabs.setMultiSelectionMode(true);
  EXPECT_NE(recent->findChild<QCheckBox*>("peerCardCheck"), nullptr);
  QTest::mouseDClick(recent.get(), Qt::LeftButton);
  // Without the flush, a connect put off to a later turn would go unnoticed by the check below.
  f.shell.clock.flush();
  EXPECT_TRUE(f.connector->calls.empty());
  f.tabs.setMultiSelectionMode(false);
  QTest::mouseDClick(recent.get(), Qt::LeftButton);
  f.shell.clock.flush();
  // Exactly one: the double click made during selection was dropped, not kept for later.
  EXPECT_EQ(f.connector->calls.size(), 1u);
}

TEST(PeerCardLook, HiddenUserNamesAreReadOncePerWindow) {
  CardFixture f;
  f.core->buildinOptions["hide-username-on-card"] = "Y";
  EXPECT_TRUE(hideUsernameOnCard(f.shell.ctx, *f.core));
  // With the option gone the answer stays the same, because the first one is kept for this shell
  // context.
  f.core->buildinOptions.clear();
  EXPECT_TRUE(hideUsernameOnCard(f.shell.ctx, *f.core));
}

TEST(PeerCardLook, AGridOfCardsInEachLook) {
  CardFixture f;
  // Declared before the grid, since `env` keeps only a pointer to it and the cards follow it while
  // they live.
  Reactive<models::PeerUiType> look{models::PeerUiType::grid};
  PeerCardEnv env = f.cardEnv();
  env.uiType = &look;
  std::vector<Peer> peers;
  const char* platforms[] = {"Windows", "Linux", "Mac OS", "Android", "Windows", "Linux"};
  for (int i = 0; i < 6; ++i) {
    Peer p = peer(std::to_string(123456789 + i * 1111), platforms[i]);
    p.online = i % 2 == 0;
    // Each odd case sits on its own peer: an alias, three tags, no user name. Online alternates,
    // starting with the first.
    if (i == 1) p.alias = "Reception";
    if (i == 2) p.tags = {"red", "blue", "green"};
    if (i == 3) p.username.clear();
    peers.push_back(p);
  }
  PeerCardGrid grid(env, peers, PeerTabIndex::recent, f.shell.window.get());
  // Wide enough for three cards of 220, which take 660 of the 720; two rows of 140 take 280 of the
  // 340.
  grid.resize(720, 340);
  grid.show();
  // Lets the pending layout run; before that the card sizes would not be settled.
  QCoreApplication::processEvents();
  EXPECT_EQ(grid.cards().size(), 6u);
  EXPECT_EQ(grid.cards()[0]->geometry().size(), QSize(220, 140));
#ifdef TARNWICK_SCREENSHOT_DIR
  // Only in builds that name a directory; the picture is saved for people to look at and nothing
  // is compared with it.
  QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
  grid.grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/peer_cards_grid.png");
#endif
  look.set(models::PeerUiType::tile);
  QCoreApplication::processEvents();
  // The card is fetched from the grid again after the switch, not through a pointer kept from the
  // first look. Its width stays 220 while the height drops from 140 to 42.
  EXPECT_EQ(grid.cards()[0]->geometry().size(), QSize(220, 42));
  EXPECT_NE(grid.cards()[0]->findChild<QWidget*>("peerCardTile"), nullptr);
#ifdef TARNWICK_SCREENSHOT_DIR
  grid.grab().save(QString(TARNWICK_SCREENSHOT_DIR) + "/peer_cards_tile.png");
#endif
}

}  // namespace
}  // namespace tarnwick::app
