/*
 * Keeps the table of file jobs and updates it from the core's events. A job gets a number, a row
 * and a notification; progress, done and error events then find the row by that number and change
 * its state. Deletions can be awaited one at a time through the result listener, which an event or
 * a timeout completes. Transfers can also belong to a conflict batch, which shares one remembered
 * overwrite answer and is dropped once its last job leaves. Notifying listeners may change the
 * table, so row pointers are not kept across it.
 */
#include "app/models/job_controller.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "app/shell/dialog_stack.h"
#include "app/shell/prompts.h"
#include "app/native/corvexa_impl.h"
#include "base/json/json_numbers.h"

namespace tarnwick::app::models {

namespace {

// A member that is a text holding a whole decimal number.
std::optional<int64_t> intText(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12a", " 12" and an empty text are refused, as is a number
  // too large for 64 bits. "-5" is accepted.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A member that is a number or its decimal text (the core sends job numbers either way).
std::optional<int64_t> idOf(const base::Json& event) {
  auto it = event.find("id");
  if (it != event.end() && it->is_number_integer()) return it->get<int64_t>();
  return intText(event, "id");
}

std::optional<double> realText(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Comparing with the full size refuses trailing characters. strtod itself skips leading blanks
  // and follows the C locale's decimal point.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

bool isText(const base::Json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string();
}

// Gives the text itself for a string and the JSON form for other values, so an error that is not a
// string can still be shown. A missing member gives an empty text.
std::string textForm(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Only one wait can be open; a second start fails at once and leaves the first untouched. Without
// timers the wait has no time limit.
Future<base::Json> JobResultListener::start(int64_t jobId) {
  if (completer_) return Future<base::Json>::failed("Already start listen");
  completer_.emplace();
  jobId_ = jobId;
  auto result = completer_->future();
  if (timers_) {
    timer_ = timers_->singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(timeoutSecond), [this] {
      // The completer is moved out and the listener freed before failing it, so a waiter that runs
      // on can call start() again. The reset is needed because a moved-from optional still counts
      // as filled.
      auto pending = std::move(completer_);
      completer_.reset();
      timer_.reset();
      if (pending) pending->fail("Time out");
    });
  }
  return result;
}

void JobResultListener::complete(int64_t jobId, const base::Json& event) {
  // Events of other jobs, and those arriving after the timeout, are ignored.
  if (!completer_ || jobId != jobId_) return;
  auto pending = std::move(*completer_);
  completer_.reset();
  if (timer_) timer_->cancel();
  timer_.reset();
  pending.complete(event);
}

JobController::JobController(Hooks hooks) : resultListener(hooks.timers), hooks_(std::move(hooks)) {
  // The clock for the one-way tip starts here, so the tip is also held back during the first three
  // seconds.
  if (hooks_.timers) lastOneWayTipMs_ = hooks_.timers->now();
}

int64_t JobController::nextJobNumber() {
  auto* core = hooks_.core ? hooks_.core() : nullptr;
  // Uses the number source from the hooks if there is one, so numbers do not clash with others
  // drawing from it.
  return (hooks_.jobID ? *hooks_.jobID : ownJobID_).next(core, hooks_.log);
}

// The pointer refers into jobTable_ and is good only until a row is added or removed.
JobProgress* JobController::findJob(int64_t id) {
  auto it = std::find_if(jobTable_.begin(), jobTable_.end(), [id](const JobProgress& j) { return j.id == id; });
  return it == jobTable_.end() ? nullptr : &*it;
}

int JobController::getJob(int64_t id) const {
  for (size_t i = 0; i < jobTable_.size(); ++i)
    if (jobTable_[i].id == id) return static_cast<int>(i);
  return -1;
}

// The row disappears first and the core is told afterwards. The cancel goes out even if no row was
// found.
QCoro::Task<void> JobController::removeJob(int64_t id) {
  const auto before = jobTable_.size();
  std::erase_if(jobTable_, [id](const JobProgress& j) { return j.id == id; });
  if (jobTable_.size() != before) notifyListeners();
  co_await cancelJob(id);
}

int64_t JobController::addTransferJob(const Entry& entry, bool isRemote) {
  JobProgress job;
  job.type = JobType::transfer;
  job.id = nextJobNumber();
  job.jobName = entry.path;
  job.totalSize = entry.size;
  job.state = JobState::inProgress;
  job.isRemote = isRemote;
  jobTable_.push_back(job);
  notifyListeners();
  // The number is read from the local copy, because a listener may have changed the table during
  // the notification.
  return job.id;
}

int64_t JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  JobProgress job;
  job.type = JobType::deleteFile;
  job.id = nextJobNumber();
  job.jobName = entry.path;
  job.totalSize = entry.size;
  job.isRemote = isRemote;
  jobTable_.push_back(job);
  notifyListeners();
  return job.id;
}

int64_t JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int64_t numEntries) {
  JobProgress job;
  job.type = JobType::deleteDir;
  job.id = nextJobNumber();
  job.jobName = entry.path;
  // jobDone compares the reported file number with this count to tell when the directory is
  // finished.
  job.numEntries = numEntries;
  job.totalSize = entry.size;
  job.isRemote = isRemote;
  jobTable_.push_back(job);
  notifyListeners();
  return job.id;
}

void JobController::updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state) {
  auto* job = findJob(id);
  if (!job) return;
  job->fileNumReported = true;
  if (fileNum) job->fileNum = *fileNum;
  // Without a given state the job ends as a cancelled error. A given state replaces only the
  // state; the "cancel" text stays, and jobError uses it to ignore late errors of a job set to
  // done.
  job->err = "cancel";
  job->state = JobState::error;
  if (state) job->state = *state;
  notifyListeners();
}

void JobController::resumeJob(int64_t id) {
  auto* job = findJob(id);
  if (!job) {
    log("jobId " + std::to_string(id) + " is not exists");
    return;
  }
  if (auto* core = hooks_.core ? hooks_.core() : nullptr)
    core->sessionResumeJob(hooks_.getSessionID(), static_cast<int32_t>(job->id), job->isRemote);
  job->state = JobState::inProgress;
  notifyListeners();
}

QCoro::Task<void> JobController::cancelJob(int64_t id) {
  // Comes before the core test, so the batch forgets the job even when there is no core to tell.
  unregisterTransferConflictJob(id);
  auto* core = hooks_.core ? hooks_.core() : nullptr;
  if (!core) co_return;
  auto done = co_await core->sessionCancelJob(hooks_.getSessionID(), static_cast<int32_t>(id));
  if (!done) log("Failed to cancel job " + std::to_string(id) + ": " + done.error().toString());
}

// The fields are taken over one by one. If a later one cannot be read, the earlier ones stay
// changed, which is why the failure path notifies too; fileNumReported is set only after all were
// read.
void JobController::tryUpdateJobProgress(const base::Json& event) {
  auto id = intText(event, "id");
  if (!id) {
    log("Failed to tryUpdateJobProgress, evt: " + event.dump());
    return;
  }
  auto* job = findJob(*id);
  if (!job) return;
  auto failed = [&] {
    notifyListeners();
    log("Failed to tryUpdateJobProgress, evt: " + event.dump());
  };
  auto fileNum = intText(event, "file_num");
  if (!fileNum) return failed();
  job->fileNum = *fileNum;
  auto speed = realText(event, "speed");
  if (!speed) return failed();
  job->speed = *speed;
  auto finished = intText(event, "finished_size");
  if (!finished) return failed();
  job->finishedSize = *finished;
  job->fileNumReported = true;
  notifyListeners();
}

// Returns false only for a directory deletion that still has files to go, so the caller can tell
// an intermediate report from the end.
QCoro::Task<bool> JobController::jobDone(const base::Json& event) {
  const int64_t id = intText(event, "id").value_or(-1);
  // The waiter is served before the row is looked up, both because the job may have no row and
  // because the waiter may change the table.
  resultListener.complete(id, event);
  auto* job = findJob(id);
  if (!job) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  // A remote transfer that already failed keeps its error; the done report must not cover it.
  if (job->type == JobType::transfer && job->isRemote && job->state == JobState::error) co_return true;
  job->fileNumReported = true;
  switch (job->type) {
    case JobType::deleteFile: job->state = JobState::done; break;
    case JobType::deleteDir: {
      // A report without a text file number counts as file 0. One with unreadable text leaves the
      // row as it is.
      std::optional<int64_t> n = isText(event, "file_num") ? intText(event, "file_num") : std::optional<int64_t>(0);
      if (n) {
        if (*n < job->fileNum) co_return true;  // a stale report
        job->fileNum = *n;
        // File numbers start at 0: with 3 entries, report 2 is the last. An empty directory has 0
        // entries, so 0 >= -1 finishes it at once.
        if (*n >= job->numEntries - 1) job->state = JobState::done;
      }
      break;
    }
    case JobType::transfer: {
      const bool hasFileNum = isText(event, "file_num");
      if (!hasFileNum) job->fileNum = 0;
      else if (auto n = intText(event, "file_num")) job->fileNum = *n;
      job->speed = hasFileNum ? realText(event, "speed").value_or(0) : 0;
      job->state = JobState::done;
      break;
    }
    case JobType::other: break;
  }
  // Copied before notifying, because job may no longer point to a valid row afterwards.
  const auto type = job->type;
  const auto state = job->state;
  notifyListeners();
  if (state == JobState::done || state == JobState::error) unregisterTransferConflictJob(id);
  co_return type == JobType::deleteDir ? state == JobState::done : true;
}

void JobController::jobError(const base::Json& event) {
  const std::string err = textForm(event, "err");
  auto id = idOf(event);
  if (!id) {
    log("Ignore job error with invalid id: " + event.dump());
    return;
  }
  auto* job = findJob(*id);
  if (!job) {
    unregisterTransferConflictJob(*id);
  } else if (job->state == JobState::done && job->err == "cancel") {
    return;
  } else {
    auto fileNum = intText(event, "file_num");
    // Checked before the row is touched, so the exception leaves it unchanged.
    if ((job->type == JobType::transfer || job->type == JobType::deleteDir) && !isText(event, "file_num"))
      throw std::invalid_argument("job_error without a file number: " + event.dump());
    job->state = JobState::error;
    job->err = err;
    job->fileNumReported = true;
    switch (job->type) {
      case JobType::transfer:
        if (fileNum) job->fileNum = *fileNum;
        // A skipped file is not a failure: the job ends as done, with its size counted as fully
        // transferred.
        if (err == "skipped") {
          job->state = JobState::done;
          job->finishedSize = job->totalSize;
        }
        break;
      case JobType::deleteDir:
        if (fileNum) job->fileNum = *fileNum;
        resultListener.complete(*id, event);
        break;
      case JobType::deleteFile: resultListener.complete(*id, event); break;
      case JobType::other: break;
    }
    // The listener's waiter may have removed rows: look the row up again.
    notifyListeners();
    if (auto* row = findJob(*id); row && (row->state == JobState::done || row->state == JobState::error))
      unregisterTransferConflictJob(*id);
  }
  if (err == "one-way-file-transfer-tip" && hooks_.timers) {
    const auto now = hooks_.timers->now();
    auto* dialogs = hooks_.getDialogManager ? hooks_.getDialogManager() : nullptr;
    // The tip may come once for each refused file, so it appears at most once in three seconds.
    // The time moves on only when a dialog could be shown.
    if (now - lastOneWayTipMs_ > std::chrono::milliseconds(3000) && dialogs) {
      lastOneWayTipMs_ = now;
      prompts(dialogs->context()).message(dialogs->manager(), hooks_.getSessionID(), "custom-nocancel", "Error", err);
    }
  }
  log("jobError " + event.dump());
}

QCoro::Task<void> JobController::loadLastJob(const base::Json& event) {
  log("load last job: " + event.dump());
  // The value is itself a JSON text inside the event, so it is parsed a second time. Anything
  // unreadable ends the load before a number is drawn or a row added.
  auto valueText = isText(event, "value") ? event["value"].get<std::string>() : std::string();
  auto value = base::parseStrict(valueText);
  if (!value) {
    log("Failed to load last job: " + value.error().message);
    co_return;
  }
  const auto& v = *value;
  auto remote = base::stringMember(v, "remote");
  auto to = base::stringMember(v, "to");
  auto showHidden = base::boolMember(v, "show_hidden");
  auto fileNum = base::intMember(v, "file_num");
  auto isRemote = base::boolMember(v, "is_remote");
  if (!remote || !to || !showHidden || !fileNum || !isRemote) {
    log("Failed to load last job: a member is missing or of another type");
    co_return;
  }
  const bool autoStart = base::boolMember(v, "auto_start").value_or(false);
  // -1 means no usable number. Only an automatic start with its own id keeps that id; otherwise a
  // new number is drawn and the job waits as paused.
  int64_t number = -1;
  if (autoStart) {
    if (auto id = base::intMember(v, "id")) number = *id;
  }
  bool started = autoStart;
  if (number < 0) {
    number = nextJobNumber();
    started = false;
  }
  // is_remote tells which side the files come from: when true they go from remote to to, otherwise
  // the other way round.
  const std::string source = *isRemote ? *remote : *to;
  const std::string destination = *isRemote ? *to : *remote;
  if (!started) {
    JobProgress job;
    job.type = JobType::transfer;
    job.jobName = source;
    job.id = number;
    job.isRemote = *isRemote;
    job.fileNum = *fileNum;
    job.state = JobState::paused;
    jobTable_.push_back(job);
    notifyListeners();
  }
  registerTransferConflictBatch({number});
  // Taken before the first suspension, because the controller may be destroyed while the core adds
  // the job.
  LifetimeToken alive = lifetime_.token();
  auto* core = hooks_.core ? hooks_.core() : nullptr;
  if (!core) co_return;
  const std::string session = hooks_.getSessionID();
  auto added = co_await core->sessionAddJob(session, static_cast<int32_t>(number), source, destination,
                                            static_cast<int32_t>(*fileNum), *showHidden, *isRemote);
  if (alive.expired()) co_return;
  if (!added) log("Failed to add the last job: " + added.error().toString());
  if (started) {
    // The core is asked for again, since the earlier pointer may have become invalid during the
    // wait.
    core = hooks_.core ? hooks_.core() : nullptr;
    if (core) co_await core->sessionResumeJob(session, static_cast<int32_t>(number), *isRemote);
  }
}

// The info member is a JSON text giving the job's file count and total size. Unreadable or
// incomplete info throws before a row changes; an unknown job number is only logged.
void JobController::updateFolderFiles(const base::Json& event) {
  auto infoText = isText(event, "info") ? event["info"].get<std::string>() : std::string();
  auto info = base::parseStrict(infoText);
  if (!info) throw std::invalid_argument("update_folder_files: info is not an object");
  auto id = base::intMember(*info, "id");
  auto numEntries = base::intMember(*info, "num_entries");
  auto total = info->find("total_size");
  const auto totalSize = total == info->end() ? std::nullopt : base::truncatedInteger(*total);
  if (!id || !numEntries || !totalSize)
    throw std::invalid_argument("update_folder_files: info lacks id, num_entries or total_size");
  if (auto* job = findJob(*id)) {
    job->numEntries = *numEntries;
    job->totalSize = *totalSize;
    notifyListeners();
  }
  log("update folder files: " + info->dump());
}

// A job belongs to one batch at a time, so registering it again moves it to the new one.
void JobController::registerTransferConflictBatch(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  const int64_t batch = nextBatchId_++;
  for (auto id : ids) conflictBatches_[id] = batch;
}

void JobController::releaseBatchOf(int64_t id) {
  auto it = conflictBatches_.find(id);
  if (it == conflictBatches_.end()) return;
  const int64_t batch = it->second;
  conflictBatches_.erase(it);
  const bool others = std::any_of(conflictBatches_.begin(), conflictBatches_.end(),
                                  [batch](const auto& kv) { return kv.second == batch; });
  // The remembered answer goes with the last job of its batch, while jobs still in the batch keep
  // using it.
  if (!others && rememberedBatchId_ == batch) {
    rememberedBatchId_.reset();
    rememberedOverrideConfirm_.reset();
  }
}

void JobController::unregisterTransferConflictJob(int64_t id) { releaseBatchOf(id); }

std::optional<int64_t> JobController::transferConflictBatchId(int64_t id) const {
  auto it = conflictBatches_.find(id);
  if (it == conflictBatches_.end()) return std::nullopt;
  return it->second;
}

void JobController::rememberTransferConflictBatch(int64_t id, std::optional<bool> answer) {
  // For a job without a batch this becomes empty, and the lookup below then matches nothing,
  // because it requires a batch number.
  rememberedBatchId_ = transferConflictBatchId(id);
  rememberedOverrideConfirm_ = answer;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int64_t> batch) const {
  if (batch && batch == rememberedBatchId_) return rememberedOverrideConfirm_;
  return std::nullopt;
}

// Cancels every job that shares the batch, or just the given one if it has none.
QCoro::Task<void> JobController::cancelTransferConflictBatch(int64_t id) {
  std::vector<int64_t> numbers;
  if (auto batch = transferConflictBatchId(id)) {
    for (const auto& [job, b] : conflictBatches_)
      if (b == *batch) numbers.push_back(job);
  } else {
    numbers.push_back(id);
  }
  // The numbers were copied out first, because releasing erases from the map that the loop above
  // walks.
  for (auto n : numbers) releaseBatchOf(n);
  // The rows are closed before the core is told, so the view changes at once and late errors find
  // them already cancelled.
  for (auto& job : jobTable_) {
    if (std::find(numbers.begin(), numbers.end(), job.id) == numbers.end() || job.state == JobState::done) continue;
    job.state = JobState::done;
    job.err = "cancel";
    job.fileNumReported = true;
  }
  notifyListeners();
  LifetimeToken alive = lifetime_.token();
  for (auto n : numbers) {
    // Each wait for the core can outlast the controller or the core, so both are checked again
    // before every call.
    if (alive.expired()) co_return;
    auto* core = hooks_.core ? hooks_.core() : nullptr;
    if (!core) co_return;
    auto done = co_await core->sessionCancelJob(hooks_.getSessionID(), static_cast<int32_t>(n));
    if (!done && !alive.expired())
      log("Failed to cancel transfer job " + std::to_string(n) + " in conflict batch: " + done.error().toString());
  }
}

}  // namespace tarnwick::app::models
