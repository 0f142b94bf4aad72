#pragma once
// The copy and delete jobs of one file-transfer session: the rows of the transfer list, the
// core's job events applied to them, the last unfinished job the core offers to resume, and
// the conflict batches whose remembered overwrite answer covers the jobs started together.
//
// Rows may be removed (the transfer list's Delete), so nobody keeps a row index or pointer
// across a wait: look the row up by its job number again afterwards and skip it when gone.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/models/file_records.h"
#include "app/models/job_records.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class CorvexaImpl;
class DialogStack;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

// The one-shot waiter of a deletion for the result of its job.
class JobResultListener {
 public:
  static constexpr std::chrono::seconds timeoutSecond{5};
  explicit JobResultListener(UiTimers* timers) : timers_(timers) {}

  // Waits for the result of job `jobId`; results of other jobs do not end the wait.
  Future<base::Json> start(int64_t jobId);
  // Hands a job's result to the wait, when it waits for that job.
  void complete(int64_t jobId, const base::Json& event);
  bool waiting() const { return completer_.has_value(); }

 private:
  UiTimers* timers_;
  std::optional<Completer<base::Json>> completer_;
  int64_t jobId_ = 0;
  std::unique_ptr<UiTimer> timer_;
};

class JobController : public ChangeNotifier {
 public:
  struct Hooks {
    UiTimers* timers = nullptr;
    std::function<std::string()> getSessionID;
    std::function<CorvexaImpl*()> core;
    std::function<DialogStack*()> getDialogManager;
    std::function<std::string(const std::string&)> translate;
    std::function<void(const std::string&)> log;
    JobID* jobID = nullptr;  // the window's job numbers
  };
  explicit JobController(Hooks hooks);

  const std::vector<JobProgress>& jobTable() const { return jobTable_; }
  // The row of a job number, or null; valid until the next wait.
  JobProgress* findJob(int64_t id);
  // The index of the first row of that number, or -1; valid until the next wait.
  int getJob(int64_t id) const;
  // The transfer list's Delete: the row leaves, then its job is cancelled.
  QCoro::Task<void> removeJob(int64_t id);

  int64_t addTransferJob(const Entry& entry, bool isRemote);
  int64_t addDeleteFileJob(const Entry& entry, bool isRemote);
  int64_t addDeleteDirJob(const Entry& entry, bool isRemote, int64_t numEntries);
  void updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state);
  void resumeJob(int64_t id);
  QCoro::Task<void> cancelJob(int64_t id);

  void tryUpdateJobProgress(const base::Json& event);
  // True when both sides are to be read again.
  QCoro::Task<bool> jobDone(const base::Json& event);
  void jobError(const base::Json& event);
  QCoro::Task<void> loadLastJob(const base::Json& event);
  void updateFolderFiles(const base::Json& event);

  void registerTransferConflictBatch(const std::vector<int64_t>& ids);
  void unregisterTransferConflictJob(int64_t id);
  bool hasTransferConflictJob(int64_t id) const { return conflictBatches_.count(id) != 0; }
  std::optional<int64_t> transferConflictBatchId(int64_t id) const;
  void rememberTransferConflictBatch(int64_t id, std::optional<bool> answer);
  std::optional<int64_t> rememberedBatchId() const { return rememberedBatchId_; }
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int64_t> batch) const;
  QCoro::Task<void> cancelTransferConflictBatch(int64_t id);

  JobResultListener resultListener;
  int64_t nextJobNumber();

 private:
  void releaseBatchOf(int64_t id);
  void log(const std::string& line) const {
    if (hooks_.log) hooks_.log(line);
  }
  std::string tr(const std::string& s) const { return hooks_.translate ? hooks_.translate(s) : s; }

  Hooks hooks_;
  std::vector<JobProgress> jobTable_;
  int64_t nextBatchId_ = 1;
  std::map<int64_t, int64_t> conflictBatches_;
  std::optional<int64_t> rememberedBatchId_;
  std::optional<bool> rememberedOverrideConfirm_;
  std::chrono::milliseconds lastOneWayTipMs_{0};
  JobID ownJobID_;  // used when the window gave none

 public:
  ~JobController() { lifetime_.expire(); }

 private:
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
