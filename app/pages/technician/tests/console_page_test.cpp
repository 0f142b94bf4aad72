/*
 * Drives the real console page against the demo service: sign-in in one and two steps, inventory
 * reads, connecting, icons, texts and the row menu. Replies travel in real time, so the tests poll
 * with waitUntil, while the page's periodic work is set off by advancing the window host's clock.
 * The service records its requests, and many checks compare counts taken before and after an
 * action to prove what was sent. A test that needs a special reply installs it after signing in,
 * so that the sign-in itself reads the normal inventory.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/shell/refresh_wrapper.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/service/tarnwick_error.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "engine/plugins/multi_window.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::findByText;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::labelText;
using testing::waitUntil;

TEST(ConsolePageTest, TwoStepSignInRefusesFiveDigitsAndSendsAllThreeTogether) {
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  f.type("email", "two@demo.test");
  f.type("password", "second-password");
  tap(f.find("sign-in"));
  // The password alone is answered with a request for the code, which is a step and not a failure:
  // the page shows no error at this point.
  ASSERT_TRUE(waitUntil([&] { return page.codeStep() && f.settled(); }));
  EXPECT_FALSE(page.error());
  EXPECT_TRUE(findByText(&page, "Two-step verification"));
  EXPECT_EQ(labelText(&page, "code-email"), "two@demo.test");
  // The code field has the focus once the form is back: the code the user types goes there.
  EXPECT_EQ(page.window()->focusWidget(), f.edit("code"));

  // The first press has already sent a login, so the later checks count from here: five digits add
  // nothing, and the wrong code adds one.
  const std::size_t logins = f.requestsTo("/api/login");
  f.type("code", "12345");
  tap(f.find("verify"));
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  EXPECT_EQ(page.error(), std::string(tarnwick_text::kEnterCode));
  EXPECT_EQ(f.requestsTo("/api/login"), logins);  // refused before any request

  // A wrong code, typed into the focused field: the step stays and the error line says why.
  f.edit("code")->clear();
  // Real key presses to the focused widget, unlike type(), which sets the text directly; they show
  // that the field takes input again after a refusal.
  f.edit("code")->setFocus();
  ASSERT_EQ(page.window()->focusWidget(), f.edit("code"));
  QTest::keyClicks(page.window()->focusWidget(), "654321");
  ASSERT_EQ(f.edit("code")->text(), "654321");
  tap(f.find("verify"));
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  EXPECT_EQ(f.requestsTo("/api/login"), logins + 1);
  EXPECT_TRUE(page.codeStep());
  // The refused code is emptied by the page, so the next attempt starts from a blank field.
  EXPECT_EQ(f.edit("code")->text(), "");
  // The text is passed with its length, so the conversion does not depend on a terminating null.
  auto* shown = findByText(&page, QString::fromUtf8(tarnwick_text::kCodeNotVerified.data(), tarnwick_text::kCodeNotVerified.size()));
  ASSERT_TRUE(shown) << (page.error() ? *page.error() : "no error");
  EXPECT_TRUE(shown->isVisibleTo(page.window()));

  f.type("code", "123456");
  tap(f.find("verify"));
  ASSERT_TRUE(waitUntil([&] { return page.signedIn() && !page.devices().empty() && f.settled(); }));
  // The last login recorded is the successful one. It carries the password from the first step
  // along with the code, so the page has to keep the password until the code is accepted; after
  // that the field must be empty.
  auto body = nlohmann::json::parse(f.service.fixture().requestsTo("/api/login").back().body);
  EXPECT_EQ(body["email"], "two@demo.test");
  EXPECT_EQ(body["password"], "second-password");
  EXPECT_EQ(body["code"], "123456");
  EXPECT_EQ(body["remembered"], true);
  EXPECT_FALSE(page.codeStep());
  EXPECT_EQ(f.edit("password")->text(), "");
  EXPECT_EQ(f.window.core.localOptions["tarnwick-last-username"], "two@demo.test");
  EXPECT_TRUE(f.service.checker().failures().empty());
}

TEST(ConsolePageTest, AWrongPasswordGivesTheKeysBackToThePasswordField) {
  ConsoleFixture f;
  auto& page = f.open();
  // The application's focus widget exists only in a shown, active window, and the keys below are
  // sent to whatever holds the focus.
  engine::testing::showWindow(f.window.host.rootWidget());
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  f.edit("email")->setFocus();
  engine::testing::typeText(QApplication::focusWidget(), "admin@demo.test");
  engine::testing::pressKey(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), f.edit("password"));
  engine::testing::typeText(QApplication::focusWidget(), "wrong");
  engine::testing::pressKey(QApplication::focusWidget(), Qt::Key_Return);
  // Waits for the error too, since a page that has not yet begun the sign-in would also count as
  // settled.
  ASSERT_TRUE(waitUntil([&] { return page.error().has_value() && f.settled(); }));
  // Keys typed now land in the password, without a click.
  engine::testing::typeText(QApplication::focusWidget(), "-again");
  // Both parts in one text prove that the field kept its content and the cursor its place at the
  // end. Had the returning focus selected the text, typing would have left just \"-again\".
  EXPECT_EQ(f.edit("password")->text(), "wrong-again");
}

// Leaving the code step must not leave secrets behind: both the password that was already accepted
// and the half-typed code are gone, without a further request being needed.
TEST(ConsolePageTest, CancelInTheCodeStepEmptiesPasswordAndCode) {
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  f.type("email", "two@demo.test");
  f.type("password", "second-password");
  tap(f.find("sign-in"));
  ASSERT_TRUE(waitUntil([&] { return page.codeStep() && f.settled(); }));
  f.type("code", "99");
  tap(f.find("cancel-code"));
  EXPECT_FALSE(page.codeStep());
  EXPECT_EQ(f.edit("password")->text(), "");
  EXPECT_EQ(f.edit("code")->text(), "");
}

TEST(ConsolePageTest, ADoublePressRunsOnce) {
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  const std::size_t before = f.requestsTo("/api/devices");
  tap(f.find("refresh"));
  // Pressed again before the event loop has run, so the first read is still under way; the page
  // must drop this press, not queue it, which the count of exactly one more request shows.
  tap(f.find("refresh"));
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  EXPECT_EQ(f.requestsTo("/api/devices"), before + 1);
  EXPECT_FALSE(page.error());
}

TEST(ConsolePageTest, ASignOutDropsAnInventoryReadInFlight) {
  // Set on the service's side and read here, hence atomic. It is declared before the fixture so
  // that it is destroyed after the service whose handler refers to it.
  std::atomic<bool> slowAnswered{false};
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  f.service.fixture().on("GET", "/api/devices", [&f, &slowAnswered](const webservice::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    slowAnswered = true;
    return webservice::Reply::json(200, f.service.devices().dump());
  });
  const std::size_t before = f.requestsTo("/api/devices");
  page.refresh(true);
  // The sign-out must come while the read is out; pressing earlier could end the session before
  // the request was sent, and nothing would be tested.
  ASSERT_TRUE(waitUntil([&] { return f.requestsTo("/api/devices") > before; }));
  tap(f.find("sign-out"));
  ASSERT_TRUE(waitUntil([&] { return !page.signedIn() && f.settled(); }));
  // The slow reply arrives after the sign-out; taking it would fill the list at once.
  ASSERT_TRUE(waitUntil([&] { return slowAnswered.load(); }));
  // Here running out of time is the good outcome: the event loop turns for a second, in which a
  // wrongly accepted reply would have filled the list.
  EXPECT_FALSE(waitUntil([&] { return !page.devices().empty(); }, std::chrono::seconds(1)));
  EXPECT_TRUE(page.devices().empty());
  EXPECT_FALSE(page.signedIn());
  EXPECT_TRUE(findByText(&page, "Sign in to Tarnwick"));
}

TEST(ConsolePageTest, AnInventoryReadOfAnEndedSignInDoesNotLandInTheNextOne) {
  // Being signed in is not enough to accept a reply: it must belong to the sign-in that asked for
  // it. The same user signs in twice here, so a check of the user's name would not tell the two
  // apart.
  std::atomic<int> reads{0};
  std::atomic<bool> staleAnswered{false};
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  const std::size_t fleet = page.devices().size();
  ASSERT_GT(fleet, 1u);
  // The next read answers late with a list of one; the reads after it answer at once.
  nlohmann::ordered_json stale = f.service.devices();
  // A single computer makes the late list recognisable, as the real fleet was just checked to be
  // larger than one.
  stale["devices"] = nlohmann::ordered_json::array({stale["devices"][0]});
  f.service.fixture().on("GET", "/api/devices", [&f, &reads, &staleAnswered, stale](const webservice::RecordedRequest&) {
    // The counter is compared before it is raised: the first read sees 0 and goes on to the slow
    // answer, the second sees 1 and gets the full inventory at once.
    if (reads++ > 0) return webservice::Reply::json(200, f.service.devices().dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    staleAnswered = true;
    return webservice::Reply::json(200, stale.dump());
  });
  page.refresh(true);
  // Makes sure that the old session's read has taken the slow answer; otherwise the read of the
  // second sign-in could get it and the test would mix them up.
  ASSERT_TRUE(waitUntil([&] { return reads.load() == 1; }));
  tap(f.find("sign-out"));
  ASSERT_TRUE(waitUntil([&] { return !page.signedIn() && f.settled(); }));
  ASSERT_TRUE(f.signIn());  // the same user again, while the first read is still out
  ASSERT_TRUE(waitUntil([&] { return staleAnswered.load(); }));
  // Taking the late list would show it at once; a second is far more than that takes.
  EXPECT_FALSE(waitUntil([&] { return page.devices().size() == 1; }, std::chrono::seconds(1)));
  EXPECT_EQ(page.devices().size(), fleet);
}

// Credential storage that is locked until the test opens it.
class LockableCredentials final : public TarnwickCredentials {
 public:
  explicit LockableCredentials(std::shared_ptr<TarnwickCredentials> inner) : inner_(std::move(inner)) {}
  // Only reading is refused while locked, which is what restoring a saved sign-in needs; writing,
  // clearing and the lock around an action go straight to the real storage.
  std::expected<std::optional<std::string>, std::string> read() override {
    if (locked) return std::unexpected("the credential store is locked");
    return inner_->read();
  }
  std::expected<void, std::string> write(std::string_view text) override { return inner_->write(text); }
  std::expected<void, std::string> clear() override { return inner_->clear(); }
  QCoro::Task<std::expected<void, std::string>> withLock(std::function<QCoro::Task<>()> action) override {
    return inner_->withLock(std::move(action));
  }
  bool locked = true;

 private:
  std::shared_ptr<TarnwickCredentials> inner_;
};

TEST(ConsolePageTest, ALockedCredentialStoreIsRetriedOnTheTickUntilItOpens) {
  ConsoleFixture f;
  f.open();
  // This first page is there to leave a saved sign-in in the fixture's storage; the second one,
  // opened below on the same settings and key, has to restore it without a password.
  ASSERT_TRUE(f.signIn());
  f.close();

  auto lockable = std::make_shared<LockableCredentials>(f.credentials);
  TarnwickTechnicianPage::Options options;
  options.makeApi = [&f, lockable] {
    return std::make_shared<TarnwickApi>(TarnwickApiOptions{f.settings, lockable, f.key, &base::systemClock()});
  };
  auto& page = f.open(std::move(options));
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  EXPECT_EQ(page.error(), std::string(tarnwick_text::kAutomaticSignInUnavailable));
  EXPECT_FALSE(page.signedIn());
  // A locked store counts as a passing trouble: the API notes that the restore is to be tried
  // again, rather than treating the user as signed out for good.
  EXPECT_TRUE(page.api()->restoreRetry);

  f.window.host.clock().advance(kInventoryTick);  // still locked: tried again, still signed out
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.signedIn());

  lockable->locked = false;
  // Each poll moves the host's clock by one second, so the retry comes due after a few turns, and
  // the real replies get time to arrive in between.
  ASSERT_TRUE(waitUntil([&] {
    f.window.host.clock().advance(std::chrono::milliseconds(1000));
    return page.signedIn() && !page.devices().empty();
  }));
}

TEST(ConsolePageTest, A429WithRetryAfterHoldsBackgroundRefreshesButNotRefresh) {
  ConsoleFixture f;
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  f.service.fixture().reply("GET", "/api/devices",
                            std::move(webservice::Reply::json(429, R"({"error":"slow down"})").withHeader("Retry-After", "20")));
  const std::size_t before = f.requestsTo("/api/devices");
  f.window.host.clock().advance(kInventoryTick);
  ASSERT_TRUE(waitUntil([&] { return page.inventoryRetryAt() > 0; }));
  // The header's 20 seconds become 20,000 milliseconds on the host's clock. The sum can be
  // compared exactly because that clock has not been advanced since the tick that caused the read.
  EXPECT_EQ(page.inventoryRetryAt(), f.window.host.clock().now().count() + 20'000);
  EXPECT_EQ(page.error(), std::string(tarnwick_text::kTooManyAttempts));
  for (int i = 0; i < 3; ++i) {  // 15 seconds: no background read
    f.window.host.clock().advance(kInventoryTick);
    QCoreApplication::processEvents();
  }
  // The one extra request is the read that was refused: 15 of the 20 seconds have passed, so the
  // three ticks sent nothing.
  EXPECT_EQ(f.requestsTo("/api/devices"), before + 1);
  tap(f.find("refresh"));  // a foreground read does not wait
  ASSERT_TRUE(waitUntil([&] { return f.requestsTo("/api/devices") == before + 2 && f.settled(); }));
  EXPECT_NE(std::find(f.debug.begin(), f.debug.end(), "TW_INVENTORY event=delayed duration_ms=0 http_status=429"), f.debug.end());
}

TEST(ConsolePageTest, ConnectAsksForALaunchLinkAndOpensASessionWindow) {
  ConsoleFixture f;
  auto& recorder = f.window.host.recorder();
  // The recorder answers in place of the platform with window number 1, so no second window is
  // opened and the call can be inspected.
  recorder.answers["createWindow"] = [](const engine::EncodableValue&) { return engine::EncodableValue(int64_t(1)); };
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  // The first computer in the table that is online.
  const base::Json* online = nullptr;
  // Takes a computer that is online, has no host update waiting and is not paused, so that its
  // Connect button can be expected to be enabled.
  for (const auto* r : page.computerList()->ordered())
    if (page.presence().online(*r) && !hasHostUpdate(*r) && !jsonTrue(*r, "paused")) {
      online = r;
      break;
    }
  ASSERT_TRUE(online);
  const std::string id = jsonText(*online, "id");
  const std::string peer = jsonText(*online, "corvexaId");
  QWidget* row = findByKey(page.computerList(), QString::fromStdString("computer-" + id));
  ASSERT_TRUE(row);
  auto* connect = engine::testing::findByKeyAs<QPushButton>(row, "connect");
  ASSERT_TRUE(connect);
  ASSERT_TRUE(connect->isEnabled());
  tap(connect);
  ASSERT_TRUE(waitUntil([&] {
    // Work queued on the host's clock has to be run as well as the event loop, or the window might
    // not be asked for however long the test waits.
    f.window.host.clock().flush();
    for (const auto& call : recorder.calls)
      if (call.method == "createWindow") return true;
    return false;
  }));
  EXPECT_FALSE(page.error());
  EXPECT_EQ(f.requestsTo("/api/devices/" + id + "/connect"), 1u);
  // The new window starts with the peer's session.
  std::string start;
  // Keeps the text argument of the last createWindow call. If there is none of that type, the text
  // stays empty and the parsing below throws, which fails the test.
  for (const auto& call : recorder.calls)
    if (call.method == "createWindow")
      if (const auto* m = call.arguments.getIf<engine::EncodableMap>())
        if (const auto* s = m->at(engine::EncodableValue("arguments")).getIf<std::string>()) start = *s;
  auto startObject = nlohmann::json::parse(start);
  EXPECT_EQ(startObject["type"], 1);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix;
  // the key after it differs from run to run and is left open.
  EXPECT_EQ(startObject["id"].get<std::string>().rfind(peer + "/r@127.0.0.1:21216?key=", 0), 0u) << start;
  EXPECT_EQ(startObject["password"].get<std::string>().rfind("twct_", 0), 0u);
  // The names were handed to the core under the managed peer string.
  EXPECT_EQ(f.window.core.peerOptions[peer + "/r@127.0.0.1:21216|tarnwick-name"], jsonText(*online, "siteName"));
}

TEST(ConsolePageTest, ThisComputerIsLabelledAndHasNoConnect) {
  ConsoleFixture f;
  auto& page = f.open();
  auto devices = f.service.devices()["devices"];
  // Set before signing in, because the fixture copies this object at the moment the page asks for
  // the identity.
  f.localIdentity["deviceId"] = devices[0]["id"];
  ASSERT_TRUE(f.signIn());
  // The identity comes from another thread at least 50 ms after it is asked for, so the sign-in
  // may finish first and the rows may be drawn without it.
  ASSERT_TRUE(waitUntil([&] { return page.localIdentity().contains("deviceId"); }));
  QCoreApplication::processEvents();
  QWidget* row = findByKey(page.computerList(), QString::fromStdString("computer-" + devices[0]["id"].get<std::string>()));
  ASSERT_TRUE(row);
  EXPECT_TRUE(findByKey(row, "this-computer"));
  EXPECT_FALSE(findByKey(row, "connect"));
  EXPECT_EQ(f.window.core.localOptions["tarnwick-local-name"], devices[0]["siteName"].get<std::string>());
  EXPECT_FALSE(page.connectionAction(devices[0]));
}

// The sign-in choices, the header's buttons, the filter row, the sort headings and the rows'
// menu buttons draw shipped icons beside their texts, never a symbol character.
TEST(ConsolePageTest, SignInHeaderFiltersHeadingsAndRowsDrawIcons) {
  ConsoleFixture f;
  // Put in place before the page opens, so that it starts with a remembered name and has the
  // button that clears it.
  f.window.core.localOptions["tarnwick-last-username"] = "admin@demo.test";
  auto& page = f.open();
  // isVisible() holds only when every parent is shown too, so the root must be shown before the
  // visibility checks.
  f.window.host.rootWidget()->show();
  ASSERT_TRUE(waitUntil([&] { return f.settled(); }));
  // The one-time email choice shows; the Harrowby one only when the service offers it.
  QWidget* mail = findByKey(&page, "email-choice");
  ASSERT_TRUE(mail && mail->isVisible());
  for (const char* choice : {"harrowby-sign-in", "email-choice"})
    EXPECT_TRUE(testing::showsPicture(findByKey(&page, choice)->findChild<QLabel*>("icon"))) << choice;
  EXPECT_TRUE(testing::drawsIcon(engine::testing::findByKeyAs<QToolButton>(&page, "clear-username")));

  ASSERT_TRUE(f.signIn());
  for (const char* key : {"sign-out", "console-settings", "refresh", "group-filter"}) {
    auto* button = engine::testing::findByKeyAs<QAbstractButton>(&page, key);
    ASSERT_TRUE(button && button->isVisible()) << key;
    EXPECT_TRUE(testing::drawsIcon(button)) << key;
  }
  // The group filter reads its counts and shows its arrow to the right of them.
  auto* groups = engine::testing::findByKeyAs<QToolButton>(&page, "group-filter");
  // Only the beginning is compared, as the counts depend on the demo data.
  EXPECT_TRUE(groups->text().startsWith("Groups (")) << groups->text().toStdString();
  EXPECT_EQ(groups->layoutDirection(), Qt::RightToLeft);

  // Typing into the search field brings its clear button, which shows its cross.
  auto* search = f.edit("search");
  search->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), "front");
  auto* clear = engine::testing::findByKeyAs<QToolButton>(&page, "clear-search");
  ASSERT_TRUE(waitUntil([&] { return clear->isVisible(); }));
  EXPECT_TRUE(testing::drawsIcon(clear));
  tap(clear);
  ASSERT_TRUE(waitUntil([&] { return search->text().isEmpty(); }));

  // Each heading shows the neutral sort icon, the active one its direction; clicking flips it.
  auto* name = engine::testing::findByKeyAs<QToolButton>(page.computerList(), "sort-siteName");
  auto* status = engine::testing::findByKeyAs<QToolButton>(page.computerList(), "sort-status");
  ASSERT_TRUE(name && status);
  EXPECT_EQ(name->text(), "Name");
  EXPECT_TRUE(testing::drawsIcon(name));
  // The heading's text stays \"Name\" throughout, so the sort direction has to be told from the
  // drawn pixels. Three states are compared: neutral, ascending after one click, descending after
  // the second.
  const QImage neutral = name->grab().toImage();
  tap(name);
  QCoreApplication::processEvents();
  EXPECT_EQ(name->text(), "Name");
  EXPECT_TRUE(testing::drawsIcon(name));
  const QImage ascending = name->grab().toImage();
  EXPECT_NE(ascending, neutral);
  tap(name);
  QCoreApplication::processEvents();
  EXPECT_NE(name->grab().toImage(), ascending) << "descending shows the other arrow";
  EXPECT_TRUE(testing::drawsIcon(status));

  // Every row has a button of this key; any one in sight will do, and the loop ends up with the
  // last.
  QToolButton* more = nullptr;
  for (auto* b : page.computerList()->findChildren<QToolButton*>("more-options"))
    if (b->isVisible()) more = b;
  ASSERT_TRUE(more);
  EXPECT_TRUE(testing::drawsIcon(more));
}

// The console holds English texts as written, whatever the core's table knows of the same
// words: another language chosen while signed in rebuilds the window and leaves them alone.
TEST(ConsolePageTest, AChangeOfLanguageLeavesTheConsolesEnglishAsWritten) {
  testing::ConsoleFixture f;
  RefreshWrapper wrapper(*f.window.instance->shell(), f.window.host.rootWidget());
  auto& page = f.open();
  ASSERT_TRUE(f.signIn());
  // Added only after the sign-in, so the words enter the table while the console is already on
  // screen and the rebuild is the moment at which they could wrongly be taken up.
  f.window.core.translations["Add Computer"] = "Ajouter un ordinateur";
  f.window.core.translations["Status"] = "\u00c9tat";
  f.window.core.translations["Logged in as: %1"] = "Connect\u00e9 : %1";
  wrapper.rebuild();
  auto* add = engine::testing::findByKeyAs<QPushButton>(&page, "add-computer");
  auto* status = engine::testing::findByKeyAs<QToolButton>(page.computerList(), "sort-status");
  auto* who = engine::testing::findByKeyAs<QLabel>(&page, "logged-in-as");
  ASSERT_TRUE(add && status && who);
  EXPECT_EQ(add->text(), "Add Computer");
  EXPECT_EQ(status->text(), "Status");
  EXPECT_TRUE(who->toolTip().startsWith("Logged in as: ")) << who->toolTip().toStdString();
}

// A widget shown somewhere under `root` with this key.
QWidget* shownUnder(QWidget* root, const QString& key) {
  // Hidden widgets of the same key are passed over, and null is returned when none is shown, so a
  // wait can call this again and again until a dialog appears.
  for (auto* w : root->findChildren<QWidget*>(key))
    if (w->isVisible()) return w;
  return nullptr;
}

// Runs once for each menu entry with a fresh fixture. The open menu must survive the refreshes
// that rewrite its row, and an entry chosen afterwards must still work on that computer.
TEST(ConsolePageTest, TheRowMenuStaysOpenThroughRefreshesAndALateChoiceOpensItsDialog) {
  struct Case {
    const char* kind;    // the menu entry chosen
    const char* dialog;  // the key of a widget of what it opens
    // Tells whether a computer suits the entry. Waking needs an offline Windows machine that is
    // not paused, while any computer can be renamed.
    bool (*fits)(const base::Json&, TarnwickStatus);
  };
  const Case cases[] = {
      {"wake", "tarnwick-wake",
       [](const base::Json& r, TarnwickStatus s) {
         return s == TarnwickStatus::offline && jsonText(r, "platform") == "windows" && !jsonTrue(r, "paused");
       }},
      {"rename", "rename-name", [](const base::Json&, TarnwickStatus) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ConsoleFixture f;
    // Dialogs open under this root, which is also where shownUnder() looks for them.
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    auto& page = f.open();
    engine::testing::showWindow(f.window.host.rootWidget());
    ASSERT_TRUE(f.signIn());
    const base::Json* target = nullptr;
    // The list makes widgets only for rows in view, so a record without a widget is skipped: its
    // menu button could not be pressed.
    for (const auto* r : page.computerList()->ordered())
      if (findByKey(page.computerList(), QString::fromStdString("computer-" + jsonText(*r, "id"))) &&
          !page.isThisComputer(*r) && c.fits(*r, page.presence().status(*r))) {
        target = r;
        break;
      }
    ASSERT_TRUE(target);
    const std::string id = jsonText(*target, "id");
    QWidget* row = findByKey(page.computerList(), QString::fromStdString("computer-" + id));
    auto* more = engine::testing::findByKeyAs<QToolButton>(row, "more-options");
    ASSERT_TRUE(more);
    tap(more);
    // The tap returns while the menu is still open, so it can be fetched as the active popup and
    // kept for comparison.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->objectName(), "row-menu");

    // While the menu is open the computer is renamed elsewhere; the 5-second refresh brings
    // the new name into the row, and status ticks come and go.
    auto inventory = f.service.devices();
    for (auto& d : inventory["devices"])
      if (d["id"] == id) d["siteName"] = "Renamed Desk";
    f.service.fixture().reply("GET", "/api/devices", webservice::Reply::json(200, inventory.dump()));
    auto nameShown = [&] {
      QWidget* r = findByKey(page.computerList(), QString::fromStdString("computer-" + id));
      auto* name = r ? engine::testing::findByKeyAs<QLabel>(r, "name") : nullptr;
      return name && name->text() == "Renamed Desk";
    };
    ASSERT_TRUE(waitUntil([&] {
      // One status tick for each poll: the clock has to pass several of them before the inventory
      // is read again, and the reply then needs real time to arrive.
      f.window.host.clock().advance(kStatusTick);
      return nameShown();
    }));
    for (int second = 0; second < 3; ++second) {
      f.window.host.clock().advance(kStatusTick);
      QCoreApplication::processEvents();
    }
    // processEvents() may leave objects given to deleteLater() alive. Forcing their deletion here
    // means that a menu or button the refresh had thrown away is really gone before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_TRUE(menu->isVisible());
    // The row kept its button (the menu's anchor, which holds the keyboard focus again
    // once the menu closes).
    row = findByKey(page.computerList(), QString::fromStdString("computer-" + id));
    ASSERT_TRUE(row);
    // Compares the pointer itself: a new button with the same key would look alike, but the menu
    // would have lost its anchor.
    EXPECT_EQ(engine::testing::findByKeyAs<QToolButton>(row, "more-options"), more);
    EXPECT_TRUE(more->isVisible());

    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
      if (a->objectName() == QString("menu-") + c.kind) entry = a;
    ASSERT_TRUE(entry);
    // The entry is chosen with the mouse at its centre, moved there first so that the menu makes
    // it the current one, as it would for a user.
    const QPoint at = menu->actionGeometry(entry).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(waitUntil([&] { return shownUnder(f.window.host.rootWidget(), c.dialog) != nullptr; }))
        << "the " << c.kind << " dialog did not open";
    // The action works on the computer as the latest inventory has it.
    if (auto* field = qobject_cast<QLineEdit*>(shownUnder(f.window.host.rootWidget(), "rename-name"))) {
      // Reached only in the rename case; the wake dialog has no such field, so the cast gives
      // null. The new name proves that the action did not use the record from when the menu was
      // opened.
      EXPECT_EQ(field->text(), "Renamed Desk");
    }
  }
}

}  // namespace
}  // namespace tarnwick::app
