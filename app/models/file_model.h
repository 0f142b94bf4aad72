#pragma once
// The file-transfer side of a session: both panes (this computer and the peer), the job
// table, the folder reader and the queue of overwrite questions; the target of the core's
// file events for the session.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/ui_timers.h"
#include "app/models/file_controller.h"
#include "app/models/file_fetcher.h"
#include "app/models/job_controller.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;
class FileModel;

// One queued overwrite question with the answer carried to it.
struct FileDialogEvent {
  base::Json data;
  std::optional<bool> overrideConfirm;
  bool skip = false;
};

// The questions, asked one at a time in arrival order, drained by a 100 ms tick. The answer
// carried from one question to the next lasts one drain.
class FileDialogEventLoop {
 public:
  explicit FileDialogEventLoop(FileModel& model) : model_(model) {}
  ~FileDialogEventLoop() { lifetime_.expire(); }
  // Starts the tick (a running tick is stopped first); close stops it.
  void onReady();
  void close();
  bool ticking() const { return timer_ != nullptr; }
  bool draining() const { return draining_; }

  std::deque<FileDialogEvent> events;
  std::optional<int64_t> batchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 private:
  void handleTimer();
  QCoro::Task<void> drain();
  void onPreConsume(FileDialogEvent& event);
  void onEventsClear();
  void startTick();

  FileModel& model_;
  std::unique_ptr<UiTimer> timer_;
  bool closed_ = true;
  bool draining_ = false;
  Lifetime lifetime_;
};

class FileModel {
 public:
  explicit FileModel(LifetimePtr<FFI> parent);
  ~FileModel();
  FileModel(const FileModel&) = delete;
  FileModel& operator=(const FileModel&) = delete;

  // Files dropped on a session window, copied to the peer's Desktop once the session is ready.
  std::optional<std::vector<std::string>> pendingDroppedFiles;
  // What copies them, set by the page that hands them in: why they could not be copied, or
  // nothing once they are on their way.
  using SendDroppedFiles = std::function<QCoro::Task<std::optional<std::string>>(FileModel& model, std::vector<std::string> paths)>;
  SendDroppedFiles sendDropped;
  // "Do this for all conflicts" of the open overwrite question.
  bool fileConfirmRemember = false;

  JobController& jobController() { return *jobController_; }
  FileFetcher& fileFetcher() { return *fileFetcher_; }
  FileController& localController() { return *localController_; }
  FileController& remoteController() { return *remoteController_; }
  FileDialogEventLoop& evtLoop() { return *evtLoop_; }
  // The parent's session id; empty once the parent is gone.
  std::string sessionId() const;

  void receiveFileDir(const base::Json& event);
  void receiveEmptyDirs(const base::Json& event);
  void handleJobError(const base::Json& event);
  void postOverrideFileConfirm(const base::Json& event);
  // The peer described itself: the session is (again) ready.
  QCoro::Task<void> onReady();
  QCoro::Task<void> refreshAll();
  // The file-transfer page goes away.
  QCoro::Task<void> close();

  // Answers one question: from the carried answer, or by asking the user.
  QCoro::Task<void> overrideFileConfirm(base::Json data, std::optional<bool> overrideConfirm, bool skip);
  // True OK, false Cancel, none Skip (or no dialog manager).
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(std::string title, std::string content, bool showCheckbox,
                                                         bool isIdentical);
  // The window's timers; none once the window has gone.
  UiTimers* timers() const;
  void logLine(const std::string& line) const;
  // True once the session's window has gone (the model may outlive it in its owner's hands).
  bool windowGone() const { return windowAlive_.expired(); }

 private:
  QCoro::Task<void> sendDroppedFiles(std::vector<std::string> paths);
  std::string tr(const std::string& text) const;

  LifetimePtr<FFI> parent_;
  LifetimeToken windowAlive_;
  std::unique_ptr<FileFetcher> fileFetcher_;
  std::shared_ptr<JobID> jobIDs_;
  std::unique_ptr<JobController> jobController_;
  std::unique_ptr<FileController> localController_;
  std::unique_ptr<FileController> remoteController_;
  std::unique_ptr<FileDialogEventLoop> evtLoop_;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
