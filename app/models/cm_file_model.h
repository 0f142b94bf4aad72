#pragma once
// The file log of the incoming connections: for each connection, what its peer does to this
// computer's files (copies either way with their progress, deletions, new folders, renames),
// fed by the core's "cm_file_transfer_log" events. The connection manager shows the log of the
// selected connection and counts new entries on the connection's tab.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/change_notifier.h"
#include "app/models/file_log_records.h"
#include "app/models/job_records.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;

enum class CmFileAction { none, localToRemote, remoteToLocal, remove, createDir, rename };

struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;
  double speed = 0;  // bytes moved between the last two samples, shown as per second
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  std::string path;       // for a rename: the old path, " -> " and the new name
  std::string errorText;  // the core's error, or "skipped"
  int64_t lastTransferred = 0;

  bool isTransfer() const { return action == CmFileAction::localToRemote || action == CmFileAction::remoteToLocal; }
  // "Skipped" for a skipped or cancelled copy, else the state's word.
  std::string display(const Translator& tr) const;
};

using CmFileLogList = std::vector<CmFileLog>;

class CmFileModel {
 public:
  // The aggregate whose connection manager (clients, side page) the log counts unread for.
  explicit CmFileModel(LifetimePtr<FFI> parent = {});
  ~CmFileModel();

  // One "cm_file_transfer_log" event: its first record among "transfer", "remove",
  // "create_dir" and "rename". An unreadable one is written to the debug log and dropped.
  void onFileTransferLog(const base::Json& event);
  // Makes the connection current: gives it a log when it has none, and on the next turn of
  // the loop lets `currentLog` show it.
  void updateCurrentClientId(int connId);

  // The log the page shows; empty until a connection is current.
  const CmFileLogList& currentLog() const;
  // Told each time the current log is refreshed (the page redraws).
  int listenCurrentLog(std::function<void()> listener) { return current_.addListener(std::move(listener)); }
  void unlistenCurrentLog(int id) { current_.removeListener(id); }
  // A connection's log, or null when its card has not been shown yet.
  const CmFileLogList* logOf(int connId) const;
  // The connection `currentLog` shows; none before the first updateCurrentClientId settled.
  std::optional<int> currentConnId() const { return currentId_; }
  // Expires with the model; views that listen to it check it before they let go.
  LifetimeToken aliveToken() const { return lifetime_.token(); }

  // Milliseconds of the speed samples' time base; the window's loop clock by default.
  std::function<std::chrono::milliseconds()> clock;

 private:
  void onFileTransfer(const std::vector<TransferJobRecordData>& records);
  void dealOneJob(const TransferJobRecordData& record, bool sampleDue);
  void onFileRemove(const FileActionLog& record);
  void onDirCreate(const FileActionLog& record);
  void onRename(const FileRenamenLog& record);
  void addUnread(int connId);
  bool sidePageShows(int connId);
  void refresh(int connId);
  void log(const std::string& line);
  std::chrono::milliseconds now();

  LifetimePtr<FFI> parent_;
  std::map<int, std::shared_ptr<CmFileLogList>> logsByConnection_;
  std::shared_ptr<CmFileLogList> currentLog_;
  std::optional<int> currentId_;
  ChangeNotifier current_;
  std::optional<std::chrono::milliseconds> stopwatchStart_;
  int64_t lastSpeedSampleMs_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
