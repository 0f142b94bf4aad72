// The modules dialog in a test window on the virtual clock, over callbacks the test answers:
// loads of which only the latest is taken, the merge, refresh pauses, expiry timers, the
// settings form, the folder search, the sync, the picker and the overview.
#include <gtest/gtest.h>

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_folder_picker.h"
#include "app/pages/technician/tarnwick_modules.h"
#include "app/entry/tests/window_fixture.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using engine::testing::findByKey;
using engine::testing::findByText;
using engine::testing::tap;
using std::chrono::seconds;

// Without a zone the timeZone key is left out altogether instead of being set to null. The
// settings test uses that to show that saving fills in a zone.
base::Json policy(std::optional<std::string> zone = "America/Toronto") {
  base::Json p = base::Json::object();
  if (zone) p["timeZone"] = *zone;
  p["daily"] = 3;
  p["weekly"] = 1;
  p["monthly"] = 6;
  return p;
}

// One module record in the shape the dialog loads. Site id, epoch and revision are the same from
// call to call, so two of these count as answers about the same configuration unless a test
// changes the revision.
base::Json dunmere(base::Json status = base::Json::object(), bool on = true) {
  return base::Json{{"id", "dunmere"},
                    {"name", "Dunmere Cloud Backups"},
                    {"site", {{"id", "s1"}, {"epoch", 1}, {"revision", 3}, {"enabled", on}, {"localPolicy", policy()}, {"remotePolicy", policy()}}},
                    {"settings", {{"folder", "D:\\Backups"}, {"overdueHours", 48}, {"processCheckMinutes", 120}, {"autoStartEntraPass", true}}},
                    {"status", std::move(status)},
                    {"sets", base::Json::array()},
                    {"configured", true},
                    {"supported", true},
                    {"compatible", true},
                    {"interactiveSupported", true},
                    {"folderBrowsingSupported", true},
                    {"deletionEnabled", false}};
}

base::Json listOf(base::Json module) { return base::Json{{"modules", base::Json::array({std::move(module)})}}; }

// Holds the window, the dialog's state and the answers behind its callbacks. A test sets the
// answers first, then opens the dialog or calls the state, and reads the counters and recorded
// arguments afterwards. Callbacks answer at once unless a defer flag is set; then the answer waits
// until the test completes the matching entry in waiting or pendingActions.
struct ModulesRun {
  ModulesRun() : shell(*window.instance->shell()) {
    window.host.rootWidget()->resize(1100, 800);
    shell.setNavigatorRoot(window.host.rootWidget());
  }
  // Closes a dialog the test left open. The destructor body runs before the members are destroyed,
  // so callbacks that captured this still find them while the dialog goes away.
  ~ModulesRun() {
    if (state && state->close) state->close(std::nullopt);
  }

  QCoro::Task<TarnwickResult<base::Json>> load() {
    // Counted at the start, so a load still waiting for its answer is already included.
    ++loads;
    // A member handed to co_return would be moved out on this compiler.
    base::Json answer = list;
    // QCoro tasks start running when called, and this path does not suspend. The load has its
    // answer before the call returns, which lets tests check the state right after open().
    if (!defer) co_return answer;
    Completer<base::Json> c;
    // The stored copy and the local completer feed the same future, so the test ends this load
    // through waiting. Entries are in the order the loads started: waiting[0] is the first.
    waiting.push_back(c);
    Future<base::Json> f = c.future();
    std::optional<base::Json> v = co_await f;
    // A completer that ends without a value is turned into a failed load.
    if (!v) co_return std::unexpected(TarnwickError::plain("offline"));
    co_return std::move(*v);
  }
  // Keeps the body before answering. An empty saved therefore proves that the dialog's own
  // validation stopped the save before it got here.
  QCoro::Task<TarnwickResult<base::Json>> store(base::Json body) {
    saved.push_back(body);
    if (saveFails) co_return std::unexpected(TarnwickError::plain("no"));
    co_return base::Json{{"ok", true}};
  }
  // Records the request and its listener before answering. An actionError takes precedence over a
  // deferred answer. The listener is not called from here: a test that wants progress reports
  // calls it through listeners.
  QCoro::Task<DunmereActionResult> act(std::string kind, std::string path, DunmereActionListener listener) {
    actions.emplace_back(kind, path);
    listeners.push_back(listener);
    if (actionError) co_return std::unexpected(*actionError);
    // Copied for the same reason as in load(): the next action needs actionAnswer intact.
    base::Json answer = actionAnswer;
    if (!deferActions) co_return answer;
    Completer<base::Json> c;
    pendingActions.push_back(c);
    Future<base::Json> f = c.future();
    std::optional<base::Json> v = co_await f;
    if (!v) co_return std::unexpected(DunmereActionError{"gone", std::nullopt});
    co_return std::move(*v);
  }

  // The first load runs while the dialog opens, so list, defer and the action answers must be set
  // before this call. The returned reference stays good for the life of the run, because the run
  // keeps its own share of the state.
  TarnwickModulesState& open(bool settingsOnly = false) {
    TarnwickModulesInputs in;
    in.title = "Front Desk";
    in.settingsOnly = settingsOnly;
    in.callbacks.moduleList = [this] { return load(); };
    in.callbacks.dunmereSettings = [this](base::Json b) { return store(std::move(b)); };
    in.callbacks.dunmereAction = [this](std::string k, std::string p, DunmereActionListener l) { return act(std::move(k), std::move(p), std::move(l)); };
    in.callbacks.downloadBackup = [](base::Json) -> QCoro::Task<TarnwickResult<void>> { co_return TarnwickResult<void>{}; };
    state = std::make_shared<TarnwickModulesState>(shell, std::move(in));
    // Completes when the dialog ends; a successful save in the settings-only form ends it with
    // true.
    shown = showTarnwickModules(shell, state);
    return *state;
  }
  // Timers run on the window's virtual clock, so 90 seconds of expiry cost the test no real time.
  void advance(std::chrono::milliseconds d) { window.host.clock().advance(d); }
  QWidget* key(const char* name) { return findByKey(window.host.rootWidget(), name); }
  // A missing key or a widget that is not a label gives an empty string, so a comparison fails
  // with a readable message instead of crashing.
  QString shownText(const char* name) {
    auto* l = qobject_cast<QLabel*>(key(name));
    return l ? l->text() : QString();
  }

  // Must stay above shell: members are initialised in declaration order, and the constructor takes
  // shell from this window.
  testing::TestWindow window;
  ShellContext& shell;
  std::shared_ptr<TarnwickModulesState> state;
  Future<bool> shown;
  base::Json list = listOf(dunmere());
  bool defer = false, deferActions = false, saveFails = false;
  std::vector<Completer<base::Json>> waiting, pendingActions;
  int loads = 0;
  std::vector<base::Json> saved;
  std::vector<std::pair<std::string, std::string>> actions;
  std::vector<DunmereActionListener> listeners;
  // By default an action is finished as soon as it is asked for, so a folder search or sync a test
  // does not care about leaves nothing waiting.
  base::Json actionAnswer = base::Json{{"phase", "complete"}, {"pending", false}};
  std::optional<DunmereActionError> actionError;
};

TEST(ModulesDialogTest, TheDialogShrinksWithItsWindowAndKeepsItsCloseButtonInside) {
  ModulesRun run;
  QWidget* root = run.window.host.rootWidget();
  engine::testing::showWindow(root);
  run.open();
  QWidget* close = run.key("modules-close");
  ASSERT_TRUE(close);
  // Maps the widget's corner into root coordinates and asks for the whole rectangle, so a button
  // cut off at an edge counts as outside.
  auto inside = [root](QWidget* w) {
    const QRect shown(w->mapTo(root, QPoint(0, 0)), w->size());
    return root->rect().contains(shown);
  };
  EXPECT_TRUE(inside(close));
  // Two smaller sizes and then the starting size again, so the dialog has to grow back as well as
  // shrink.
  for (const QSize size : {QSize(600, 500), QSize(460, 420), QSize(1100, 800)}) {
    root->resize(size);
    // Lets the pending resize and layout events run; otherwise the button would be measured at its
    // old place.
    QApplication::processEvents();
    EXPECT_TRUE(inside(close)) << size.width() << "x" << size.height();
  }
}

// Two loads overlap and are answered in reverse order. The newer answer is shown, the older one is
// dropped when it arrives, and yet it is the older one's arrival that ends busy.
TEST(ModulesDialogTest, OnlyTheLastStartedLoadIsAppliedAndBusyEndsWithTheEarlierOne) {
  ModulesRun run;
  run.defer = true;
  auto& s = run.open();
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(run.shownText("modules-loading"), "Loading modules…");
  // Forced, so it starts a second load although the first is still waiting and no time has passed.
  s.refreshObservation(true);
  ASSERT_EQ(run.waiting.size(), 2u);
  base::Json later = dunmere();
  later["name"] = "Later";
  run.waiting[1].complete(listOf(later));
  ASSERT_EQ(s.modules().size(), 1u);
  EXPECT_EQ(s.modules()[0]["name"], "Later");
  // The opening load has not been answered yet, so the dialog stays busy even though newer data is
  // already on screen.
  EXPECT_TRUE(s.busy);
  base::Json earlier = dunmere();
  earlier["name"] = "Earlier";
  run.waiting[0].complete(listOf(earlier));
  EXPECT_EQ(s.modules()[0]["name"], "Later");
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.refreshing);
}

TEST(ModulesDialogTest, AnOlderAnswerNeverTakesBackNewerChecks) {
  ModulesRun run;
  // Milliseconds as a double. Whole numbers of this size are far below 2^53, about 9.0e15, so sums
  // such as t + 10 are exact and can be compared with EXPECT_EQ.
  const double t = 1.7e12;
  base::Json first = {{"lastCheckAt", t},           {"lastCheckReceivedAt", t + 10}, {"nextCheckAt", t + 3'600'000},
                      {"phase", "ok"},              {"detail", "fine"},              {"awaitingFirstCheck", false},
                      {"observedAt", t + 20},
                      {"activity", {{"cycleId", "c"}, {"generation", 2}, {"sequence", 5}, {"receivedAt", t + 15}, {"expiresAt", t + 90'000}}}};
  run.list = listOf(dunmere(first));
  auto& s = run.open();
  // Its check was made at t - 50 and received at t, both behind the t and t + 10 of the first
  // answer, although its observedAt of t + 30 is later. A late observation must not bring an old
  // check with it.
  base::Json older = {{"lastCheckAt", t - 50},
                      {"lastCheckReceivedAt", t},
                      {"phase", "error"},
                      {"observedAt", t + 30},
                      {"activity", {{"cycleId", "c"}, {"generation", 2}, {"sequence", 6}, {"receivedAt", t + 1}}}};
  s.acceptObservation(listOf(dunmere(older)));
  base::Json merged = s.backupStatus();
  EXPECT_EQ(merged["lastCheckAt"], t);
  EXPECT_EQ(merged["lastCheckReceivedAt"], t + 10);
  EXPECT_EQ(merged["nextCheckAt"], t + 3'600'000);
  // Phase and detail belong to the check and stay with it: the older answer's "error" is not taken
  // over, and its missing detail does not clear "fine".
  EXPECT_EQ(merged["phase"], "ok");
  EXPECT_EQ(merged["detail"], "fine");
  EXPECT_TRUE(merged["activity"].is_null());  // received before the newer check

  // A lower generation of the automatic activity is replaced by the one shown, with its time.
  s.acceptObservation(listOf(dunmere(first)));
  // Newer in its times, with the check received at t + 100 and observed at t + 200, but its
  // activity is generation 1 against the 2 on screen.
  base::Json lower = first;
  lower["lastCheckReceivedAt"] = t + 100;
  lower["observedAt"] = t + 200;
  lower["activity"]["generation"] = 1;
  s.acceptObservation(listOf(dunmere(lower)));
  EXPECT_EQ(s.backupStatus()["activity"]["generation"], 2);
  EXPECT_EQ(s.backupStatus()["observedAt"], t + 20);

  // Another revision of the site is another configuration: its answer stands.
  base::Json other = dunmere(older);
  // The same older answer that was held back above, now under revision 4 instead of 3. Times are
  // compared within one revision, so here its "error" and its receipt time of t are shown.
  other["site"]["revision"] = 4;
  s.acceptObservation(listOf(other));
  EXPECT_EQ(s.backupStatus()["phase"], "error");
  EXPECT_EQ(s.backupStatus()["lastCheckReceivedAt"], t);
}

TEST(ModulesDialogTest, ThePeriodicRefreshPausesInTheSettingsViewWhileBusyOrSyncing) {
  ModulesRun run;
  auto& s = run.open();
  ASSERT_EQ(run.loads, 1);
  run.advance(seconds(15));
  EXPECT_EQ(run.loads, 2);
  // From here one flag at a time is set for a single 15 second tick. The three ticks pass without
  // a load, and the count stays at 2 until the flags are clear again.
  s.settingsView = true;
  run.advance(seconds(15));
  s.settingsView = false;
  s.busy = true;
  run.advance(seconds(15));
  s.busy = false;
  s.syncing = true;
  run.advance(seconds(15));
  s.syncing = false;
  EXPECT_EQ(run.loads, 2);
  run.advance(seconds(15));
  EXPECT_EQ(run.loads, 3);
  // A refresh within 10 seconds of the last is skipped unless forced.
  run.advance(seconds(9));
  s.refreshObservation(false);
  EXPECT_EQ(run.loads, 3);
  // Now exactly 10 seconds have passed since the last load, which is enough. The next periodic
  // tick is still 5 seconds away, so the fourth load can only come from this call.
  run.advance(seconds(1));
  s.refreshObservation(false);
  EXPECT_EQ(run.loads, 4);
}

// The activity claims to expire 200 seconds after it was observed, but the dialog gives it 90:
// still active after 89, timed out one second later. Refreshes that bring the same answer in
// between must not start the count over.
TEST(ModulesDialogTest, AnActivityExpiryIsClampedTo90Seconds) {
  ModulesRun run;
  const double t = 1.7e12;
  run.list = listOf(dunmere({{"observedAt", t},
                             {"activity", {{"cycleId", "c"}, {"generation", 1}, {"sequence", 1}, {"phase", "uploading"}, {"expiresAt", t + 200'000}}}}));
  auto& s = run.open();
  EXPECT_FALSE(s.activityTimedOut);
  EXPECT_TRUE(s.activityActive());
  EXPECT_EQ(s.nextCheckText(s.backupStatus()), "After current sync");
  run.advance(seconds(89));
  EXPECT_FALSE(s.activityTimedOut);
  run.advance(seconds(1));
  EXPECT_TRUE(s.activityTimedOut);
  EXPECT_EQ(s.syncText(), "No recent Host progress — refresh status to check the Host.");
  EXPECT_EQ(s.nextCheckText(s.backupStatus()), "Waiting for Host update");
}

TEST(ModulesDialogTest, SettingsAreValidatedAndSentInTheirOrder) {
  // One row changes one field of an otherwise valid form, so a message can be traced to that
  // field. The minutes rows sit on both sides of the limits: 14 fails and 15 passes, 1440 passes
  // and 1441 fails. A daily count of 0 is refused, while a monthly 0 is accepted.
  struct Case {
    const char* field;
    const char* value;
    const char* error;  // null: saved
  } cases[] = {{"localPolicy.daily", "0", "Enter valid retention counts (0–365; at least one daily)."},
               {"remotePolicy.daily", "366", "Enter valid retention counts (0–365; at least one daily)."},
               {"localPolicy.weekly", "x", "Enter valid retention counts (0–365; at least one daily)."},
               {"remotePolicy.monthly", "0", nullptr},
               {"minutes", "14", "Check EntraPass every 15–1440 minutes."},
               {"minutes", "1441", "Check EntraPass every 15–1440 minutes."},
               {"minutes", "15", nullptr},
               {"minutes", "1440", nullptr}};
  for (const auto& c : cases) {
    // A fresh dialog for each row, so that an error or a saved body cannot carry over from the row
    // before.
    ModulesRun run;
    auto& s = run.open();
    s.settingsView = true;
    // The retention fields are looked up by policy and count joined with a dot; the check interval
    // has a field of its own.
    QPointer<QLineEdit> field = std::string(c.field) == "minutes" ? s.minutesField : s.retentionFields[c.field];
    field->setText(c.value);
    QCoro::waitFor(s.save());
    if (c.error) {
      EXPECT_EQ(s.error.value_or(""), c.error) << c.field << "=" << c.value;
      EXPECT_TRUE(run.saved.empty());
    } else {
      EXPECT_FALSE(s.error) << c.field << "=" << c.value;
      EXPECT_EQ(run.saved.size(), 1u);
    }
  }
  ModulesRun run;
  base::Json noZone = dunmere();
  // The remote policy loses its zone while the local one keeps America/Toronto, so the body below
  // shows that a missing zone is filled with America/Vancouver and a stored one is left alone.
  noZone["site"]["remotePolicy"] = policy(std::nullopt);
  run.list = listOf(noZone);
  auto& s = run.open();
  s.settingsView = true;
  QCoro::waitFor(s.save());
  ASSERT_EQ(run.saved.size(), 1u);
  // Compares the serialised text, so the order of the keys is part of the expectation as well as
  // their values. Adding or moving a field in the saved body means changing this string.
  EXPECT_EQ(run.saved[0].dump(),
            R"({"revision":3,"enabled":true,"folder":"D:\\Backups","overdueHours":48,"processCheckMinutes":120,"autoStartEntraPass":true,)"
            R"("localPolicy":{"timeZone":"America/Toronto","daily":3,"weekly":1,"monthly":6},)"
            R"("remotePolicy":{"timeZone":"America/Vancouver","daily":3,"weekly":1,"monthly":6}})");
}

TEST(ModulesDialogTest, ASiteRevisionBeyondTheWholeNumbersIsSavedAsNone) {
  ModulesRun run;
  base::Json m = dunmere();
  // Far beyond any integer type, and in C++ converting such a double to an integer is undefined.
  // The save must catch it beforehand, and sends 0.
  m["site"]["revision"] = 1e300;
  run.list = listOf(m);
  auto& s = run.open();
  s.settingsView = true;
  QCoro::waitFor(s.save());
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0]["revision"], 0);
}

TEST(ModulesDialogTest, AStoredWarningIntervalOutOfRangeCanBeCorrectedInTheDialog) {
  // The nearest values outside the accepted range of 1 to 8760 hours, one on each side.
  for (int stored : {0, 8761}) {
    ModulesRun run;
    base::Json m = dunmere();
    m["settings"]["overdueHours"] = stored;
    // Starts switched off, so the save is reached by turning the module on from the overview and
    // not from the settings form. The failed save has to lead the user to the field.
    m["site"]["enabled"] = false;
    run.list = listOf(m);
    auto& s = run.open();
    EXPECT_TRUE(s.overdueShown);
    s.setEnabled(true);
    QCoro::waitFor(s.save());
    EXPECT_EQ(s.error.value_or(""), "Enter a warning interval between 1 and 8760 hours.");
    EXPECT_TRUE(run.saved.empty());
    // The settings view now shows the interval with its own field and the hint.
    EXPECT_TRUE(s.settingsView);
    auto* hours = qobject_cast<QLineEdit*>(run.key("modules-overdue"));
    ASSERT_TRUE(hours);
    // isVisibleTo asks whether the field would show if the root did, so the result does not depend
    // on the window being on screen.
    EXPECT_TRUE(hours->isVisibleTo(run.window.host.rootWidget()));
    EXPECT_EQ(hours->text().toStdString(), std::to_string(stored));
    EXPECT_TRUE(run.key("dunmere-overdue-invalid"));
    hours->setText("72");
    QCoro::waitFor(s.save());
    ASSERT_EQ(run.saved.size(), 1u) << stored;
    EXPECT_EQ(run.saved[0]["overdueHours"], 72);
  }
}

TEST(ModulesDialogTest, TurningOnAndSavingSyncsButSavingAnOnModuleDoesNot) {
  {
    ModulesRun run;
    run.list = listOf(dunmere(base::Json::object(), false));
    auto& s = run.open();
    s.setEnabled(true);
    // Changed after the dialog has loaded the module as off, so it is the switch from off to on
    // that the save sees.
    run.list = listOf(dunmere());  // stored on after the save
    QCoro::waitFor(s.save());
    ASSERT_EQ(run.saved.size(), 1u);
    EXPECT_TRUE(std::find(run.actions.begin(), run.actions.end(), std::pair<std::string, std::string>{"sync", ""}) != run.actions.end());
  }
  {
    ModulesRun run;
    auto& s = run.open();
    s.settingsView = true;
    QCoro::waitFor(s.save());
    ASSERT_EQ(run.saved.size(), 1u);
    // This module was on before the save, so saving it again must not start a sync.
    EXPECT_TRUE(std::none_of(run.actions.begin(), run.actions.end(), [](const auto& a) { return a.first == "sync"; }));
  }
}

TEST(ModulesDialogTest, SeveralDetectedFoldersBlockTheSaveUntilOneIsChosen) {
  ModulesRun run;
  base::Json m = dunmere();
  m["settings"]["folder"] = "";
  run.list = listOf(m);
  // A finished search that found two candidates and names no single folder, which leaves the
  // choice to the user.
  run.actionAnswer = {{"phase", "complete"}, {"pending", false}, {"outcome", "multiple-folders"}, {"folders", {"D:\\A", "E:\\B"}}};
  auto& s = run.open(true);  // the settings-only form searches at once
  ASSERT_TRUE(s.autoDetect);
  ASSERT_EQ(s.detectedFolders(), (std::vector<std::string>{"D:\\A", "E:\\B"}));
  QCoro::waitFor(s.save());
  EXPECT_EQ(s.error.value_or(""), "Choose one of the detected backup folders before saving.");
  EXPECT_TRUE(run.saved.empty());
  // The answer for the next request: it names one folder, which settles the choice and lets the
  // save through.
  run.actionAnswer = {{"phase", "complete"}, {"pending", false}, {"folder", "E:\\B"}};
  QCoro::waitFor(s.chooseDetectedFolder("E:\\B"));
  // Choosing a candidate does not just fill the field; it sends another discover action with the
  // chosen path.
  EXPECT_EQ(run.actions.back(), (std::pair<std::string, std::string>{"discover", "E:\\B"}));
  QCoro::waitFor(s.save());
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0]["folder"], "E:\\B");
  EXPECT_TRUE(run.shown.isDone());
  EXPECT_EQ(run.shown.value(), std::optional<bool>(true));
}

TEST(ModulesDialogTest, AFolderEditDuringADetectionDropsItsProgressAndResult) {
  ModulesRun run;
  // Keeps the search that starts on opening unanswered, so the edit below falls in the middle of
  // it.
  run.deferActions = true;
  base::Json m = dunmere();
  run.list = listOf(m);
  auto& s = run.open(true);
  ASSERT_TRUE(s.detecting);
  ASSERT_EQ(run.listeners.size(), 1u);
  // An empty return tells the sender to go on reporting. Once the search has been dropped, the
  // same listener returns a text, which is the reason to stop.
  EXPECT_FALSE(run.listeners[0](base::Json{{"phase", "checking"}, {"pending", true}}));
  EXPECT_EQ(s.detection.value_or(base::Json())["phase"], "checking");
  s.folderField->setText("D:\\Other");
  // setText does not emit textEdited the way typing does, so the test calls the edit handler
  // itself.
  s.folderEdited();
  EXPECT_FALSE(s.detecting);
  EXPECT_EQ(run.listeners[0](base::Json{{"phase", "checking"}}), std::optional<std::string>("Search observer closed"));
  // The late result names D:\Backups. It must neither replace the typed D:\Other nor bring the
  // detection display back.
  run.pendingActions[0].complete(base::Json{{"phase", "complete"}, {"folder", "D:\\Backups"}});
  EXPECT_FALSE(s.detection);
  EXPECT_FALSE(s.detecting);
  EXPECT_EQ(s.folderText(), "D:\\Other");
}

TEST(ModulesDialogTest, ANewerHostCheckWinsOverAFinishedSync) {
  ModulesRun run;
  const double t = 1.7e12;
  base::Json activity = {{"cycleId", "c"}, {"generation", 1}, {"sequence", 1}, {"phase", "uploading"}, {"receivedAt", t + 500}, {"expiresAt", t + 60'000}};
  // The check was received at t + 2000, after the sync completed at t + 1000, so the Host's
  // activity is shown instead of the finished sync.
  run.list = listOf(dunmere({{"observedAt", t}, {"lastCheckReceivedAt", t + 2000}, {"activity", activity}}));
  auto& s = run.open();
  s.syncProgress = base::Json{{"phase", "complete"}, {"completedAt", t + 1000}, {"checkBaseline", t}};
  EXPECT_TRUE(s.showingActivity());
  // Now the check was received at t + 900, before the completion at t + 1000, so the finished sync
  // keeps the display.
  run.list = listOf(dunmere({{"observedAt", t}, {"lastCheckReceivedAt", t + 900}, {"activity", activity}}));
  s.syncProgress = base::Json{{"phase", "complete"}, {"completedAt", t + 1000}, {"checkBaseline", t}};
  s.acceptObservation(run.list);
  EXPECT_FALSE(s.showingActivity());
  EXPECT_EQ(s.syncText(), "Sync completed");
}

TEST(ModulesDialogTest, ACompletedSyncWaitsFiveSecondsAndReloadsBeforeReleasingTheButton) {
  ModulesRun run;
  run.actionAnswer = {{"phase", "complete"}, {"pending", false}, {"outcome", "uploaded"}, {"completedAt", 1.7e12}};
  auto& s = run.open();
  const int loads = run.loads;
  // Not waited for: the task ends after five seconds of virtual time, and these pass only when the
  // test moves the clock. It has already run up to that wait when the call returns.
  s.syncNow();
  EXPECT_TRUE(s.syncing);
  EXPECT_EQ(s.syncText(), "Backup uploaded and verified. Remaining backups will be checked on the next sync.");
  auto* button = qobject_cast<QPushButton*>(run.key("dunmere-sync-now"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), "Syncing…");
  EXPECT_FALSE(button->isEnabled());
  run.advance(std::chrono::milliseconds(4'999));
  EXPECT_TRUE(s.syncing);
  EXPECT_EQ(run.loads, loads);
  run.advance(std::chrono::milliseconds(1));
  // One load more than before the sync. Five seconds is short of the 15 second periodic refresh,
  // so this load belongs to the sync.
  EXPECT_EQ(run.loads, loads + 1);
  EXPECT_FALSE(s.syncing);
  // Looked up again because the reload may have built a new button in place of the old one.
  button = qobject_cast<QPushButton*>(run.key("dunmere-sync-now"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), "Sync now");
}

TEST(ModulesDialogTest, AFailedSyncShowsTheServiceTextOrTheFixedOne) {
  ModulesRun run;
  auto& s = run.open();
  run.actionError = DunmereActionError{"The Host request could not be confirmed. Refresh status before retrying.",
                                       TarnwickError::plain("The Host request could not be confirmed. Refresh status before retrying.")};
  QCoro::waitFor(s.syncNow());
  EXPECT_EQ(s.syncText(), "The Host request could not be confirmed. Refresh status before retrying.");
  // Without a service error in its second member, the action's own "Panel closed" is not shown and
  // the fixed sentence takes its place.
  run.actionError = DunmereActionError{"Panel closed", std::nullopt};
  QCoro::waitFor(s.syncNow());
  EXPECT_EQ(s.syncText(), "Progress could not be refreshed. The Host may still be syncing.");
  EXPECT_FALSE(s.syncing);
}

TEST(ModulesDialogTest, TheOverviewCountsOnlyVerifiedSetsAndNamesTheDefaultRequiredVersion) {
  ModulesRun run;
  // The expected figures count 1,048,576,000 bytes as one GB: 1,572,864,000 local bytes read as
  // 1.50 GB. The two verified sets together hold 2,097,152,000 bytes, hence 2.00 GB; adding the
  // uploading set would give 6.77.
  base::Json m = dunmere({{"folder", "D:\\Backups"}, {"lastBackupAt", 1.7e12}, {"localSets", 2}, {"localBytes", 1'572'864'000}});
  m["compatible"] = false;
  // Given in the order 1, 3, 2, so the sorted list cannot come out right by chance. The set still
  // uploading is listed by name, but it is not counted and has no download button.
  m["sets"] = {{{"id", "b1"}, {"site_id", "s1"}, {"set_name", "EntraPass_Backup_1"}, {"bytes", 1'048'576'000}, {"state", "verified"}},
               {{"id", "b2"}, {"site_id", "s1"}, {"set_name", "EntraPass_Backup_3"}, {"bytes", 5'000'000'000}, {"state", "uploading"}},
               {{"id", "b3"}, {"site_id", "s1"}, {"set_name", "EntraPass_Backup_2"}, {"bytes", 1'048'576'000}, {"state", "verified"},
                {"backupVersion", " Unknown"}}};
  run.list = listOf(m);
  run.window.host.rootWidget()->show();
  run.open();
  // Moves no time but runs what is already due, so the labels and positions read below are
  // settled.
  run.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(qobject_cast<QLabel*>(run.key("dunmere-too-old"))->text(), "Host version unknown is too old. Dunmere requires version 0.3.9 or later.");
  EXPECT_TRUE(run.key("dunmere-update-host"));
  EXPECT_EQ(run.shownText("metric-cloud-sets"), "2");
  EXPECT_EQ(run.shownText("metric-cloud-bytes"), "2.00 GB");
  EXPECT_EQ(run.shownText("metric-local-bytes"), "1.50 GB");
  EXPECT_TRUE(run.key("dunmere-download-b1"));
  EXPECT_TRUE(run.key("dunmere-download-b3"));
  EXPECT_FALSE(run.key("dunmere-download-b2"));
  EXPECT_TRUE(findByText(run.window.host.rootWidget(), "EntraPass v. unknown"));
  // Sorted from the highest name down.
  auto* b3 = findByText(run.window.host.rootWidget(), "EntraPass_Backup_3");
  auto* b1 = findByText(run.window.host.rootWidget(), "EntraPass_Backup_1");
  ASSERT_TRUE(b3 && b1);
  // A smaller y is higher on the screen. Both points are mapped to the root because the rows' own
  // coordinates cannot be compared.
  EXPECT_LT(b3->mapTo(run.window.host.rootWidget(), QPoint()).y(), b1->mapTo(run.window.host.rootWidget(), QPoint()).y());
}

TEST(ModulesDialogTest, AnUnconfirmedSearchNeverReadsAsGoodNews) {
  struct Case {
    base::Json status;
    const char* headline;
    bool attention;
  };
  const base::Json located = {{"folder", "D:\\Backups"}, {"lastBackupAt", 1.7e12}, {"localSets", 2}};
  // Differs from the located status in one flag, so the changed headline, attention mark and
  // colour all come from that flag.
  base::Json pending = located;
  pending["configurationPending"] = true;  // as the service reports right after a save
  const Case cases[] = {{located, "Backups located", false}, {pending, "Backup search not confirmed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    ModulesRun run;
    run.list = listOf(dunmere(c.status));
    run.window.host.rootWidget()->show();
    TarnwickModulesState& state = run.open();
    run.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(run.shownText("dunmere-headline"), c.headline);
    EXPECT_EQ(state.panel(run.list["modules"][0]).attention, c.attention);
    // Amber (#FFA000) with a warning sign, never the green of a result.
    auto* headline = qobject_cast<QLabel*>(run.key("dunmere-headline"));
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->styleSheet().contains("255,160,0"), c.attention) << headline->styleSheet().toStdString();
  }
}

TEST(ModulesDialogTest, ANonWindowsHostShowsOnlyItsNotice) {
  ModulesRun run;
  base::Json m = dunmere();
  m["supported"] = false;
  run.list = listOf(m);
  // Opened as the settings form, which would otherwise offer the automatic folder search; the
  // notice replaces it.
  run.open(true);
  EXPECT_TRUE(run.key("dunmere-unsupported"));
  EXPECT_FALSE(run.key("dunmere-auto-detect"));
}

// Runs the folder picker over a small made-up tree of drives and folders. The paths it asks for
// are kept in asked, and setting offline makes later requests fail.
struct PickerRun {
  PickerRun() : shell(*window.instance->shell()) {
    window.host.rootWidget()->resize(1000, 700);
    shell.setNavigatorRoot(window.host.rootWidget());
  }
  QCoro::Task<TarnwickResult<base::Json>> list(std::string path) {
    // Recorded before the offline check, so failed requests are listed too.
    asked.push_back(path);
    if (offline) co_return std::unexpected(TarnwickError::plain("Folder request timed out"));
    // An empty path asks for the drives, the level above the drive roots.
    if (path.empty()) co_return base::Json{{"pending", false}, {"folders", {"C:\\", "D:\\"}}, {"error", ""}};
    if (path == "C:\\") co_return base::Json{{"folders", {"C:\\Backups"}}, {"error", ""}};
    if (path == "C:\\Backups") co_return base::Json{{"folders", {"C:\\Backups\\Daily"}}, {"error", ""}, {"truncated", true}};
    if (path == "C:\\Backups\\Daily") co_return base::Json{{"folders", base::Json::array()}, {"error", ""}};
    co_return base::Json{{"folders", base::Json::array()}};  // no "error": the listing failed
  }
  // The future gives the chosen path, or ends without a value when the picker is cancelled.
  Future<std::string> open() {
    return showDunmereFolderPicker(shell, [this](std::string p) { return list(std::move(p)); });
  }
  QWidget* root() { return window.host.rootWidget(); }
  bool selectable() { return findByKey(root(), "picker-select")->isEnabled(); }
  // Rows are found by the text they show, which is the full path, so the folder must be in the
  // listing currently on screen.
  void go(const char* folder) { tap(findByText(root(), folder)); }

  testing::TestWindow window;
  ShellContext& shell;
  std::vector<std::string> asked;
  bool offline = false;
};

TEST(FolderPickerTest, DriveRootsCannotBeChosenAndUpClimbsToTheRoot) {
  EXPECT_EQ(dunmereParentFolder("C:\\Backups\\Daily"), "C:\\Backups");
  // Just below a drive the parent keeps its backslash, "C:\" and not "C:", which is the form the
  // drive listing uses.
  EXPECT_EQ(dunmereParentFolder("C:\\Backups"), "C:\\");
  PickerRun p;
  Future<std::string> chosen = p.open();
  EXPECT_EQ(qobject_cast<QLabel*>(findByKey(p.root(), "picker-path"))->text(), "Local drives");
  EXPECT_FALSE(findByKey(p.root(), "picker-up"));
  EXPECT_FALSE(p.selectable());
  p.go("C:\\");
  EXPECT_FALSE(p.selectable());
  EXPECT_FALSE(findByKey(p.root(), "picker-up"));
  p.go("C:\\Backups");
  EXPECT_TRUE(p.selectable());
  EXPECT_TRUE(findByText(p.root(), "Folder list is too large; showing the first 200 folders."));
  p.go("C:\\Backups\\Daily");
  tap(findByKey(p.root(), "picker-up"));
  // Going up asks for the parent's listing again instead of reusing the one seen on the way down.
  EXPECT_EQ(p.asked.back(), "C:\\Backups");
  tap(findByKey(p.root(), "picker-up"));
  EXPECT_EQ(p.asked.back(), "C:\\");
  p.go("C:\\Backups");
  tap(findByKey(p.root(), "picker-select"));
  ASSERT_TRUE(chosen.isDone());
  EXPECT_EQ(chosen.value(), std::optional<std::string>("C:\\Backups"));
}

TEST(FolderPickerTest, FailedListingsAndRequestsShowTheirOwnTexts) {
  PickerRun p;
  Future<std::string> chosen = p.open();
  p.go("D:\\");  // answered without "error"
  EXPECT_TRUE(findByText(p.root(), "This folder is unavailable."));
  EXPECT_FALSE(p.selectable());
  tap(findByKey(p.root(), "picker-drives"));
  // A successful listing clears the error of the one before.
  EXPECT_FALSE(findByText(p.root(), "This folder is unavailable."));
  p.offline = true;  // the Host answered nothing within 40 polls
  p.go("C:\\");
  EXPECT_TRUE(findByText(p.root(), "Could not read folders. Check that the computer is online and try again."));
  // The request's own error text stays out of the picker; the user sees the general sentence
  // instead.
  EXPECT_FALSE(findByText(p.root(), "Folder request timed out"));
  EXPECT_EQ(qobject_cast<QLabel*>(findByKey(p.root(), "picker-path"))->text(), "Local drives");  // the previous listing stays
  tap(findByKey(p.root(), "picker-cancel"));
  ASSERT_TRUE(chosen.isDone());
  // Done but empty: cancelling finishes the future without a path, which a caller must tell apart
  // from a choice.
  EXPECT_FALSE(chosen.value());
}

}  // namespace
}  // namespace tarnwick::app
