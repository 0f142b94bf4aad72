// The viewer's and the Host's update flows: the real update program and agent beside the
// tests (no service answers them here, so every run fails), scripted helper replies for the
// phases the flow acts on, the restart from a temporary copy of the update program and the
// removal of that copy at the next start; and the approval dialog of a remote Host against
// the demo service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QCoroTask>
#include <QLabel>
#include <QPushButton>

#include "app/pages/admin/tarnwick_host_update.h"
#include "app/pages/technician/tarnwick_updates.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::ConsoleTempFolder;
using testing::waitUntil;
using webservice::Reply;

// The flow's questions, answered as the test says; every dialog is recorded.
struct Script {
  // Runs held open end when the script goes, so the flows waiting on them end too.
  ~Script() {
    for (auto& h : hold) h.complete();
  }
  // Tests replace this list between checks. Clearing `runs` as well makes the next run start again
  // at the first reply.
  std::vector<std::string> replies;  // one helper output per run; the last repeats
  std::vector<std::vector<std::string>> runs;
  // `asked` holds "title | message" for each question; `progress` holds titles alone.
  std::vector<std::string> asked, progress;
  std::map<std::string, bool> answers;  // by title; default yes
  std::vector<std::chrono::milliseconds> waits;
  std::vector<long long> restarts;
  std::vector<int> exits;
  // Goes with every scripted reply, so a test can pair good output with a failing exit.
  int exitCode = 0;
  bool neverEnds = false;

  // The functions capture this Script and read its fields when they are called, so a test may
  // change replies or answers after building the flow. The Script has to outlive the flow, which
  // is why tests declare it first.
  TarnwickUpdates::Options options() {
    TarnwickUpdates::Options o;
    o.helperPath = "/opt/viewer/tarnwick-update";
    o.run = [this](std::vector<std::string> args, std::chrono::milliseconds) -> QCoro::Task<std::optional<TarnwickHelperRun>> {
      // Recorded before anything is awaited, so a run that is held open is counted too.
      runs.push_back(args);
      if (neverEnds) {
        Completer<Unit> never;
        Future<Unit> f = never.future();
        // The stored copy completes the same future that this run waits on. Without it nothing
        // could ever end the run.
        hold.push_back(never);
        co_await f;
        co_return std::nullopt;
      }
      // This run is already in `runs`, so the first gives index 0. With three replies the fifth
      // run gives min(5, 3) - 1 = 2, the last one. An empty list needs its own branch, because 0 -
      // 1 would wrap to a huge unsigned index.
      const std::string out = replies.empty() ? "" : replies[std::min(runs.size(), replies.size()) - 1];
      co_return TarnwickHelperRun{exitCode, out};
    };
    // Returns without waiting, so a flow that polls 1,500 times finishes without any real delay.
    o.wait = [this](std::chrono::milliseconds d) -> QCoro::Task<bool> {
      waits.push_back(d);
      co_return true;
    };
    o.confirm = [this](std::string title, std::string message, std::string) -> QCoro::Task<bool> {
      asked.push_back(title + " | " + message);
      // A title without an entry counts as yes; a test lists only the questions it wants to refuse
      // or spell out.
      auto it = answers.find(title);
      co_return it == answers.end() ? true : it->second;
    };
    // The flow gets a function back for the step it opened. Here it does nothing, as no dialog
    // exists.
    o.progress = [this](std::string title, std::string) {
      progress.push_back(title);
      return std::function<void()>([] {});
    };
    // The empty braces are a successful std::expected<void>, so the flow goes on as if the restart
    // had been started.
    o.restart = [this](const std::string&, long long build) -> std::expected<void, std::string> {
      restarts.push_back(build);
      return {};
    };
    // Only notes the code. Really exiting would end the test program.
    o.exitProcess = [this](int code) { exits.push_back(code); };
    o.tempRoot = temp.path().string();
    return o;
  }
  // Cuts each entry at the first " | ", so a title must not contain that separator itself.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& a : asked) out.push_back(a.substr(0, a.find(" | ")));
    return out;
  }
  std::vector<Completer<Unit>> hold;
  ConsoleTempFolder temp;
};

struct UpdatesFixture {
  UpdatesFixture() {
    // The environment belongs to the whole process and is inherited by programs it starts. Each
    // fixture points both variables at its own temporary folder, so one test's state does not
    // reach the next.
    qputenv("TARNWICK_SYSTEM_ROOT", QByteArray::fromStdString((folder.path() / "system").string()));
    qputenv("TARNWICK_RUNTIME_DIR", QByteArray::fromStdString((folder.path() / "run").string()));
    std::filesystem::create_directories(folder.path() / "run");
  }
  ShellContext& shell() { return *window.instance->shell(); }
  bool gone = false;
  // Reads `gone` at each call rather than once, so a test can close the page at any point. It
  // refers to the fixture, which has to live as long as the check.
  std::function<bool()> pageGone() {
    return [this] { return gone; };
  }
  ConsoleTempFolder folder;
  testing::TestWindow window;
};

const char* kFailed = "Update could not finish";

TEST(UpdateFlowsTest, TheRealProgramsFailWithoutTheirServices) {
  for (const char* kind : {"technician", "host"}) {
    UpdatesFixture u;
    Script s;
    TarnwickUpdates::Options options = s.options();
    // With no run function and no path the flow falls back to starting the real program beside the
    // tests. The other scripted functions stay, so its questions are still recorded.
    options.run = {};
    options.helperPath = {};
    TarnwickUpdates updates(u.shell(), kind, options);
    EXPECT_EQ(updates.helper(), QCoreApplication::applicationDirPath().toStdString() +
                                    (std::string(kind) == "host" ? "/fathomline-agent" : "/tarnwick-update"));
    // The arguments after the page test are background and startup. The same failure is silent at
    // start-up and reported by the manual check below.
    QCoro::waitFor(updates.check(u.pageGone(), false, true));  // quiet: nothing shown
    EXPECT_TRUE(s.asked.empty()) << kind;
    QCoro::waitFor(updates.check(u.pageGone()));
    EXPECT_EQ(s.titles(), std::vector<std::string>{kFailed}) << kind;
    EXPECT_FALSE(updates.busy());
  }
}

TEST(UpdateFlowsTest, ViewerQuestionsDeferralAndTheStartupRestart) {
  UpdatesFixture u;
  Script s;
  s.replies = {R"({"phase":"available","version":"2.6.0","build":260})"};
  // Refusing the download is what sets deferred().
  s.answers["Tarnwick update available"] = false;
  TarnwickUpdates updates(u.shell(), "technician", s.options());
  QCoro::waitFor(updates.check(u.pageGone()));
  EXPECT_EQ(s.asked, std::vector<std::string>{"Tarnwick update available | Version 2.6.0 is ready to download. Cancel to be "
                                              "reminded next time Viewer starts."});
  EXPECT_TRUE(updates.deferred());
  EXPECT_EQ(s.progress, std::vector<std::string>{"Checking for updates…"});  // a manual check shows its step
  s.asked.clear();
  QCoro::waitFor(updates.check(u.pageGone(), true));  // background after a deferral: silent
  EXPECT_TRUE(s.asked.empty());
  // The deferral is still set here, yet the question comes back: it silences background checks,
  // not the one at start-up.
  QCoro::waitFor(updates.check(u.pageGone(), false, true));  // start-up asks again
  EXPECT_EQ(s.titles(), std::vector<std::string>{"Tarnwick update available"});

  // Download: "stage" is followed by "status" while it downloads; then the restart question.
  s.answers.clear();
  s.asked.clear();
  // Needed so that the replies line up again: check gets "available", stage "downloading", the
  // first status "downloading" and the second "ready".
  s.runs.clear();
  s.replies = {R"({"phase":"available","version":"2.6.0","build":260})", R"({"phase":"downloading"})",
               R"({"phase":"downloading"})", R"({"phase":"ready","version":"2.6.0","build":260})"};
  // The download question has no entry now and is answered yes; refusing this one defers again,
  // with no restart.
  s.answers["Update ready"] = false;
  QCoro::waitFor(updates.check(u.pageGone()));
  EXPECT_EQ(s.runs, (std::vector<std::vector<std::string>>{{"viewer-update", "check"},
                                                           {"viewer-update", "stage"},
                                                           {"viewer-update", "status"},
                                                           {"viewer-update", "status"}}));
  EXPECT_EQ(s.titles(), (std::vector<std::string>{"Tarnwick update available", "Update ready"}));
  EXPECT_TRUE(s.restarts.empty());
  EXPECT_TRUE(updates.deferred());

  // A start-up check that finds a staged release restarts without asking.
  s.asked.clear();
  s.replies = {R"({"phase":"ready","version":"2.6.0","build":260})"};
  s.runs.clear();
  QCoro::waitFor(updates.check(u.pageGone(), false, true));
  EXPECT_TRUE(s.asked.empty());
  // The build number from the reply is handed on unchanged, and the process then ends with code 0.
  EXPECT_EQ(s.restarts, std::vector<long long>{260});
  EXPECT_EQ(s.exits, std::vector<int>{0});

  // A build beyond the whole numbers restarts as no build rather than as whatever it converts to.
  s.replies = {R"({"phase":"ready","version":"2.6.0","build":1e300})"};
  QCoro::waitFor(updates.check(u.pageGone(), false, true));
  // 1e300 does not fit a long long, and converting it would be undefined behaviour in C++. The
  // list still holds the 260 from the check before.
  EXPECT_EQ(s.restarts, (std::vector<long long>{260, 0}));
}

TEST(UpdateFlowsTest, FailuresAndQuietEnds) {
  struct Case {
    const char* kind;
    std::vector<std::string> replies;
    // In the order check() takes them. Both false is a manual check, which reports its result even
    // when there is nothing to install.
    bool background, startup;
    // Titles in the order they are shown; an empty list means the check ended without a word. A
    // "failed" phase is shown at the viewer's start-up, while the Host's "error" is not. Text that
    // is not JSON, and JSON that is not an object such as [1], both count as failures in a manual
    // check.
    std::vector<std::string> titles;
  } cases[] = {
      {"technician", {R"({"phase":"failed"})"}, false, true, {kFailed}},  // start-up reports a failed install
      {"technician", {R"({"phase":"failed"})"}, true, false, {}},
      {"technician", {R"({"phase":"current"})"}, true, false, {}},
      {"technician", {R"({"phase":"current"})"}, false, false, {"Tarnwick Viewer is up to date"}},
      {"host", {R"({"phase":"current"})"}, false, false, {"Tarnwick Host is up to date"}},
      {"host", {"not json"}, false, false, {kFailed}},
      {"host", {R"({"phase":"error"})"}, false, false, {kFailed}},
      {"host", {R"([1])"}, false, false, {kFailed}},
      {"host", {R"({"phase":"error"})"}, false, true, {}},
  };
  // Every case gets a new fixture and flow, so a deferral or a recorded run cannot carry over.
  for (const auto& c : cases) {
    UpdatesFixture u;
    Script s;
    s.replies = c.replies;
    TarnwickUpdates updates(u.shell(), c.kind, s.options());
    QCoro::waitFor(updates.check(u.pageGone(), c.background, c.startup));
    EXPECT_EQ(s.titles(), c.titles) << c.kind << " " << c.replies[0];
    EXPECT_FALSE(updates.busy());
    // A quiet Host check still shows its step.
    if (std::string(c.kind) == "host") {
      EXPECT_EQ(s.progress.size(), 1u);
    }
  }
  UpdatesFixture u;
  Script s;
  // The exit code outweighs the output: "current" alone would have said that the Host is up to
  // date.
  s.exitCode = 1;
  s.replies = {R"({"phase":"current"})"};
  TarnwickUpdates updates(u.shell(), "host", s.options());
  QCoro::waitFor(updates.check(u.pageGone()));
  EXPECT_EQ(s.titles(), std::vector<std::string>{kFailed});
}

TEST(UpdateFlowsTest, TheCheckStepEndsAfterThirtyPollsOrFortyFiveSeconds) {
  {
    UpdatesFixture u;
    Script s;
    // The only reply repeats, so the phase never moves on and the poll limit has to end the step.
    s.replies = {R"({"phase":"checking"})"};
    TarnwickUpdates updates(u.shell(), "host", s.options());
    QCoro::waitFor(updates.check(u.pageGone()));
    EXPECT_EQ(s.runs.size(), 31u);  // check and 30 status polls
    EXPECT_EQ(s.runs.back(), (std::vector<std::string>{"update", "status"}));
    EXPECT_EQ(s.titles(), std::vector<std::string>{kFailed});
  }
  {
    UpdatesFixture u;
    Script s;
    s.neverEnds = true;
    TarnwickUpdates updates(u.shell(), "host", s.options());
    auto check = updates.check(u.pageGone());
    // Time is moved only once the run has begun, so the 45 seconds are counted from a step that is
    // really waiting.
    ASSERT_TRUE(waitUntil([&] { return s.runs.size() == 1; }));
    EXPECT_TRUE(updates.busy());
    // One second short of the limit nothing may be shown yet; the next second makes 45 and ends
    // the check, although the run itself is still held open.
    u.window.host.clock().advance(std::chrono::seconds(44));
    EXPECT_TRUE(s.asked.empty());
    u.window.host.clock().advance(std::chrono::seconds(1));
    QCoro::waitFor(std::move(check));
    EXPECT_EQ(s.titles(), std::vector<std::string>{kFailed});
    EXPECT_FALSE(updates.busy());
  }
}

TEST(UpdateFlowsTest, HostInstallFollowsItsStatusAndAClosedPageEndsQuietly) {
  {
    UpdatesFixture u;
    Script s;
    // From the second run on, every reply is "ready", including those to the status polls that
    // follow the install.
    s.replies = {R"({"phase":"available","version":"0.3.49","build":349})", R"({"phase":"ready","version":"0.3.49","build":349})"};
    TarnwickUpdates updates(u.shell(), "host", s.options());
    QCoro::waitFor(updates.check(u.pageGone()));
    // "ready" after 1,500 polls leads to the question and the restart run.
    EXPECT_EQ(s.runs.size(), 1u + 1u + 1500u + 1u);
    EXPECT_EQ(s.runs[1], (std::vector<std::string>{"update", "install"}));
    // The last run follows from a yes to "Host update ready". The sum above is one check, one
    // install, 1,500 status polls and this restart, 1,503 in all.
    EXPECT_EQ(s.runs.back(), (std::vector<std::string>{"update", "restart"}));
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Tarnwick update available", "Host update ready"}));
    EXPECT_EQ(s.asked[0], "Tarnwick update available | Install version 0.3.49 automatically? Host will briefly disconnect and "
                          "restart. Your computer will stay on.");
  }
  {
    UpdatesFixture u;
    Script s;
    s.replies = {R"({"phase":"available","version":"0.3.49","build":349})", R"({"phase":"downloading"})",
                 R"({"phase":"installing"})"};
    TarnwickUpdates updates(u.shell(), "host", s.options());
    QCoro::waitFor(updates.check(u.pageGone()));
    EXPECT_EQ(s.titles(), std::vector<std::string>{"Tarnwick update available"});  // installing: nothing more
  }
  {
    UpdatesFixture u;
    Script s;
    s.replies = {R"({"phase":"available","version":"2.6.0","build":260})"};
    s.exitCode = 0;
    TarnwickUpdates updates(u.shell(), "technician", s.options());
    // Set before the check starts, so the run still happens but its "available" result must not
    // lead to a question.
    u.gone = true;  // the page closed during the check step
    QCoro::waitFor(updates.check(u.pageGone()));
    EXPECT_TRUE(s.asked.empty());
    EXPECT_FALSE(updates.busy());
  }
  {
    UpdatesFixture u;
    Script s;
    TarnwickUpdates updates(u.shell(), "technician", s.options());
    // Takes effect although options() was called earlier, because the run function looks at the
    // field each time.
    s.neverEnds = true;
    auto first = updates.check(u.pageGone());
    // The check runs up to its first wait inside the call, so it is busy before the event loop
    // turns.
    ASSERT_TRUE(updates.busy());
    QCoro::waitFor(updates.check(u.pageGone()));  // returns at once
    // Still one run: the second check started no program while the first held the flow.
    EXPECT_EQ(s.runs.size(), 1u);
  }
}

TEST(UpdateFlowsTest, TheRestartRunsACopyOfTheUpdateProgramWhichTheNextStartRemoves) {
  ConsoleTempFolder temp;
  const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/tarnwick-update";
  // Build 213 is not newer than the installed viewer: the copy refuses it at once and
  // starts nothing.
  auto started = tarnwickStartViewerRestart(program, temp.path().string(), 0, 213);
  ASSERT_TRUE(started) << started.error();
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(temp.path())) folders.push_back(e.path());
  // Exactly one new folder, which also makes folders[0] safe to index below.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("tarnwick-viewer-update-"));
  const auto runner = folders[0] / "viewer-update-runner";
  EXPECT_EQ(std::filesystem::file_size(runner), std::filesystem::file_size(program));
  // The mask keeps the set-user, set-group and sticky bits as well, so the folder must have
  // exactly the owner's read, write and search rights and nothing for others.
  EXPECT_EQ(std::filesystem::status(folders[0]).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  // Only real folders of ours go; a link named like one stays, and so does its target.
  std::filesystem::create_directories(temp.path() / "elsewhere");
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // removal runs.
  std::ofstream(temp.path() / "elsewhere" / "viewer-update-runner") << "keep";
  // The name has the prefix the removal looks for. Following the link would reach the file in
  // "elsewhere".
  std::filesystem::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "tarnwick-viewer-update-link");
  // The result is the number of folders removed: the one made above, not the link.
  EXPECT_EQ(tarnwickRemoveViewerRestartCopies(temp.path().string()), 1);
  EXPECT_FALSE(std::filesystem::exists(folders[0]));
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "elsewhere" / "viewer-update-runner"));

  // A copy that cannot be made leaves no folder behind.
  auto failed = tarnwickStartViewerRestart((temp.path() / "missing").string(), temp.path().string(), 0, 300);
  EXPECT_FALSE(failed);
  int left = 0;
  // Adds 1 for each entry that is neither "elsewhere" nor a link. Those two are meant to survive,
  // and the first copy is already gone, so anything counted comes from the failed attempt.
  for (const auto& e : std::filesystem::directory_iterator(temp.path())) left += e.path().filename().string() != "elsewhere" &&
                                                                                 !e.is_symlink();
  EXPECT_EQ(left, 0);
}

// The approval dialog of a remote Host.

struct HostUpdateFixture {
  HostUpdateFixture() {
    // Set before the page opens, so that dialogs the page opens later can be found under this root
    // widget.
    f.window.instance->shell()->setNavigatorRoot(f.window.host.rootWidget());
    f.open();
    // Kept as a flag because a GoogleTest ASSERT cannot be used in a constructor; each test
    // asserts it first.
    signedIn = f.signIn();
  }
  // A missing key, a widget that is not a label and a hidden label all give an empty string.
  // isVisibleTo() asks about visibility relative to the root, so it works even when the root was
  // never shown.
  std::string text(QWidget* root, const char* key) {
    auto* l = qobject_cast<QLabel*>(findByKey(root, key));
    return l && l->isVisibleTo(root) ? l->text().toStdString() : std::string();
  }
  ConsoleFixture f;
  bool signedIn = false;
};

TEST(HostUpdateTest, StatusLinesFollowTheUpdateView) {
  HostUpdateFixture h;
  ASSERT_TRUE(h.signedIn);
  const base::Json record = h.f.page->devices().at(0);
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/update";
  struct Case {
    const char* view;
    const char* installed;
    // Empty means that no such line is shown. The first case has a null "latest" and still names
    // 2.5.0, taken from "available".
    const char* latest;
    const char* status;
    const char* first;
    // Whether the second button, the one that approves, is offered. It is absent once an update is
    // pending or active, even if "available" is still in the view; an empty activity object counts
    // as queued.
    bool update;
  } cases[] = {
      {R"({"available":{"build":250,"version":"2.5.0"},"latest":null,"online":true,"installedVersion":"2.4.1"})",
       "Installed version: 2.4.1", "Latest version: 2.5.0", "A Host update is available.", "Cancel", true},
      {R"({"available":{"build":250,"version":"2.5.0"},"online":false})", "Last known installed version: 2.4.1",
       "Latest version: 2.5.0", "A Host update is available.", "Cancel", true},
      {R"({"available":{"build":250,"version":"2.5.0"},"activity":null,"pending":{"phase":"queued"},"online":true})",
       "Installed version: 2.4.1", "Latest version: 2.5.0", "Update queued. Waiting for the Host.", "Run in background", false},
      {R"({"activity":{},"online":true})", "Installed version: 2.4.1", "", "Update queued. Waiting for the Host.", "Run in background", false},
      {R"({"activity":{"phase":"rebooting"},"online":true})", "Installed version: 2.4.1", "", "Host update in progress.",
       "Run in background", false},
      {R"({"isCurrent":true,"latest":{"version":"2.5.0"},"installedVersion":"2.5.0","online":true})", "Installed version: 2.5.0",
       "Latest version: 2.5.0", "This computer already has the latest Host version. No update is needed.", "OK", false},
      {R"({"online":true})", "Installed version: 2.4.1", "", "No compatible update is currently available.", "Cancel", false},
  };
  for (const auto& c : cases) {
    h.f.service.fixture().reply("GET", path, Reply::json(200, c.view));
    TarnwickHostUpdate dialog(*h.f.window.instance->shell(), h.f.page->api(), record);
    // The view arrives through the event loop; before that the labels do not yet show the case's
    // texts.
    ASSERT_TRUE(waitUntil([&] { return dialog.data().has_value(); }));
    EXPECT_EQ(h.text(&dialog, "host-update-installed"), c.installed) << c.view;
    EXPECT_EQ(h.text(&dialog, "host-update-latest"), c.latest) << c.view;
    EXPECT_EQ(h.text(&dialog, "host-update-status"), c.status) << c.view;
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.actions()[0])->text().toStdString(), c.first) << c.view;
    EXPECT_EQ(dialog.actions()[1]->isVisibleTo(&dialog), c.update) << c.view;
  }
  // A failed refresh replaces the view until the next good one.
  h.f.service.fixture().reply("GET", path, Reply::json(409, R"({"error":"Service busy."})"));
  TarnwickHostUpdate dialog(*h.f.window.instance->shell(), h.f.page->api(), record);
  ASSERT_TRUE(waitUntil([&] { return dialog.error().has_value(); }));
  EXPECT_EQ(h.text(&dialog, "host-update-status"), "Could not check for updates.");
  EXPECT_EQ(h.text(&dialog, "host-update-error"), "Service busy.");
  h.f.service.fixture().reply("GET", path, Reply::json(200, cases[0].view));
  // Five seconds on the test's clock bring the next refresh, which now gets the good reply.
  h.f.window.host.clock().advance(std::chrono::seconds(5));
  ASSERT_TRUE(waitUntil([&] { return dialog.data().has_value(); }));
  EXPECT_EQ(h.text(&dialog, "host-update-status"), "A Host update is available.");
}

TEST(HostUpdateTest, TheProgressNoteShowsWholeInTheConsoleDialog) {
  HostUpdateFixture h;
  ASSERT_TRUE(h.signedIn);
  const base::Json record = h.f.page->devices().at(0);
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/update";
  // The dialog opens on "Checking for updates…" and learns of the Host's running update.
  h.f.service.fixture().reply("GET", path,
                              Reply::json(200, R"({"available":{"build":250,"version":"2.5.0"},"activity":{"phase":"rebooting"},"online":true})"));
  QWidget* root = h.f.window.host.rootWidget();
  // The checks below measure what fits on screen, so the root needs a real size and has to be
  // shown.
  root->resize(1100, 760);
  root->show();
  auto action = h.f.page->deviceAction("update", record);
  ASSERT_TRUE(waitUntil([&] { return h.text(root, "host-update-status") == "Host update in progress."; }));
  // Polled rather than checked once, since the layout may settle only after the new text is set.
  EXPECT_TRUE(waitUntil([&] {
    auto* note = qobject_cast<QLabel*>(findByKey(root, "host-update-note"));
    return note && note->text().startsWith("You can continue using Viewer") && testing::wholeTextInSight(note);
  })) << testing::describeSight(qobject_cast<QLabel*>(findByKey(root, "host-update-note")));
  auto* background = qobject_cast<QPushButton*>(findByKey(root, "host-update-close"));
  ASSERT_NE(background, nullptr);
  EXPECT_TRUE(testing::wholeInSight(background));
  tap(background);
  // The action lasts as long as its dialog; the tap on the close button is what lets this wait
  // end.
  QCoro::waitFor(std::move(action));
}

TEST(HostUpdateTest, TheConsoleApprovesAtTheDemoService) {
  HostUpdateFixture h;
  ASSERT_TRUE(h.signedIn);
  base::Json record;
  for (const auto& d : h.f.page->devices())
    if (jsonText(d, "platform") == "windows" && jsonTrue(d, "online") && !d.contains("hostUpdate")) {
      record = d;
      break;
    }
  // A Json that was never assigned is null, so this fails when no device matched.
  ASSERT_TRUE(record.is_object());
  auto action = h.f.page->deviceAction("update", record);
  QWidget* root = h.f.window.host.rootWidget();
  ASSERT_TRUE(waitUntil([&] {
    auto* b = findByKey(root, "host-update-approve");
    return b && b->isVisibleTo(root);
  }));
  tap(findByKey(root, "host-update-approve"));
  // The console marks the Host's update queued at once, before its refresh answers.
  const auto queued = [&] {
    for (const auto& d : h.f.page->devices())
      if (d["id"] == record["id"] && d.contains("hostUpdate")) return jsonText(d["hostUpdate"], "phase") == "queued";
    return false;
  };
  ASSERT_TRUE(waitUntil(queued));
  // Nothing else is tapped, so approving must close the dialog by itself.
  QCoro::waitFor(std::move(action));
  const std::string path = "/api/devices/" + record["id"].get<std::string>() + "/update";
  std::string posted;
  for (const auto& r : h.f.service.fixture().requestsTo(path))
    if (r.method == "POST") posted = r.body;
  // Compared as text, so the order of the keys counts too. The request names the build being
  // approved, not just the wish to install.
  EXPECT_EQ(posted, R"({"action":"install","build":250})");
  // The service's list reports the approved update too.
  EXPECT_TRUE(queued());
}

}  // namespace
}  // namespace tarnwick::app
