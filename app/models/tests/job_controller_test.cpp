// The job table: the core's job events on its rows, resume, cancel, conflict batches, the
// one-way refusal box and the deletion's result listener, on the virtual clock against the
// stand-in core.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Member order matters: the window opens the session, and jobs is a reference into the file model
// that ffi keeps alive. Destruction runs in reverse, so the session handle goes before the window.
struct Jobs {
  SessionWindow w;
  std::shared_ptr<FFI> ffi = w.openSession("peer-1", SessionRole::fileTransfer, std::string(testing::kSessionId));
  JobController& jobs = ffi->fileModel().jobController();

  Entry file(const std::string& path, int64_t size = 100) {
    Entry e;
    e.path = path;
    e.name = path;
    e.size = size;
    return e;
  }
  bool finish(QCoro::Task<bool> task) { return QCoro::waitFor(std::move(task)); }
  // Dereferences the lookup unchecked, so it is only for ids that still have a row; use findJob
  // where the row may be gone.
  const JobProgress& row(int64_t id) { return *jobs.findJob(id); }
};

// Every value is text, numbers included, because the handlers parse ids, file numbers and sizes
// from strings.
base::Json jobEvent(std::initializer_list<std::pair<const std::string, std::string>> members) {
  base::Json e = base::Json::object();
  for (const auto& [k, v] : members) e[k] = v;
  return e;
}

TEST(JobControllerTest, JobNumbersComeFromTheCoreAndRowsFollowTheirEvents) {
  Jobs j;
  const int64_t a = j.jobs.addTransferJob(j.file("C:\\a.bin", 2048), false);
  const int64_t b = j.jobs.addTransferJob(j.file("C:\\b.bin"), true);
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(j.row(a).state, JobState::inProgress);

  j.jobs.tryUpdateJobProgress(jobEvent({{"id", std::to_string(a)}, {"file_num", "0"}, {"speed", "12.5"},
                                     {"finished_size", "1024"}}));
  EXPECT_EQ(j.row(a).finishedSize, 1024);
  EXPECT_DOUBLE_EQ(j.row(a).speed, 12.5);
  EXPECT_TRUE(j.row(a).fileNumReported);
  // A progress report with an unreadable field stops there and leaves the state alone.
  j.jobs.tryUpdateJobProgress(jobEvent({{"id", std::to_string(a)}, {"file_num", "1"}, {"speed", "fast"}}));
  // The file number is stored before the speed is parsed, so 1 stays although "fast" then fails.
  EXPECT_EQ(j.row(a).fileNum, 1);
  EXPECT_EQ(j.row(a).state, JobState::inProgress);
  // Progress failures are logged, not thrown, unlike the jobError case at the end of this test.
  EXPECT_TRUE(j.w.logged("Failed to tryUpdateJobProgress, evt: "));

  // A failed download stays failed when its "job_done" follows, and still reloads the panes.
  j.jobs.jobError(jobEvent({{"id", std::to_string(b)}, {"err", "denied"}, {"file_num", "0"}}));
  EXPECT_EQ(j.row(b).state, JobState::error);
  // The true result is what asks for the reload; the row itself keeps its error state and text.
  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(b)}, {"file_num", "0"}}))));
  EXPECT_EQ(j.row(b).state, JobState::error);
  EXPECT_EQ(j.row(b).err, "denied");

  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(a)}, {"file_num", "1"}, {"speed", "3"}}))));
  EXPECT_EQ(j.row(a).state, JobState::done);

  // "skipped" finishes a copy as skipped; a later error for a row the user cancelled is ignored.
  const int64_t c = j.jobs.addTransferJob(j.file("C:\\c.bin", 50), false);
  j.jobs.jobError(jobEvent({{"id", std::to_string(c)}, {"err", "skipped"}, {"file_num", "0"}}));
  EXPECT_EQ(j.row(c).state, JobState::done);
  // A skipped copy counts as fully finished: its finished size jumps to the entry's 50 although no
  // progress was reported.
  EXPECT_EQ(j.row(c).finishedSize, 50);
  EXPECT_EQ(j.row(c).display([](const std::string& s) { return s; }), "Skipped");
  const int64_t d = j.jobs.addTransferJob(j.file("C:\\d.bin"), false);
  j.jobs.updateJobStatus(d, std::nullopt, JobState::done);
  j.jobs.jobError(jobEvent({{"id", std::to_string(d)}, {"err", "late"}, {"file_num", "0"}}));
  // Had the late report been applied, this would read "late".
  EXPECT_EQ(j.row(d).err, "cancel");
  // A copy's error without a file number is refused whole; with no row there is nothing to read.
  const int64_t e = j.jobs.addTransferJob(j.file("C:\\e.bin"), false);
  EXPECT_THROW(j.jobs.jobError(jobEvent({{"id", std::to_string(e)}, {"err", "x"}})), std::exception);
  // The throw comes before the row is touched, so the job still counts as running.
  EXPECT_EQ(j.row(e).state, JobState::inProgress);
  EXPECT_NO_THROW(j.jobs.jobError(jobEvent({{"id", std::to_string(e + 100)}, {"err", "x"}})));
}

TEST(JobControllerTest, AStaleDeleteReportChangesNothing) {
  Jobs j;
  Entry folder = j.file("C:\\dir");
  folder.entryType = 1;
  const int64_t id = j.jobs.addDeleteDirJob(folder, false, 10);
  // With ten entries the file numbers run from 0 to 9. Report 5 moves the row forward and returns
  // false, as the deletion goes on; report 3 is older and returns true with the row still at 5;
  // report 9 is the last entry and finishes the job.
  EXPECT_FALSE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(id)}, {"file_num", "5"}}))));
  EXPECT_EQ(j.row(id).fileNum, 5);
  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(id)}, {"file_num", "3"}}))));
  EXPECT_EQ(j.row(id).fileNum, 5);
  // A folder deletion starts in state none, not inProgress as a transfer does, and stays there
  // until its last entry is reported.
  EXPECT_EQ(j.row(id).state, JobState::none);
  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(id)}, {"file_num", "9"}}))));
  EXPECT_EQ(j.row(id).state, JobState::done);
}

TEST(JobControllerTest, AFolderTotalThatNoIntegerHoldsIsRefused) {
  Jobs j;
  const int64_t id = j.jobs.addTransferJob(j.file("C:\\dir", 7), true);
  // The info member is JSON text inside the event, and total is spliced in raw, so a case can be a
  // number or, with its own quotes, a string.
  auto info = [&](const std::string& total) {
    return jobEvent({{"info", "{\"id\":" + std::to_string(id) + ",\"num_entries\":3,\"total_size\":" + total + "}"}});
  };
  j.jobs.updateFolderFiles(info("4096.7"));
  // The fraction is cut off, not rounded: 4096.7 gives 4096 rather than 4097.
  EXPECT_EQ(j.row(id).totalSize, 4096);
  // The first two lie outside the int64 range of about -9.22e18 to 9.22e18, and the third is a
  // string. Converting such a double to an integer is undefined in C++, so the range has to be
  // checked before the cast. Each refusal must leave the earlier 4096 in place.
  for (const char* total : {"1e300", "-1e19", "\"5\""}) {
    EXPECT_THROW(j.jobs.updateFolderFiles(info(total)), std::invalid_argument) << total;
    EXPECT_EQ(j.row(id).totalSize, 4096) << total;
  }
}

TEST(JobControllerTest, ABatchOfThreeIsCancelledAtOnceAndItsAnswerForgotten) {
  Jobs j;
  std::vector<int64_t> ids;
  for (const char* p : {"C:\\1", "C:\\2", "C:\\3"}) ids.push_back(j.jobs.addTransferJob(j.file(p), false));
  j.jobs.registerTransferConflictBatch(ids);
  const int64_t alone = j.jobs.addTransferJob(j.file("C:\\4"), false);
  // A batch of one gets its own number, which lets the test show that answers and cancels do not
  // spill over into another batch.
  j.jobs.registerTransferConflictBatch({alone});
  EXPECT_EQ(j.jobs.transferConflictBatchId(ids[0]), j.jobs.transferConflictBatchId(ids[2]));
  EXPECT_NE(j.jobs.transferConflictBatchId(ids[0]), j.jobs.transferConflictBatchId(alone));

  j.jobs.rememberTransferConflictBatch(ids[1], true);
  // The answer was given through the second job and is found through the third, so it belongs to
  // the batch and not to a single job.
  EXPECT_EQ(j.jobs.transferConflictRememberOverrideConfirm(j.jobs.transferConflictBatchId(ids[2])), true);
  // An empty optional means that no answer was remembered, which differs from a remembered false.
  EXPECT_EQ(j.jobs.transferConflictRememberOverrideConfirm(j.jobs.transferConflictBatchId(alone)), std::nullopt);

  j.w.callsOf("session_cancel_job");  // drop earlier calls
  j.w.taken.clear();
  // The task is kept instead of awaited: a QCoro task runs at once up to its first suspension, so
  // whatever the loop below sees was done before any answer could arrive.
  auto cancel = j.jobs.cancelTransferConflictBatch(ids[0]);
  // Rows are marked at once, before the first cancel request is answered.
  for (auto id : ids) {
    EXPECT_EQ(j.row(id).state, JobState::done);
    EXPECT_EQ(j.row(id).err, "cancel");
    EXPECT_FALSE(j.jobs.hasTransferConflictJob(id));
  }
  EXPECT_EQ(j.row(alone).state, JobState::inProgress);
  QCoro::waitFor(std::move(cancel));
  auto calls = j.w.callsOf("session_cancel_job");
  ASSERT_EQ(calls.size(), 3u);
  // Naming one job cancels the whole batch, and the requests go out in the order in which the ids
  // were registered.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i]["actId"], ids[i]);
  // Asked by batch number, because the cancelled jobs no longer lead to their batch.
  EXPECT_EQ(j.jobs.transferConflictRememberOverrideConfirm(1), std::nullopt);
}

TEST(JobControllerTest, OneWayRefusalsShowOneBoxPerThreeSeconds) {
  Jobs j;
  auto refusal = [&] {
    // Id 0 has no row here, so the refusal must be handled before, or without, a row lookup.
    j.jobs.jobError(jobEvent({{"id", "0"}, {"err", "one-way-file-transfer-tip"}, {"file_num", "0"}}));
  };
  auto& dialogs = j.ffi->dialogManager();
  QWidget page;
  dialogs.setOverlayState(&page);
  refusal();  // within the first 3 s after the controller was made: no box
  EXPECT_FALSE(!dialogs.openTags().empty());
  // The clock now stands at 3.5 s and the first box opens. The next refusal comes at 4.5 s, only 1
  // s after that box, and shows nothing; the one at 7.1 s is 3.6 s after it and shows a box again.
  j.w.advance(std::chrono::milliseconds(3500));
  refusal();
  EXPECT_TRUE(!dialogs.openTags().empty());
  // Closed here so that a tag found later can only belong to a new box.
  dialogs.dismissAll();
  j.w.advance(std::chrono::milliseconds(1000));
  refusal();
  EXPECT_FALSE(!dialogs.openTags().empty());
  j.w.advance(std::chrono::milliseconds(2600));  // 3.6 s after the first box
  refusal();
  EXPECT_TRUE(!dialogs.openTags().empty());
}

TEST(JobControllerTest, ALastJobIsPausedUntilResumedOrResumedAtOnce) {
  Jobs j;
  // The saved job arrives as JSON text in the value member, hence the inner dump. It has no id, so
  // loading it has to create a row.
  const base::Json paused{{"value", base::Json{{"remote", "/home/u/big"}, {"to", "C:\\Down\\big"}, {"show_hidden", false},
                                               {"file_num", 2}, {"is_remote", true}, {"auto_start", false}}
                                        .dump()}};
  QCoro::waitFor(j.jobs.loadLastJob(paused));
  ASSERT_EQ(j.jobs.jobTable().size(), 1u);
  // A copy, so its id and fields stay usable while later calls change the table.
  const auto row = j.jobs.jobTable()[0];
  EXPECT_EQ(row.state, JobState::paused);
  EXPECT_EQ(row.jobName, "/home/u/big");
  EXPECT_EQ(row.fileNum, 2);
  auto added = j.w.callsOf("session_add_job");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["path"], "/home/u/big");
  EXPECT_EQ(added[0]["to"], "C:\\Down\\big");
  EXPECT_EQ(added[0]["fileNum"], 2);
  // A paused job is already added to the core with its file number; only the resume request is
  // held back until resumeJob.
  EXPECT_TRUE(j.w.callsOf("session_resume_job").empty());
  j.jobs.resumeJob(row.id);
  EXPECT_EQ(j.row(row.id).state, JobState::inProgress);
  // The row changes state at once but the request goes out asynchronously, so the event loop is
  // pumped until it is seen.
  EXPECT_TRUE(j.w.pumpUntil([&] { return j.w.callsOf("session_resume_job").size() == 1; }));

  // Started automatically with its number: no new row; added again and resumed.
  j.w.taken.clear();
  const base::Json automatic{{"value", base::Json{{"id", row.id}, {"remote", "/home/u/big"}, {"to", "C:\\Down\\big"},
                                                  {"show_hidden", true}, {"file_num", 3}, {"is_remote", true},
                                                  {"auto_start", true}}
                                           .dump()}};
  QCoro::waitFor(j.jobs.loadLastJob(automatic));
  EXPECT_EQ(j.jobs.jobTable().size(), 1u);
  auto readded = j.w.callsOf("session_add_job");
  ASSERT_EQ(readded.size(), 1u);
  // The id in the saved job ties it to the existing row, so the core receives the same number
  // again in both the add and the resume.
  EXPECT_EQ(readded[0]["actId"], row.id);
  auto resumed = j.w.callsOf("session_resume_job");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["actId"], row.id);
}

TEST(JobControllerTest, TheResultListenerWaitsOnceAndOnlyForItsJob) {
  Jobs j;
  Entry f = j.file("C:\\gone.txt");
  const int64_t del = j.jobs.addDeleteFileJob(f, false);
  const int64_t copy = j.jobs.addTransferJob(j.file("C:\\copy.bin"), false);
  auto first = j.jobs.resultListener.start(del);
  auto second = j.jobs.resultListener.start(del);
  // Only one wait can be open at a time. The second start fails immediately and leaves the first
  // one pending.
  ASSERT_TRUE(second.isDone() && second.hasError());
  EXPECT_EQ(second.error(), "Already start listen");

  // A copy finishing meanwhile does not answer the deletion's wait.
  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(copy)}, {"file_num", "0"}}))));
  EXPECT_FALSE(first.isDone());
  j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(del)}, {"file_num", "0"}})));
  ASSERT_TRUE(first.isDone() && !first.hasError());
  // The wait is answered with the whole done event, so its id is still text here.
  EXPECT_EQ((*first.value())["id"], std::to_string(del));

  // Unanswered, it times out after 5 s.
  auto third = j.jobs.resultListener.start(del);
  j.w.advance(std::chrono::milliseconds(5000));
  // The listener can be started again once the earlier wait has ended, and the limit is inclusive:
  // exactly 5000 ms on the virtual clock is enough.
  ASSERT_TRUE(third.isDone());
  EXPECT_EQ(third.error(), "Time out");
}

TEST(JobControllerTest, ARowDeletedWhileItsEventsAreOnTheWayIsSkipped) {
  Jobs j;
  const int64_t a = j.jobs.addTransferJob(j.file("C:\\a"), false);
  const int64_t b = j.jobs.addTransferJob(j.file("C:\\b"), false);
  // Both jobs join a batch so that the removal has an entry to clear there as well as in the
  // table.
  j.jobs.registerTransferConflictBatch({a, b});
  QCoro::waitFor(j.jobs.removeJob(a));
  EXPECT_EQ(j.jobs.findJob(a), nullptr);
  EXPECT_FALSE(j.jobs.hasTransferConflictJob(a));
  // Removing a running job also cancels it in the core, with a single request.
  EXPECT_EQ(j.w.callsOf("session_cancel_job").size(), 1u);
  // Its later reports find no row and touch nothing else.
  j.jobs.tryUpdateJobProgress(jobEvent({{"id", std::to_string(a)}, {"file_num", "0"}, {"speed", "1"},
                                     {"finished_size", "5"}}));
  // A done report without a row still returns true, so callers must not take the result as proof
  // that the row exists.
  EXPECT_TRUE(j.finish(j.jobs.jobDone(jobEvent({{"id", std::to_string(a)}, {"file_num", "0"}}))));
  EXPECT_EQ(j.row(b).state, JobState::inProgress);
  EXPECT_EQ(j.row(b).finishedSize, 0);
  // With the first row gone, the remaining job has moved from position 1 to 0; positions are
  // therefore not stable across removals, while ids are.
  EXPECT_EQ(j.jobs.getJob(b), 0);
}

}  // namespace
}  // namespace tarnwick::app::models
