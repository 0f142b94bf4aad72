/*
 * Drives the device actions of a technician page against a scripted web service and compares the
 * requests sent, the dialogs shown and the state the page ends in. Apart from the link check, a
 * test builds its own fixture, signs in, copies a device record and passes it to an action or to
 * the callbacks made for that record. The fixture replaces the polling waits, the browser and,
 * where a test supplies them, the dialogs, so long polls end without real time passing. An action
 * that ends by itself is awaited; one that needs a tap or a look midway is started and then
 * watched with waitUntil.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QLineEdit>

#include "app/shell/ffi.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_device_actions.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using webservice::RecordedRequest;
using webservice::Reply;

// Polls of the device actions wait for nothing here; the waits are only counted.
struct CountedWaits {
  // One entry per wait asked for, in call order. Tests clear it before an operation so that its
  // size counts the waits of that operation alone.
  std::vector<std::chrono::milliseconds> waits;
  // The returned function keeps this object's address, so the object has to stay where it is while
  // the function can still be called.
  std::function<QCoro::Task<bool>(std::chrono::milliseconds)> fn() {
    return [this](std::chrono::milliseconds d) { return record(d); };
  }
  // Finishes without suspending and answers true, so a poll loop goes straight on to its next
  // pass.
  QCoro::Task<bool> record(std::chrono::milliseconds d) {
    waits.push_back(d);
    co_return true;
  }
};

// Runs the event loop until the task is done and hands back its result, also for a task of void.
// Use it just for work that ends by itself: a task waiting for a dialog that the test must tap
// afterwards would never come back.
template <class T>
T finish(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

struct ActionsFixture {
  explicit ActionsFixture(TarnwickConsoleDialogs dialogs = {}) {
    // The navigator root is the same widget that key() searches, and it is set before the page
    // opens.
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    TarnwickTechnicianPage::Options options;
    options.wait = waits.fn();
    options.openBrowser = [this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return true;
    };
    // A test sets just the dialog functions it needs; the other members keep their defaults.
    options.seams.dialogs = std::move(dialogs);
    f.open(std::move(options));
  }
  bool signIn(const QString& email = "admin@demo.test", const QString& password = "right-password") {
    return f.signIn(email, password);
  }
  // Returns a copy, so a record taken before an action keeps its old values after the page
  // refreshes. An index past the end throws. Sign in first, since the tests read the list after
  // that.
  base::Json device(std::size_t i = 0) { return f.page->devices().at(i); }
  std::vector<std::string> dialogTags() { return f.window.instance->shell()->globalFFI().dialogManager().openTags(); }
  QWidget* key(const char* name) { return findByKey(f.window.host.rootWidget(), name); }

  ConsoleFixture f;
  CountedWaits waits;
  std::vector<std::string> opened;
};

// A refusal is silent: no dialog, no request and no error text. Both share kinds feed one counter.
// The delete kind has no counter of its own, so the empty tag list and the revoke count cover it,
// and an unknown kind has to behave like a refused one.
TEST(DeviceActionsTest, RefusedGatesOpenNothingAndSayNothing) {
  int groupsDialogs = 0, shares = 0, updates = 0;
  TarnwickConsoleDialogs dialogs;
  // The last two arguments stay auto because the double ignores them, so their types need not be
  // named.
  dialogs.tarnwickDeviceGroups = [&](std::string, std::vector<base::Json>, auto, auto) -> QCoro::Task<void> {
    ++groupsDialogs;
    co_return;
  };
  dialogs.tarnwickShareDialog = [&](std::shared_ptr<TarnwickApi>, std::string, bool) -> QCoro::Task<void> {
    ++shares;
    co_return;
  };
  dialogs.tarnwickHostUpdate = [&](std::shared_ptr<TarnwickApi>, base::Json) -> QCoro::Task<bool> {
    ++updates;
    co_return true;
  };
  ActionsFixture a(std::move(dialogs));
  ASSERT_TRUE(a.signIn("three@demo.test", "third-password"));  // a technician without those rights
  auto& page = *a.f.page;
  for (const char* kind : {"delete", "groups", "share-computer", "share-group", "update", "no-such-action"})
    finish(page.deviceAction(kind, a.device()));
  EXPECT_EQ(groupsDialogs + shares + updates, 0);
  EXPECT_TRUE(a.dialogTags().empty());
  EXPECT_FALSE(page.error());
  EXPECT_EQ(a.f.requestsTo("/api/devices/" + a.device()["id"].get<std::string>() + "/revoke"), 0u);
}

TEST(DeviceActionsTest, RenameKeepsTheDialogForBlanksAndSendsTheTrimmedName) {
  ActionsFixture a;
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(1);
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/rename";
  // The task is not awaited here, because it can end only after the dialog has been answered
  // below.
  page.deviceAction("rename", record);
  ASSERT_TRUE(waitUntil([&] { return a.key("rename-name") != nullptr; }));
  auto* field = qobject_cast<QLineEdit*>(a.key("rename-name"));
  EXPECT_EQ(field->text().toStdString(), record["siteName"].get<std::string>());
  EXPECT_EQ(field->maxLength(), 100);
  // Four spaces trim to an empty name, which must neither close the dialog nor send a request.
  field->setText("    ");
  tap(a.key("rename-save"));
  EXPECT_EQ(a.dialogTags().size(), 1u);  // still open
  EXPECT_EQ(a.f.requestsTo(path), 0u);
  field->setText("  Front Desk East  ");
  tap(a.key("rename-save"));
  // Both conditions are needed. The page may be idle before the request goes out, and the request
  // is counted before the refresh that follows it has ended.
  ASSERT_TRUE(waitUntil([&] { return !page.busy() && a.f.requestsTo(path) == 1; }));
  // Both sides are compared as parsed JSON, so spacing in the body does not matter; the two spaces
  // at each end of the typed name must be gone.
  EXPECT_EQ(nlohmann::json::parse(a.f.service.fixture().requestsTo(path).back().body), (nlohmann::json{{"name", "Front Desk East"}}));
  EXPECT_EQ(page.devices().at(1)["siteName"], "Front Desk East");  // the full refresh read it back
  EXPECT_FALSE(page.error());
}

TEST(DeviceActionsTest, DeleteRevokesOnlyAfterTheConfirmation) {
  ActionsFixture a;
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(2);
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/revoke";
  // Taken before the action, since the list itself shrinks once the device is revoked.
  const std::size_t before = page.devices().size();
  page.deviceAction("delete", record);
  ASSERT_TRUE(waitUntil([&] { return a.key("delete-confirm") != nullptr; }));
  tap(a.key("delete-confirm"));
  ASSERT_TRUE(waitUntil([&] { return !page.busy() && page.devices().size() == before - 1; }));
  // Compared as text: the request carries an empty JSON object, not an empty body.
  EXPECT_EQ(a.f.service.fixture().requestsTo(path).back().body, "{}");
}

TEST(DeviceActionsTest, AnIdIsOneEncodedSegmentAndABadOneReachesNoPath) {
  ActionsFixture a;
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  // An unset path means that no request may leave at all. An id made only of dots has its dots
  // encoded too, because a plain ".." segment would mean the parent path. In "../x" encoding the
  // slash is enough: "..%2Fx" is one ordinary segment.
  struct Case {
    base::Json id;
    std::optional<std::string> path;
  } cases[] = {{"..", "/api/devices/%2E%2E/modules"},
               {".", "/api/devices/%2E/modules"},
               {"a/b", "/api/devices/a%2Fb/modules"},
               {"../x", "/api/devices/..%2Fx/modules"},
               {"", std::nullopt},
               {42, std::nullopt},
               {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    base::Json record = a.device();
    record["id"] = c.id;
    // Clears the sign-in and earlier cases from the log, so the counts below belong to this call.
    a.f.service.fixture().clearRequests();
    auto reply = finish(page.modulesCallbacks(record).moduleList());
    // The call fails in each case, with or without a request, so the request log is what tells the
    // two groups apart.
    EXPECT_FALSE(reply) << c.id.dump();
    auto sent = a.f.service.fixture().requests();
    if (c.path) {
      ASSERT_EQ(sent.size(), 1u) << c.id.dump();
      EXPECT_EQ(sent[0].path, *c.path);
    } else {
      EXPECT_TRUE(sent.empty()) << c.id.dump();
    }
  }
}

TEST(DeviceActionsTest, RemoteFoldersFollowTheRequestAndGiveUpAfterFortyPendingAnswers) {
  ActionsFixture a;
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(1);
  auto callbacks = page.modulesCallbacks(record);
  auto found = finish(callbacks.remoteFolders("C:\\Users"));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE((*found)["folders"].is_array());
  EXPECT_EQ(a.waits.waits.size(), 2u);  // one pending answer, then the listing

  const std::string base = "/api/devices/" + record["id"].get<std::string>() + "/modules/dunmere/folders";
  // A request id of any other form than the service's own reaches no path.
  for (const char* reply : {R"({"requestId":"../../me"})", R"({"requestId":"0f8fad5b-d9cb-469f-a165-70867728950e/.."})",
                            R"({"requestId":42})", R"({})"}) {
    a.f.service.fixture().reply("POST", base, Reply::json(200, reply));
    a.f.service.fixture().clearRequests();
    a.waits.waits.clear();
    auto refused = finish(callbacks.remoteFolders("C:\\"));
    ASSERT_FALSE(refused) << reply;
    EXPECT_EQ(refused.error().message, "The Host request could not be confirmed. Refresh status before retrying.");
    // The id is refused before the first wait, so the POST is the only request in the log.
    EXPECT_TRUE(a.waits.waits.empty());
    EXPECT_EQ(a.f.service.fixture().requests().size(), 1u) << reply;
  }

  // Upper-case hex digits are accepted, and the id goes into the poll path with its case
  // unchanged.
  const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  a.f.service.fixture().reply("POST", base, Reply::json(200, R"({"requestId":")" + id + R"("})"));
  a.f.service.fixture().reply("GET", base + "/" + id, Reply::json(200, R"({"pending":true})"));
  a.waits.waits.clear();
  auto timedOut = finish(callbacks.remoteFolders("C:\\"));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message, "Folder request timed out");
  // The limit counts passes, not clock time: 40 waits and 40 GETs, one wait for each GET. The
  // first wait asks for one second.
  EXPECT_EQ(a.waits.waits.size(), 40u);
  EXPECT_EQ(a.waits.waits.front(), std::chrono::seconds(1));
  EXPECT_EQ(a.f.requestsTo(base + "/" + id), 40u);
}

TEST(DeviceActionsTest, DdnsAuthorizationLinks) {
  // A link passes when the scheme is https, the host equals this name regardless of case and the
  // path matches exactly; a query may follow. A longer name that merely begins with the host
  // fails, a trailing slash makes another path, and in the "@" case the expected name is just user
  // info before the real host evil.example.
  const std::string host = "dashboard.ddns.tarnwick.example";
  struct Case {
    const char* link;
    bool valid;
  } cases[] = {{"https://dashboard.ddns.tarnwick.example/account/tarnwick/authorize?x=1", true},
               {"https://DASHBOARD.ddns.tarnwick.example/account/tarnwick/authorize", true},
               {"http://dashboard.ddns.tarnwick.example/account/tarnwick/authorize", false},
               {"https://evil.example/account/tarnwick/authorize", false},
               {"https://dashboard.ddns.tarnwick.example.evil.example/account/tarnwick/authorize", false},
               {"https://dashboard.ddns.tarnwick.example@evil.example/account/tarnwick/authorize", false},
               {"https://dashboard.ddns.tarnwick.example/account/tarnwick/authorize/", false},
               {"https://dashboard.ddns.tarnwick.example/account/other", false},
               {"42", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(ddnsAuthorizationLinkValid(c.link, host), c.valid) << c.link;
}

TEST(DeviceActionsTest, DdnsCheckOpensTheSignInOnceAndStopsAtABadLinkOrAfter120Passes) {
  ActionsFixture a;
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(1);
  auto callbacks = page.modulesCallbacks(record);
  base::Json body = base::Json::object();
  // This run uses the service fixture's own answers: the sign-in page is opened once and the check
  // then ends with a hostname.
  auto done = finish(callbacks.ddns("check", body));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->contains("hostname"));
  ASSERT_EQ(a.opened.size(), 1u);
  EXPECT_TRUE(a.opened[0].starts_with("https://dashboard.ddns.tarnwick.example/account/tarnwick/authorize"));

  const std::string base = "/api/devices/" + record["id"].get<std::string>() + "/modules/ddns";
  auto& fx = a.f.service.fixture();
  // The check now asks for authorization each time, so the links below decide the outcome: another
  // host, plain http, a path without its last segment, and a number instead of text.
  fx.reply("POST", base + "/check", Reply::json(200, R"({"needsAuthorization":true})"));
  for (const char* bad : {R"({"authorizeUrl":"https://evil.example/account/tarnwick/authorize"})",
                          R"({"authorizeUrl":"http://dashboard.ddns.tarnwick.example/account/tarnwick/authorize"})",
                          R"({"authorizeUrl":"https://dashboard.ddns.tarnwick.example/account/tarnwick"})", R"({"authorizeUrl":7})"}) {
    fx.reply("POST", base + "/authorize", Reply::json(200, bad));
    fx.clearRequests();
    auto refused = finish(callbacks.ddns("check", body));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid DDNS authorization") << bad;
    EXPECT_EQ(a.f.requestsTo(base + "/check"), 1u);  // at once
  }
  // The list was not cleared since the first run, so the one entry is still that run's link.
  EXPECT_EQ(a.opened.size(), 1u);  // nothing more was opened

  fx.reply("POST", base + "/check", Reply::json(200, R"({"pending":true})"));
  fx.clearRequests();
  a.waits.waits.clear();
  auto timedOut = finish(callbacks.ddns("check", body));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message, "DDNS setup timed out");
  // A check that stays pending is asked 120 times before the operation gives up.
  EXPECT_EQ(a.f.requestsTo(base + "/check"), 120u);
  EXPECT_EQ(a.waits.waits.back(), std::chrono::seconds(3));

  auto other = finish(callbacks.ddns("disable", body));  // any other operation: one POST
  ASSERT_TRUE(other);
  EXPECT_EQ(a.f.requestsTo(base + "/disable"), 1u);
}

TEST(DeviceActionsTest, AGroupsReplyWithoutAListFailsWithTheGenericText) {
  int opened = 0;
  TarnwickConsoleDialogs dialogs;
  dialogs.tarnwickDeviceGroups = [&](std::string, std::vector<base::Json>, auto, auto) -> QCoro::Task<void> {
    ++opened;
    co_return;
  };
  ActionsFixture a(std::move(dialogs));
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(1);
  // Can be awaited because the dialog double returns at once instead of waiting for a user.
  finish(page.deviceAction("groups", record));
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(page.error());
  // Here "groups" is an object instead of an array. The dialog must not open, so the counter stays
  // at 1, and the page shows its general failure text.
  a.f.service.fixture().reply("GET", "/api/devices/" + record["id"].get<std::string>() + "/groups", Reply::json(200, R"({"groups":{}})"));
  finish(page.deviceAction("groups", record));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(page.error(), std::string(console_text::kRequestFailed));
}

TEST(DeviceActionsTest, AnApprovedHostUpdateIsMarkedQueuedUntilTheNextRead) {
  TarnwickConsoleDialogs dialogs;
  dialogs.tarnwickHostUpdate = [](std::shared_ptr<TarnwickApi>, base::Json) -> QCoro::Task<bool> { co_return true; };
  ActionsFixture a(std::move(dialogs));
  ASSERT_TRUE(a.signIn());
  auto& page = *a.f.page;
  const base::Json record = a.device(0);
  // The record offers a connection action before the update; the check further down shows that the
  // queued mark withdraws it.
  ASSERT_TRUE(page.connectionAction(record));
  // Hold the background refresh so that the queued mark can be seen.
  a.f.service.fixture().on("GET", "/api/devices", [&a](const RecordedRequest&) {
    return Reply::json(200, a.f.service.devices().dump()).withDelay(std::chrono::milliseconds(300));
  });
  // Counted after the sign-in has read the list, so a higher number means a new read.
  const std::size_t reads = a.f.requestsTo("/api/devices");
  // Not awaited, since the mark has to be seen while the refresh is still held back.
  page.deviceAction("update", record);
  ASSERT_TRUE(waitUntil([&] { return page.devices().at(0).contains("hostUpdate"); }));
  EXPECT_EQ(page.devices().at(0)["hostUpdate"], (base::Json{{"phase", "queued"}}));
  EXPECT_FALSE(page.connectionAction(page.devices().at(0)));
  // The count rises when the request arrives, 300 ms before its answer, so the test also waits for
  // the mark to go. The list the service returns replaces the marked one.
  ASSERT_TRUE(waitUntil([&] { return a.f.requestsTo("/api/devices") > reads && !page.devices().at(0).contains("hostUpdate"); }));
}

}  // namespace
}  // namespace tarnwick::app
