// The overwrite questions and the delete flow of a file-transfer session, a whole session end
// to end, and dropped files, against the stand-in core with real files on both sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/shell/images.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/models/tests/session_fixture.h"
#include "platform/fs/known_folders.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::models::file_questions_test {
namespace {

using testing::readTextFile;
using testing::SessionWindow;
using testing::writeTextFile;

// The wrapper takes the task by value, so its own coroutine frame keeps the task alive until it
// ends. The result is dropped, which lets Running hold a task of any result type in a single void
// member.
template <class T>
QCoro::Task<void> keepVoid(QCoro::Task<T> task) {
  co_await std::move(task);
}
// Holds a coroutine that a test has started but not awaited. A QCoro task runs up to its first
// suspension as soon as it is called, so the work is already under way here. The test then answers
// dialogs or sends events and polls done(). A plain blocking wait would leave nobody to click the
// question the task is waiting for.
struct Running {
  QCoro::Task<void> runner;
  template <class T>
  explicit Running(QCoro::Task<T> task) : runner(keepVoid(std::move(task))) {}
  bool done() const { return runner.isReady(); }
};


// One session with a local and a peer file tree under the same temporary folder. The window `w` is
// declared first and so is destroyed last, after the page and the ffi that were set up with it.
// The lookups below search `page`, because the dialogs are placed on it.
struct Session {
  SessionWindow w;
  std::filesystem::path system;
  std::shared_ptr<FFI> ffi;
  QWidget page;

  Session() {
    system = std::filesystem::path(w.env.folder().toStdString()) / "system";
    // This folder plays the local drive C:, and localHost() builds its paths under it. It is made
    // before the session opens.
    std::filesystem::create_directories(system / "C");
    w.standin().setPeerDescription(R"({"version":"1.4.0","platform":"Windows"})");
    setModuleAssetsRoot(TARNWICK_ASSETS_DIR);  // where the module, once started, finds its icons
    // The page must really be shown: isVisible() is false for a child of a hidden window, and
    // button(), check() and texts() skip whatever is not visible.
    page.resize(640, 480);
    page.show();
    ffi = w.openSession("peer-1", SessionRole::fileTransfer, std::string(testing::kSessionId));
    // The dialog manager gets a plain pointer to the page, before start(), so that a dialog raised
    // early in the session already has a place to appear.
    ffi->dialogManager().setOverlayState(&page);
    StartOptions options;
    options.isFileTransfer = true;
    ffi->connType = ConnType::fileTransfer;
    ffi->start("peer-1", options);
  }
  // Members are destroyed in reverse order, which would take the page away before the ffi.
  // Dropping this reference first lets go of the session while the page its dialogs use still
  // exists.
  ~Session() {
    ffi.reset();
  }
  FileModel& model() { return ffi->fileModel(); }
  FileController& local() { return model().localController(); }
  FileController& remote() { return model().remoteController(); }
  JobController& jobs() { return model().jobController(); }
  // Turns a path relative to the user's profile into the real file behind it. With the profile
  // "C:\Users\ann", "Downloads/a.txt" becomes system/C/Users/ann/Downloads/a.txt. Without a
  // backslash rfind gives npos, npos + 1 wraps to 0, and the whole string is used as the name.
  std::filesystem::path localHost(const std::string& rel) {
    const auto profile = platform::fs::userProfileFolder();
    return system / "C" / "Users" / profile.substr(profile.rfind('\\') + 1) / rel;
  }
  // The peer's counterpart: "Downloads/a.txt" here is the file the session sees as
  // C:\Users\standin\Downloads\a.txt.
  std::filesystem::path peerHost(const std::string& rel) {
    return std::filesystem::path(w.env.folder().toStdString()) / "peer_files" / "C" / "Users" / "standin" / rel;
  }
  bool until(const std::function<bool()>& done) { return w.pumpUntil(done); }
  // Both panes must have reached Downloads before a test touches them; until then their entries
  // belong to another folder or to none.
  bool ready() {
    return until([&] {
      return local().directory.path.ends_with("\\Downloads") && remote().directory.path.ends_with("\\Downloads");
    });
  }
  // A refresh shares a read of the same peer folder that is still out (such as the one a delete
  // starts as it ends), and that read may predate the test's changes to the folder: the refresh
  // waits for it to be over, so that its own read goes out after the changes.
  bool reload(FileController& pane) {
    // A local pane skips this wait and refreshes straight away. A wait that fails ends the reload
    // with false, so callers assert the result.
    if (!pane.isLocal &&
        !until([&] { return !model().fileFetcher().hasPendingRemoteRead(pane.directory.path); }))
      return false;
    Running r(pane.refresh());
    return until([&] { return r.done(); });
  }
  // Looks only in the pane's last listing, not on disk. A file written since then gives nullptr
  // until reload() has run, so tests reload before they collect items.
  EntryPtr entry(FileController& pane, const std::string& name) {
    for (const auto& e : pane.directory.entries)
      if (e->name == name) return e;
    return nullptr;
  }
  // The text must match exactly. Buttons of dialogs that are closed but not yet deleted can still
  // be children of the page, hence the visibility test.
  QPushButton* button(const QString& text) {
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }
  // Returns nullptr when the open dialog offers no check, which the delete test uses to prove that
  // single questions have none.
  QCheckBox* check() {
    for (auto* b : page.findChildren<QCheckBox*>())
      if (b->isVisible()) return b;
    return nullptr;
  }
  // Joins the visible labels of the whole page, so a contains() test on it does not tell which
  // label held the words.
  QString texts() {
    QStringList all;
    for (auto* l : page.findChildren<QLabel*>())
      if (l->isVisible()) all << l->text();
    return all.join("|");
  }
  // A question is up: a delete question at once, an overwrite question at the queue's next
  // tick (the virtual clock moves one tick once the question is queued).
  bool asked() {
    auto& loop = model().evtLoop();
    if (!until([&] { return button("OK") != nullptr || !loop.events.empty(); })) return false;
    // The clock moves only when no dialog is up and the queue is not already being drained. An
    // overwrite question would otherwise stay queued, since virtual time does not pass by itself;
    // a delete question never needs the tick.
    if (!button("OK") && !loop.draining()) w.advance(std::chrono::milliseconds(100));
    return until([&] { return button("OK") != nullptr; });
  }
  bool quiet() { return until([&] { return ffi->dialogManager().openTags().empty(); }); }
  // Answers the open question; with `remember` the check is set first.
  void answer(const QString& which, bool remember = false) {
    // The ASSERT macros return from this helper only, not from the test that called it. After a
    // failure here the test goes on, and its later waits may fail as well.
    ASSERT_TRUE(asked());
    if (remember) {
      ASSERT_TRUE(check()) << texts().toStdString();
      check()->setChecked(true);
    }
    // The click may delete the dialog together with its button, and the QPointer then turns null
    // instead of dangling. Waiting until the button is gone or hidden matters when questions
    // follow each other: a second answer("OK") could otherwise find the old button and click it
    // again.
    QPointer<QPushButton> b = button(which);
    ASSERT_TRUE(b) << which.toStdString();
    b->click();
    ASSERT_TRUE(until([&] { return !b || !b->isVisible(); }));
  }
  // Steps the core's copies until none is left (false when some still wait after 200 steps).
  bool runJobs() {
    for (int i = 0; i < 200; ++i)
      if (w.standin().stepFileJobs(1) == 0) return true;
    return false;
  }
  std::vector<nlohmann::json> calls(const char* name) { return w.callsOf(name); }
  void step(int n = 1) { w.standin().stepFileJobs(n); }
  void screenshot(const QString& name) {
    // Lets pending layout and paint events run first, so that the grab shows the dialog in its
    // final shape.
    QApplication::processEvents();
    const QString dir = TARNWICK_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    EXPECT_TRUE(page.grab().save(dir + "/" + name));
  }
};

// Three uploads of files that exist on the peer, started together as one batch.
std::vector<int64_t> uploadThree(Session& s, const std::string& folder) {
  // The two sides get different contents, such as "new a.txt" and "old a.txt", so reading the
  // peer's file afterwards tells whether it was overwritten. A second call in the same session
  // puts the old contents back on the peer.
  std::vector<EntryPtr> items;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    writeTextFile(s.localHost("Downloads/" + folder + "/" + name), std::string("new ") + name);
    writeTextFile(s.peerHost("Downloads/" + std::string(name)), std::string("old ") + name);
  }
  Running open(s.local().openDirectory(s.local().homePath() + "\\Downloads\\" + folder));
  // EXPECT is used because this function returns a value, and the ASSERT macros work only in
  // functions returning void. Callers that index the ids check their count themselves.
  EXPECT_TRUE(s.until([&] { return open.done(); }));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) items.push_back(s.entry(s.local(), name));
  // New jobs are added at the end of the table, so the rows from this index on are the ones this
  // call started. Jobs of an earlier batch stay in front and are left out.
  const auto before = s.jobs().jobTable().size();
  Running send(s.local().sendFiles(true, items));
  EXPECT_TRUE(s.until([&] { return send.done(); }));
  std::vector<int64_t> ids;
  for (size_t i = before; i < s.jobs().jobTable().size(); ++i) ids.push_back(s.jobs().jobTable()[i].id);
  return ids;
}

TEST(FileQuestionsTest, AnAnswerWithTheCheckCoversTheRestOfItsBatch) {
  for (const QString& which : {QString("OK"), QString("Skip")}) {
    Session s;
    // The second number is the bytes copied per step, as the 4-byte steps of the EndToEnd test
    // show. At 1048576 bytes one step is far more than these short files need.
    s.w.standin().setFilePace(0, 1 << 20);
    ASSERT_TRUE(s.ready());
    auto ids = uploadThree(s, "batch");
    ASSERT_EQ(ids.size(), 3u);
    s.step();  // each job meets its existing file and asks
    ASSERT_TRUE(s.asked());
    EXPECT_TRUE(s.texts().contains("This file exists, skip or overwrite this file?"));
    EXPECT_TRUE(s.texts().contains("a.txt"));
    if (which == "OK") {
      s.screenshot("file_overwrite_question.png");
      // The title leads with the red warning; Skip shows its blue "next" mark.
      QWidget* title = nullptr;
      for (auto* row : s.page.findChildren<QWidget*>("dialogTitle"))
        if (row->isVisible()) title = row;
      ASSERT_TRUE(title);
      // The search stops at the direct children of the title row, so a label nested deeper is not
      // mistaken for the warning picture.
      auto* warning = title->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
      ASSERT_TRUE(testing::showsPicture(warning));
      // Converting to ARGB32 gives pixels the same layout as the expected colour: alpha FF, red
      // F4, green 43, blue 36.
      EXPECT_EQ(testing::inkCoverage(warning->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), 0xFFF44336).offInk, 0);
      QPushButton* skip = s.button("Skip");
      ASSERT_TRUE(testing::drawsIcon(skip));
      const auto mark = testing::inkCoverage(skip->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32), 0xFF0071FF);
      // The lower bound keeps a blank icon from passing, as it would have no ink of a wrong colour
      // either.
      EXPECT_GT(mark.covered, 18);
      EXPECT_EQ(mark.offInk, 0);
    }
    s.answer(which, true);
    // One click leads to three calls, one for each job: the remembered answer is sent for the two
    // jobs that were never shown to the user, with the same two flags.
    ASSERT_TRUE(s.until([&] { return s.calls("session_set_confirm_override_file").size() == 3; }));
    for (const auto& c : s.calls("session_set_confirm_override_file")) {
      EXPECT_EQ(c["needOverride"], which == "OK");
      EXPECT_EQ(c["remember"], true);
    }
    EXPECT_TRUE(s.quiet());
    EXPECT_TRUE(s.runJobs());
    ASSERT_TRUE(s.until([&] {
      return std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return s.jobs().findJob(id)->state == JobState::done; });
    }));
    // c.txt is the last of the batch and no dialog asked about it, so its contents show that the
    // remembered answer took effect on the peer's disk.
    EXPECT_EQ(readTextFile(s.peerHost("Downloads/c.txt")), which == "OK" ? "new c.txt" : "old c.txt");
    // A skipped job also ends as done; the err text is what sets it apart from a finished copy.
    if (which == "Skip") {
      EXPECT_EQ(s.jobs().findJob(ids[2])->err, "skipped");
    }
  }
}

TEST(FileQuestionsTest, CancelEndsTheBatchAndOkWithoutTheCheckAsksAgain) {
  Session s;
  s.w.standin().setFilePace(0, 1 << 20);
  ASSERT_TRUE(s.ready());
  auto ids = uploadThree(s, "cancel");
  s.step();
  s.answer("Cancel");
  // The states are read without another wait, so cancelling must have marked the whole batch by
  // the time the dialog is gone. Only the calls to the core are waited for.
  for (auto id : ids) {
    EXPECT_EQ(s.jobs().findJob(id)->state, JobState::done);
    EXPECT_EQ(s.jobs().findJob(id)->err, "cancel");
  }
  ASSERT_TRUE(s.until([&] { return s.calls("session_cancel_job").size() == 3; }));
  EXPECT_TRUE(s.calls("session_set_confirm_override_file").empty());
  EXPECT_TRUE(s.quiet());  // the other two questions were dropped as inactive
  EXPECT_EQ(readTextFile(s.peerHost("Downloads/b.txt")), "old b.txt");

  s.w.taken.clear();
  auto more = uploadThree(s, "again");
  s.step();
  // Three answers are needed for three files. The cancelled batch leaves nothing behind that would
  // answer for this one.
  s.answer("OK");
  s.answer("OK");  // asked again: no check was set
  s.answer("Skip");
  ASSERT_TRUE(s.until([&] { return s.calls("session_set_confirm_override_file").size() == 3; }));
  for (const auto& c : s.calls("session_set_confirm_override_file")) EXPECT_EQ(c["remember"], false);
}

TEST(FileQuestionsTest, AnotherBatchBetweenIsAskedAndTheRememberedBatchIsNot) {
  Session s;
  s.w.standin().setFilePace(0, 1 << 20);
  ASSERT_TRUE(s.ready());
  auto first = uploadThree(s, "one");
  // One question of the batch answered with the check; then another batch's question arrives
  // before the batch's others.
  auto question = [&](int64_t id, const char* file) {
    // Sends the event the core would send on a conflict, with ids and numbers as strings. The test
    // never steps the copies, so these events alone decide which question comes first.
    const std::string e = nlohmann::json{{"name", "override_file_confirm"}, {"id", std::to_string(id)}, {"file_num", "0"},
                                         {"read_path", file}, {"is_upload", "true"}, {"is_identical", "false"}}
                              .dump();
    s.w.standin().sessionEvent(testing::kSessionId, e.c_str());
  };
  // This job forms a batch of its own, so the answer remembered for the first batch must not reach
  // it.
  const int64_t other = s.jobs().addTransferJob(Entry{}, false);
  s.jobs().registerTransferConflictBatch({other});
  question(first[0], "C:\\first.txt");
  s.answer("OK", true);
  question(other, "C:\\other.txt");
  // This conflict is queued behind the other batch's. It gets no dialog, but its answer still
  // follows in turn: answers[0] is for first[0], answers[1] for the other job and answers[2] for
  // first[1]. Skip on the other job leaves the remembered OK of the first batch as it was.
  question(first[1], "C:\\second.txt");
  ASSERT_TRUE(s.asked());
  EXPECT_TRUE(s.texts().contains("other.txt"));
  s.answer("Skip");
  ASSERT_TRUE(s.until([&] { return s.calls("session_set_confirm_override_file").size() == 3; }));
  const auto answers = s.calls("session_set_confirm_override_file");
  EXPECT_EQ(answers[1]["actId"], other);
  EXPECT_EQ(answers[1]["needOverride"], false);
  EXPECT_EQ(answers[2]["actId"], first[1]);
  EXPECT_EQ(answers[2]["needOverride"], true);
  EXPECT_TRUE(s.quiet());

  // After close no question is asked until the next onReady; a stale one is dropped.
  Running closing(s.model().close());
  ASSERT_TRUE(s.until([&] { return closing.done(); }));
  EXPECT_FALSE(s.model().evtLoop().ticking());
  question(first[2], "C:\\third.txt");
  // This is five times the step that asked() uses to bring up a question. The event must still be
  // in the queue afterwards, which shows that the queue stands still and did not drop it.
  s.w.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(s.until([&] { return s.model().evtLoop().events.size() == 1; }));
  EXPECT_TRUE(s.ffi->dialogManager().openTags().empty());
  // No job here has this id. The call goes straight to the model, past the stopped queue, and the
  // log line is the visible result.
  s.model().postOverrideFileConfirm(nlohmann::json{{"id", "999999"}, {"file_num", "0"}});
  EXPECT_TRUE(s.w.logged("Ignore stale override confirm event: "));
}

TEST(FileQuestionsTest, DeletingAFolderAsksPerFileAndRemovesTheTreeLast) {
  Session s;
  ASSERT_TRUE(s.ready());
  for (const char* f : {"x/1.txt", "x/2.txt", "x/sub/3.txt"}) writeTextFile(s.peerHost("Downloads/" + std::string(f)), "d");
  std::filesystem::create_directories(s.peerHost("Downloads/hollow"));
  writeTextFile(s.peerHost("Downloads/single.txt"), "s");
  ASSERT_TRUE(s.reload(s.remote()));
  // One entry lies inside the folder about to be deleted and one outside it. Only the outer one
  // may remain, or going back would lead to a folder that no longer exists.
  s.remote().history = {"C:\\Users\\standin\\Downloads\\x\\sub", "C:\\Users\\standin"};
  const std::vector<EntryPtr> delItems{s.entry(s.remote(), "x")};
  Running del(s.remote().removeAction(false, delItems));
  for (int i = 1; i <= 3; ++i) {
    // answer() returns once the old dialog is gone, which can be before the next one is up, so the
    // wait comes before the texts are read. The count takes in the file in the subfolder: 1/3,
    // 2/3, 3/3.
    ASSERT_TRUE(s.asked());
    EXPECT_TRUE(s.texts().contains("Not an empty directory (" + QString::number(i) + "/3)")) << s.texts().toStdString();
    EXPECT_TRUE(s.texts().contains("This is irreversible!"));
    if (i == 1) s.screenshot("file_delete_question.png");
    s.answer("OK");
  }
  ASSERT_TRUE(s.until([&] { return del.done(); }));
  EXPECT_FALSE(std::filesystem::exists(s.peerHost("Downloads/x")));
  EXPECT_EQ(s.remote().history, std::vector<std::string>{"C:\\Users\\standin"});
  const auto& row = s.jobs().jobTable().back();
  EXPECT_EQ(row.type, JobType::deleteDir);
  EXPECT_TRUE(s.until([&] { return s.jobs().jobTable().back().state == JobState::done; }));

  // With the check set at the first question the rest go without asking; an empty folder
  // asks once; one file asks without counter or check.
  for (const char* f : {"y/1.txt", "y/2.txt", "y/3.txt"}) writeTextFile(s.peerHost("Downloads/" + std::string(f)), "d");
  ASSERT_TRUE(s.reload(s.remote()));
  const std::vector<EntryPtr> allItems{s.entry(s.remote(), "y"), s.entry(s.remote(), "hollow"),
                                                s.entry(s.remote(), "single.txt")};
  Running all(s.remote().removeAction(false, allItems));
  // The check holds for the files of "y" alone. The next item, the empty folder, asks again.
  s.answer("OK", true);
  ASSERT_TRUE(s.asked());
  EXPECT_TRUE(s.texts().contains("Are you sure you want to delete this empty directory?"));
  EXPECT_FALSE(s.check());
  // Cancel here passes over this one item; the deletion goes on to single.txt, and "hollow" must
  // still exist at the end.
  s.answer("Cancel");
  ASSERT_TRUE(s.asked());
  EXPECT_TRUE(s.texts().contains("Are you sure you want to delete this file?"));
  EXPECT_FALSE(s.texts().contains("(1/"));
  EXPECT_FALSE(s.check());
  s.answer("OK");
  ASSERT_TRUE(s.until([&] { return all.done(); }));
  EXPECT_FALSE(std::filesystem::exists(s.peerHost("Downloads/y")));
  EXPECT_TRUE(std::filesystem::exists(s.peerHost("Downloads/hollow")));
  EXPECT_FALSE(std::filesystem::exists(s.peerHost("Downloads/single.txt")));
  auto removes = s.calls("session_remove_file");
  // Three files of "x", three of "y" and single.txt make 7 calls. The check saves questions, not
  // calls, and the cancelled empty folder adds none.
  EXPECT_EQ(removes.size(), 3u + 3u + 1u);
}

TEST(FileQuestionsTest, ACopyFinishingMidDeleteDoesNotEndTheDeletionsWait) {
  Session s;
  ASSERT_TRUE(s.ready());
  writeTextFile(s.peerHost("Downloads/z/1.txt"), "1");
  writeTextFile(s.peerHost("Downloads/z/2.txt"), "2");
  ASSERT_TRUE(s.reload(s.remote()));
  // The core takes the deletions but answers them only when the test says.
  s.w.standin().answer("session_remove_file", nlohmann::json{{"value", nullptr}}, 2);
  const std::vector<EntryPtr> delItems{s.entry(s.remote(), "z")};
  Running del(s.remote().removeAction(false, delItems));
  s.answer("OK");
  ASSERT_TRUE(s.until([&] { return s.calls("session_remove_file").size() == 1; }));
  // The deletion's row is the last one only until the copy below adds its own, so the id has to be
  // read here.
  const int64_t number = s.jobs().jobTable().back().id;
  // A copy's "job_done" meanwhile: the deletion still waits, nothing is removed yet.
  const int64_t copy = s.jobs().addTransferJob(Entry{}, false);
  const std::string copyDone =
      nlohmann::json{{"name", "job_done"}, {"id", std::to_string(copy)}, {"file_num", "0"}, {"speed", "0"}}.dump();
  s.w.standin().sessionEvent(testing::kSessionId, copyDone.c_str());
  ASSERT_TRUE(s.until([&] { return s.jobs().findJob(copy)->state == JobState::done; }));
  EXPECT_FALSE(s.button("OK"));
  // The listener is still waiting after the copy's row has turned done: a result under another
  // job's id must not be taken for the deletion's.
  EXPECT_TRUE(s.jobs().resultListener.waiting());
  const std::string ownDone =
      nlohmann::json{{"name", "job_done"}, {"id", std::to_string(number)}, {"file_num", "0"}, {"speed", "0"}}.dump();
  s.w.standin().sessionEvent(testing::kSessionId, ownDone.c_str());
  s.answer("OK");  // the second file is asked only now
  const std::string lastDone =
      nlohmann::json{{"name", "job_done"}, {"id", std::to_string(number)}, {"file_num", "1"}, {"speed", "0"}}.dump();
  // The end of the second file is reported only after its removal was requested. Sent sooner, it
  // would come before the deletion had anything to wait for.
  ASSERT_TRUE(s.until([&] { return s.calls("session_remove_file").size() == 2; }));
  s.w.standin().sessionEvent(testing::kSessionId, lastDone.c_str());
  ASSERT_TRUE(s.until([&] { return del.done(); }));
  // The folders go in a single call after the last file, not one by one.
  EXPECT_EQ(s.calls("session_remove_all_empty_dirs").size(), 1u);
}

TEST(FileSessionTest, EndToEnd) {
  Session s;
  // Four bytes a step is slow enough to catch a copy halfway through.
  s.w.standin().setFilePace(0, 4);
  ASSERT_TRUE(s.ready());
  // Both sides list.
  writeTextFile(s.localHost("Downloads/up/a.txt"), "upload-a");
  writeTextFile(s.localHost("Downloads/up/deep/b.txt"), "upload-b");
  std::filesystem::create_directories(s.localHost("Downloads/up/none"));
  writeTextFile(s.peerHost("Downloads/down/c.txt"), "download-c");
  std::filesystem::create_directories(s.peerHost("Downloads/down/nothing"));
  ASSERT_TRUE(s.reload(s.local()) && s.reload(s.remote()));
  ASSERT_TRUE(s.entry(s.local(), "up") && s.entry(s.remote(), "down"));

  // A folder each way, with progress as the core steps them.
  const std::vector<EntryPtr> upItems{s.entry(s.local(), "up")};
  Running up(s.local().sendFiles(true, upItems));
  const std::vector<EntryPtr> downItems{s.entry(s.remote(), "down")};
  Running down(s.remote().sendFiles(false, downItems));
  ASSERT_TRUE(s.until([&] { return up.done() && down.done(); }));
  // The upload was started first and the download second, so they are the last two rows in that
  // order.
  const auto& table = s.jobs().jobTable();
  const int64_t upId = table[table.size() - 2].id, downId = table.back().id;
  // The entry counts cover files only: two for "up" and one for "down", although each folder also
  // holds an empty one. Stepping waits for them, since the percentage needs the total size.
  ASSERT_TRUE(s.until([&] { return s.jobs().findJob(upId)->numEntries == 2 && s.jobs().findJob(downId)->numEntries == 1; }));
  s.step(1);
  // "upload-a" and "upload-b" are 8 bytes each, 16 in total, so one step of 4 bytes is 25%.
  ASSERT_TRUE(s.until([&] { return s.jobs().findJob(upId)->finishedSize == 4; }));
  EXPECT_EQ(s.jobs().findJob(upId)->state, JobState::inProgress);
  EXPECT_EQ(s.jobs().findJob(upId)->percentText(), "25%");
  EXPECT_TRUE(s.runJobs());
  ASSERT_TRUE(s.until([&] {
    return s.jobs().findJob(upId)->state == JobState::done && s.jobs().findJob(downId)->state == JobState::done;
  }));
  EXPECT_EQ(readTextFile(s.peerHost("Downloads/up/deep/b.txt")), "upload-b");
  EXPECT_EQ(readTextFile(s.localHost("Downloads/down/c.txt")), "download-c");
  EXPECT_TRUE(s.until([&] { return std::filesystem::exists(s.peerHost("Downloads/up/none")) && std::filesystem::exists(s.localHost("Downloads/down/nothing")); }));

  // The same folder again: its two files conflict; the answer with the check covers both.
  ASSERT_TRUE(s.reload(s.local()));
  // This is one job with two files, unlike the batches of three jobs above. The core keeps the
  // answer within the job, so one call is enough where a batch needs one for each job.
  const std::vector<EntryPtr> againItems{s.entry(s.local(), "up")};
  Running again(s.local().sendFiles(true, againItems));
  ASSERT_TRUE(s.until([&] { return again.done(); }));
  s.step(1);
  s.answer("OK", true);
  ASSERT_TRUE(s.until([&] { return !s.calls("session_set_confirm_override_file").empty(); }));
  EXPECT_TRUE(s.runJobs());
  ASSERT_TRUE(s.until([&] { return s.jobs().jobTable().back().state == JobState::done; }));
  EXPECT_EQ(s.calls("session_set_confirm_override_file").size(), 1u);  // the core remembered the second

  // Delete the downloaded folder on this computer.
  ASSERT_TRUE(s.reload(s.local()));
  const std::vector<EntryPtr> delItems{s.entry(s.local(), "down")};
  Running del(s.local().removeAction(true, delItems));
  // The folder holds one file, c.txt, beside an empty subfolder, so a single question covers the
  // whole tree.
  s.answer("OK");
  ASSERT_TRUE(s.until([&] { return del.done(); }));
  EXPECT_FALSE(std::filesystem::exists(s.localHost("Downloads/down")));

  // The core offers the last unfinished copy: it waits paused, then resumes from its file.
  writeTextFile(s.peerHost("Downloads/last/1.txt"), "one");
  writeTextFile(s.peerHost("Downloads/last/2.txt"), "two");
  // The value is itself JSON packed into a string, hence the inner dump(). file_num counts from 0,
  // so 1 means that 2.txt is next, and with auto_start false the job stays paused until
  // resumeJob().
  const base::Json offer{{"name", "load_last_job"},
                         {"value", base::Json{{"remote", "C:\\Users\\standin\\Downloads\\last"},
                                              {"to", s.local().homePath() + "\\Downloads\\last"},
                                              {"show_hidden", false}, {"file_num", 1}, {"is_remote", true},
                                              {"auto_start", false}}
                                       .dump()}};
  s.w.standin().sessionEvent(testing::kSessionId, offer.dump().c_str());
  ASSERT_TRUE(s.until([&] { return s.jobs().jobTable().back().state == JobState::paused; }));
  const int64_t last = s.jobs().jobTable().back().id;
  // The paused job must be known to the core before it is resumed, so the test waits for this call
  // first.
  ASSERT_TRUE(s.until([&] { return s.calls("session_add_job").size() == 1; }));
  s.jobs().resumeJob(last);
  ASSERT_TRUE(s.until([&] { return s.calls("session_resume_job").size() == 1; }));
  EXPECT_TRUE(s.runJobs());
  ASSERT_TRUE(s.until([&] { return s.jobs().findJob(last)->state == JobState::done; }));
  EXPECT_EQ(readTextFile(s.localHost("Downloads/last/2.txt")), "two");
  EXPECT_FALSE(std::filesystem::exists(s.localHost("Downloads/last/1.txt")));  // it went on from file 1
}

TEST(FileSessionTest, DroppedFilesGoToThePeersDesktopOnceReady) {
  Session s;
  writeTextFile(s.localHost("Documents/report.txt"), "r");
  // Both the sender and the files are set before events are pumped, so they are in place when the
  // session becomes ready. There is no ready() here, because the remote pane ends up on the
  // Desktop and not in Downloads. The copy also finishes without step().
  s.model().sendDropped = tarnwickSendDroppedFilesOf;
  s.model().pendingDroppedFiles = std::vector<std::string>{(s.localHost("Documents/report.txt")).string()};
  ASSERT_TRUE(s.until([&] { return std::filesystem::exists(s.peerHost("Desktop/report.txt")); }));
  EXPECT_EQ(s.remote().directory.path, "C:\\Users\\standin\\Desktop");
  // The list is emptied once taken, so a later onReady() does not send the same files again.
  EXPECT_FALSE(s.model().pendingDroppedFiles.has_value());

  // A drop the peer cannot take shows one message box.
  s.model().pendingDroppedFiles = std::vector<std::string>{"relative.txt"};
  // The session is already up, so the test calls onReady() itself to have the second drop picked
  // up. The bare name "relative.txt" has no drive or folder.
  Running again(s.model().onReady());
  ASSERT_TRUE(s.until([&] { return again.done(); }));
  EXPECT_FALSE(s.ffi->dialogManager().openTags().empty());
  EXPECT_FALSE(std::filesystem::exists(s.peerHost("Desktop/relative.txt")));
}

}  // namespace
}  // namespace tarnwick::app::models::file_questions_test
