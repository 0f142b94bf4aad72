/*
 * Wires a session's folder reader, job table and two panes together and routes the core's file
 * events among them. Listings and errors complete waiting fetcher tasks, while overwrite questions
 * are queued in the event loop, which a timer drains one at a time through overrideFileConfirm. An
 * answer goes back to the core or cancels the batch, and a remembered one is carried to later
 * questions. The parent and its window can vanish while a coroutine is suspended, so the
 * coroutines test their lifetime tokens on resuming, before they touch members again.
 */
#include "app/models/file_model.h"

#include <charconv>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/shell/prompts.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

// A member that is a number or its decimal text.
std::optional<int64_t> numberOf(const base::Json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (!it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  int64_t value = 0;
  // from_chars takes no leading space or plus sign, and ptr must reach the end of the text, so
  // "42" gives 42 while "42x", " 42" and a value beyond int64_t give none.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}


}  // namespace

// The function hooks capture a LifetimePtr and look the parent up on each call, so once it is gone
// they yield an empty id, a null pointer or the untranslated text instead of using a dangling
// reference.
FileModel::FileModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {
  auto owner = parent_.get();
  if (owner) windowAlive_ = owner->window().aliveToken();
  LifetimeToken window = windowAlive_;
  auto windowGone = [window] { return window.expired(); };
  FileFetcher::Hooks hooks;
  hooks.timers = owner ? &owner->window().timers() : nullptr;
  hooks.windowGone = windowGone;
  LifetimePtr<FFI> weak = parent_;
  hooks.getSessionID = [weak] {
    auto ffi = weak.get();
    return ffi ? ffi->sessionId() : std::string();
  };
  hooks.core = [weak]() -> CorvexaImpl* {
    auto ffi = weak.get();
    return ffi ? ffi->core() : nullptr;
  };
  hooks.log = [weak](const std::string& line) {
    if (auto ffi = weak.get()) ffi->log(line);
  };
  fileFetcher_ = std::make_unique<FileFetcher>(std::move(hooks));

  JobController::Hooks jobs;
  jobs.timers = owner ? &owner->window().timers() : nullptr;
  jobs.getSessionID = [weak] {
    auto ffi = weak.get();
    return ffi ? ffi->sessionId() : std::string();
  };
  jobs.core = [weak]() -> CorvexaImpl* {
    auto ffi = weak.get();
    return ffi ? ffi->core() : nullptr;
  };
  jobs.getDialogManager = [weak]() -> DialogStack* {
    auto ffi = weak.get();
    return ffi && ffi->window().shell() ? &ffi->dialogs() : nullptr;
  };
  jobs.translate = [weak](const std::string& text) {
    auto ffi = weak.get();
    return ffi && ffi->window().shell() ? translate(*ffi->window().shell(), text) : text;
  };
  jobs.log = [weak](const std::string& line) {
    if (auto ffi = weak.get()) ffi->log(line);
  };
  // Job numbers are the window's: one counter for every session of it.
  if (auto* shell = owner ? owner->window().shell() : nullptr) {
    auto ids = shell->registry.find<JobID>("");
    if (!ids) {
      ids = std::make_shared<JobID>();
      shell->registry.put<JobID>("", ids, true);
    }
    // jobs.jobID is a bare pointer, so the model keeps this shared_ptr to hold the counter alive.
    // jobIDs_ is declared before jobController_ and is therefore destroyed after it.
    jobIDs_ = ids;
    jobs.jobID = ids.get();
  }
  jobController_ = std::make_unique<JobController>(std::move(jobs));

  // Each pane reads the other's directory through a lambda that looks the controller up when
  // called, because neither exists yet. The lambdas must not run before both controllers are made
  // below.
  PaneLinks local{parent_, fileFetcher_.get(), jobController_.get(), [this] { return remoteController_->directoryData(); },
                  windowGone};
  PaneLinks remote{parent_, fileFetcher_.get(), jobController_.get(), [this] { return localController_->directoryData(); },
                   windowGone};
  localController_ = std::make_unique<FileController>(true, std::move(local));
  remoteController_ = std::make_unique<FileController>(false, std::move(remote));
  evtLoop_ = std::make_unique<FileDialogEventLoop>(*this);
}

// Expiring the token before the members are destroyed lets a coroutine that resumes later see that
// the model is gone and return without using them.
FileModel::~FileModel() { lifetime_.expire(); }

std::string FileModel::sessionId() const {
  auto ffi = parent_.get();
  return ffi ? ffi->sessionId() : std::string();
}

void FileModel::logLine(const std::string& line) const {
  if (auto ffi = parent_.get()) ffi->log(line);
}

void FileModel::receiveFileDir(const base::Json& event) {
  // is_local is compared as text, so only the string "false" sets up the remote pane. That happens
  // before the fetcher completes the task waiting for this listing.
  if (base::optionalString(event, "is_local") == std::optional<std::string>("false")) remoteController_->initDirAndHome(event);
  fileFetcher_->tryCompleteTask(base::optionalString(event, "value"), base::optionalString(event, "is_local"));
}

void FileModel::receiveEmptyDirs(const base::Json& event) {
  fileFetcher_->tryCompleteEmptyDirsTask(base::optionalString(event, "value"), base::optionalString(event, "is_local"));
}

void FileModel::handleJobError(const base::Json& event) {
  // Id 0 fails the pending remote listing and any other id fails the recursive read of that job.
  // Without a readable id the fetcher is not told, but the job controller still gets the event.
  if (auto id = numberOf(event, "id")) {
    const std::string err = base::optionalString(event, "err").value_or("Unknown error");
    if (*id == 0) fileFetcher_->tryCompleteRemoteTaskWithError(err);
    else fileFetcher_->tryCompleteRecursiveTaskWithError(*id, err);
  }
  jobController_->jobError(event);
}

QCoro::Task<void> FileModel::onReady() {
  LifetimeToken alive = lifetime_.token();
  fileFetcher_->beginRemoteSession();
  // The question queue starts ticking before the panes load, so an overwrite question need not
  // wait for their first listings.
  evtLoop_->onReady();
  co_await localController_->onReady();
  if (alive.expired() || windowGone()) co_return;
  co_await remoteController_->onReady();
  if (alive.expired() || windowGone()) co_return;
  // The files are taken out before they are sent, so a second onReady does not copy them again.
  // The reset is needed because a moved-from optional still holds a value.
  auto dropped = std::move(pendingDroppedFiles);
  pendingDroppedFiles.reset();
  if (dropped && !dropped->empty()) co_await sendDroppedFiles(std::move(*dropped));
}

QCoro::Task<void> FileModel::sendDroppedFiles(std::vector<std::string> paths) {
  LifetimeToken alive = lifetime_.token();
  // A copy: the model may be closed while the files go.
  const SendDroppedFiles send = sendDropped;
  if (!send) co_return;
  std::optional<std::string> message;
  try {
    // An empty result means the files are on their way. A returned reason, or the fixed text set
    // for an exception, is shown to the user below if the window is still there.
    message = co_await send(*this, std::move(paths));
    if (!message) co_return;
  } catch (const std::exception&) {
    message = "Could not copy the dropped files.";
  }
  if (alive.expired() || windowGone()) co_return;
  auto ffi = parent_.get();
  if (ffi && ffi->window().shell())
    prompts(*ffi->window().shell()).message(ffi->dialogManager(), ffi->sessionId(), "custom-nocancel", "File transfer", *message);
}

QCoro::Task<void> FileModel::refreshAll() {
  LifetimeToken alive = lifetime_.token();
  co_await localController_->refresh();
  if (alive.expired() || windowGone()) co_return;
  co_await remoteController_->refresh();
}

QCoro::Task<void> FileModel::close() {
  LifetimeToken alive = lifetime_.token();
  // The queue is closed before the dialogs are dismissed: if dismissing one resumes the drain, it
  // finds closed_ set and does not open the next question.
  pendingDroppedFiles.reset();
  evtLoop_->close();
  if (auto ffi = parent_.get(); ffi && ffi->window().shell()) ffi->dialogs().dismissAll();
  co_await localController_->close();
  if (alive.expired() || windowGone()) co_return;
  co_await remoteController_->close();
}

void FileModel::postOverrideFileConfirm(const base::Json& event) {
  auto id = numberOf(event, "id");
  // A question may arrive after its job was cancelled or finished, so it is queued only while the
  // job controller still knows the job as one that can conflict.
  if (id && jobController_->hasTransferConflictJob(*id)) {
    evtLoop_->events.push_back(FileDialogEvent{event, std::nullopt, false});
    return;
  }
  logLine("Ignore stale override confirm event: " + event.dump());
}

QCoro::Task<void> FileModel::overrideFileConfirm(base::Json data, std::optional<bool> overrideConfirm, bool skip) {
  LifetimeToken alive = lifetime_.token();
  const int64_t id = numberOf(data, "id").value_or(0);
  // An absent or unreadable id becomes 0 and is dropped here, together with a question whose job
  // ended while it waited in the queue.
  if (id == 0 || !jobController_->hasTransferConflictJob(id)) {
    logLine("Ignore override confirm for inactive job: " + data.dump());
    co_return;
  }
  std::optional<bool> answer = overrideConfirm;
  // The user is asked only when nothing was carried: a carried true or false is used as it is, and
  // skip stands for an earlier Skip, which has no value of its own.
  if (!answer && !skip)
    answer = co_await showFileConfirmDialog(tr("Overwrite"), base::optionalString(data, "read_path").value_or(""), true,
                                            base::optionalString(data, "is_identical") == std::optional<std::string>("true"));
  if (alive.expired() || windowGone()) co_return;
  // The dialog may have been open for a long time, so the job is checked again before its answer
  // is applied.
  if (!jobController_->hasTransferConflictJob(id)) {
    logLine("Ignore override confirm result for inactive job: " + data.dump());
    co_return;
  }
  // Comparing the optional with false matches a Cancel only; an empty answer, meaning Skip, goes
  // to the else branch and reaches the core with needOverride false.
  if (answer == false) {
    co_await jobController_->cancelTransferConflictBatch(id);
    if (alive.expired() || windowGone()) co_return;
  } else {
    const bool needOverride = answer == true;
    if (fileConfirmRemember) {
      jobController_->rememberTransferConflictBatch(id, answer);
      // With the box ticked, Skip stores an empty answer and sets skip to true, so the batch's
      // next question opens no dialog; OK leaves skip false and is carried by overrideConfirm.
      evtLoop_->skip = !needOverride;
    }
    auto ffi = parent_.get();
    auto* impl = ffi ? ffi->core() : nullptr;
    const std::string sid = sessionId();
    // ffi is cleared before the co_await below, so this frame does not carry it across the
    // suspension.
    ffi = nullptr;
    const int32_t fileNum = static_cast<int32_t>(numberOf(data, "file_num").value_or(0));
    const bool upload = base::optionalString(data, "is_upload") == std::optional<std::string>("true");
    if (impl) co_await impl->sessionSetConfirmOverrideFile(sid, static_cast<int32_t>(id), fileNum, needOverride,
                                                           fileConfirmRemember, upload);
    if (alive.expired() || windowGone()) co_return;
  }
  if (fileConfirmRemember) evtLoop_->overrideConfirm = answer;
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(std::string title, std::string content,
                                                                  bool showCheckbox, bool isIdentical) {
  // The box starts unticked for each dialog, and the callback updates the flag as the user toggles
  // it. The callback holds its own token, since the dialog can outlast the model.
  fileConfirmRemember = false;
  auto ffi = parent_.get();
  if (!ffi || !ffi->window().shell()) co_return std::nullopt;
  LifetimeToken alive = lifetime_.token();
  auto answer = prompts(*ffi->window().shell())
                    .askOverwrite(ffi->dialogManager(), title, content, showCheckbox, isIdentical, fileConfirmRemember,
                                  [this, alive](bool on) {
                                    if (!alive.expired()) fileConfirmRemember = on;
                                  });
  ffi = nullptr;
  co_return co_await answer;
}

std::string FileModel::tr(const std::string& text) const {
  if (windowGone()) return text;
  auto ffi = parent_.get();
  return ffi && ffi->window().shell() ? translate(*ffi->window().shell(), text) : text;
}

UiTimers* FileModel::timers() const {
  if (windowGone()) return nullptr;
  auto ffi = parent_.get();
  return ffi ? &ffi->window().timers() : nullptr;
}

void FileDialogEventLoop::startTick() {
  // The old timer is dropped first, so two ticks do not run side by side when onReady is called
  // again.
  timer_.reset();
  auto* timers = model_.timers();
  if (!timers) return;
  timer_ = timers->periodic(std::chrono::milliseconds(100), [this] { handleTimer(); });
}

void FileDialogEventLoop::onReady() {
  closed_ = false;
  startTick();
}

void FileDialogEventLoop::close() {
  closed_ = true;
  timer_.reset();
}

void FileDialogEventLoop::handleTimer() {
  if (events.empty() || draining_) return;
  // No other drain starts while this one runs: the tick stops until it ends.
  timer_.reset();
  // The returned task is discarded on purpose: a QCoro task starts at once and runs on without its
  // handle.
  drain();
}

// Questions left when close stops the loop stay in events, and a later onReady can drain them. The
// answer carried so far is cleared in either case.
QCoro::Task<void> FileDialogEventLoop::drain() {
  LifetimeToken alive = lifetime_.token();
  draining_ = true;
  while (!events.empty() && !closed_) {
    FileDialogEvent event = std::move(events.front());
    events.pop_front();
    onPreConsume(event);
    co_await model_.overrideFileConfirm(event.data, event.overrideConfirm, event.skip);
    // Nothing may follow this check when the token has expired, as this object is then gone, so
    // even draining_ is left as it is.
    if (alive.expired() || model_.windowGone()) co_return;
  }
  onEventsClear();
  draining_ = false;
  if (!closed_) startTick();
}

// Decides which answer the question inherits. Going from batch 3 to batch 4 clears the carried
// answer, unless batch 4 is the remembered one, whose stored answer is then loaded; a stored empty
// answer means Skip.
void FileDialogEventLoop::onPreConsume(FileDialogEvent& event) {
  auto id = numberOf(event.data, "id");
  auto& jobs = model_.jobController();
  const std::optional<int64_t> batch = id ? jobs.transferConflictBatchId(*id) : std::nullopt;
  const bool remembered = batch && batch == jobs.rememberedBatchId();
  if (batchId != batch && !remembered) {
    overrideConfirm.reset();
    skip = false;
  }
  batchId = batch;
  if (remembered) {
    overrideConfirm = jobs.transferConflictRememberOverrideConfirm(batch);
    skip = !overrideConfirm.has_value();
  }
  event.overrideConfirm = overrideConfirm;
  event.skip = skip;
  auto text = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  const std::string answer = overrideConfirm ? (*overrideConfirm ? "true" : "false") : "null";
  model_.logLine("FileDialogEventLoop: consuming<jobId: " + (id ? std::to_string(*id) : std::string("null")) +
                 " batchId: " + text(batch) + " overrideConfirm: " + answer + ", skip: " + (skip ? "true" : "false") +
                 ">");
}

// This clears only what one drain carries. The remembered batch lives in the job controller, so
// onPreConsume can load its answer again in a later drain.
void FileDialogEventLoop::onEventsClear() {
  batchId.reset();
  overrideConfirm.reset();
  skip = false;
}

}  // namespace tarnwick::app::models
