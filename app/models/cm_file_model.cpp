/*
 * Turns the file activity reported for incoming connections into one log list per connection and
 * tells the view when the shown list changes. Events enter through onFileTransferLog, which parses
 * them and hands them on by kind; copies update an existing entry, while removals, new folders and
 * renames append a finished one. updateCurrentClientId creates a connection's list and selects it
 * for display, and records for a connection without a list are logged and dropped. Activity the
 * user is not looking at raises the client's unread count, which is shared with the chat.
 */
#include "app/models/cm_file_model.h"

#include "app/shell/ui_timers.h"
#include "app/models/desktop_tab_controller.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/server_model.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

// A static list, so currentLog can return a reference even when nothing is selected.
const CmFileLogList& emptyLog() {
  static const CmFileLogList empty;
  return empty;
}

// Inside the folder: a longer path that starts with the folder's path and a separator.
bool liesInside(const std::string& path, const std::string& folder) {
  // For the folder "/a/b", "/a/b/c" lies inside, while "/a/bc" and "/a/b" itself do not. Both
  // separators count, since the peer's system may use either.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const char next = path[folder.size()];
  return next == '/' || next == '\\';
}

}  // namespace

std::string CmFileLog::display(const Translator& tr) const {
  // A skipped copy is stored as done with the error text "skipped", as dealOneJob sets it, so it
  // must be told apart before the general state text.
  if (state == JobState::done && errorText == "skipped") return tr ? tr("Skipped") : "Skipped";
  return jobStateDisplay(state, tr);
}

CmFileModel::CmFileModel(LifetimePtr<FFI> parent) : parent_(std::move(parent)) {}

CmFileModel::~CmFileModel() { lifetime_.expire(); }

const CmFileLogList& CmFileModel::currentLog() const { return currentLog_ ? *currentLog_ : emptyLog(); }

// Uses find, not the index operator, so asking about an unknown connection adds no empty entry.
const CmFileLogList* CmFileModel::logOf(int connId) const {
  const auto it = logsByConnection_.find(connId);
  return it == logsByConnection_.end() ? nullptr : it->second.get();
}

void CmFileModel::log(const std::string& line) {
  if (auto ffi = parent_.get()) ffi->log(line);
}

std::chrono::milliseconds CmFileModel::now() {
  if (clock) return clock();
  if (auto ffi = parent_.get()) return ffi->window().timers().now();
  return std::chrono::milliseconds(0);
}

// The list exists as soon as this returns, so records can arrive at once; the switch of the shown
// list waits for the next turn of the event loop.
void CmFileModel::updateCurrentClientId(int connId) {
  auto& list = logsByConnection_[connId];
  if (!list) list = std::make_shared<CmFileLogList>();
  auto ffi = parent_.get();
  // Without the aggregate there is no timer to wait for, so the switch happens immediately.
  if (!ffi) {
    currentLog_ = list;
    currentId_ = connId;
    current_.notifyListeners();
    return;
  }
  LifetimeToken alive = lifetime_.token();
  // Held weakly, so a list dropped before the timer fires is not shown again.
  std::weak_ptr<CmFileLogList> weakList = list;
  // The callback holds a copy of this holder, which keeps the timer alive after the function
  // returns.
  auto timer = std::make_shared<std::unique_ptr<UiTimer>>();
  *timer = ffi->window().timers().singleShot(std::chrono::milliseconds(0), [this, alive, weakList, connId, timer]() mutable {
    if (alive.expired()) return;
    if (auto shown = weakList.lock()) {
      currentLog_ = shown;
      currentId_ = connId;
      current_.notifyListeners();
    }
    timer.reset();
  });
}

void CmFileModel::onFileTransferLog(const base::Json& event) {
  auto payload = readFileLog(event);
  if (!payload) {
    const bool transfer = event.is_object() && event.contains("transfer");
    log((transfer ? "onFileTransferLog:" : "") + payload.error().message);
    return;
  }
  switch (payload->kind) {
    case FileLogPayload::Kind::transfer: onFileTransfer(payload->transfers); break;
    case FileLogPayload::Kind::remove: onFileRemove(payload->action); break;
    case FileLogPayload::Kind::createDir: onDirCreate(payload->action); break;
    case FileLogPayload::Kind::rename: onRename(payload->rename); break;
  }
}

// Speeds are sampled at most once a second, measured from the first batch. After a sample at 1200
// ms, a batch at 2100 ms only updates progress, and one at 2200 ms samples again. The decision is
// made once, so all records of a batch are treated alike.
void CmFileModel::onFileTransfer(const std::vector<TransferJobRecordData>& records) {
  const auto at = now();
  if (!stopwatchStart_) stopwatchStart_ = at;
  const int64_t elapsed = (at - *stopwatchStart_).count();
  const bool sampleDue = elapsed >= lastSpeedSampleMs_ + 1000;
  if (sampleDue) lastSpeedSampleMs_ = elapsed;
  for (const auto& record : records) dealOneJob(record, sampleDue);
  current_.notifyListeners();
}

void CmFileModel::dealOneJob(const TransferJobRecordData& record, bool sampleDue) {
  const int connId = static_cast<int>(record.connId);
  const auto it = logsByConnection_.find(connId);
  if (it == logsByConnection_.end()) {
    log("jobTable should not be null");
    return;
  }
  CmFileLogList& list = *it->second;
  // A copy's record finds its own entry: removals, new folders and renames share the id space
  // (every rename has id 0), and overwriting them would lose what the peer deleted or renamed.
  CmFileLog* entry = nullptr;
  for (auto& e : list)
    if (e.id == record.id && e.isTransfer()) {
      entry = &e;
      break;
    }
  if (!entry) {
    list.emplace_back();
    entry = &list.back();
    // Counted once per copy, when its entry is created; later progress records leave the unread
    // count alone.
    addUnread(connId);
  }
  entry->id = record.id;
  entry->action = record.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  entry->path = record.dataSource;
  entry->totalSize = record.totalSize;
  // Capped at the total, so 120 finished of 100 is stored as 100 and the next line reads it as
  // done. With nothing finished yet, the state stays as it was.
  entry->finishedSize = std::min(record.finishedSize, record.totalSize);
  if (record.finishedSize > 0) entry->state = entry->finishedSize < entry->totalSize ? JobState::inProgress : JobState::done;
  // These flags override the state derived from the sizes. Done wins over cancelled or skipped,
  // and those win over an error text.
  if (record.done) {
    entry->state = JobState::done;
  } else if (record.cancel || record.error == "skipped") {
    entry->state = JobState::done;
    entry->errorText = "skipped";
  } else if (!record.error.empty()) {
    entry->state = JobState::error;
    entry->errorText = record.error;
  }
  if (sampleDue) {
    // The bytes moved since this entry's last sample: going from 5000 to 8000 gives 3000. Both
    // fields change only on a due sample, otherwise the difference would cover a shorter span.
    entry->speed = static_cast<double>(record.transferred - entry->lastTransferred);
    entry->lastTransferred = record.transferred;
  }
  refresh(connId);
}

// True only when the side page is open and the selected tab is this connection's; tab keys are
// connection ids written as text.
bool CmFileModel::sidePageShows(int connId) {
  auto ffi = parent_.get();
  if (!ffi || !ffi->chatModel().isShowCMSidePage()) return false;
  const auto& tabs = ffi->serverModel().tabController().state();
  return tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.tabs.size()) &&
         tabs.tabs[tabs.selected].key == std::to_string(connId);
}

void CmFileModel::addUnread(int connId) {
  if (sidePageShows(connId)) return;
  auto ffi = parent_.get();
  if (!ffi) return;
  if (auto client = ffi->serverModel().clientById(connId))
    client->unreadChatMessageCount.set(client->unreadChatMessageCount.get() + 1);
}

void CmFileModel::onFileRemove(const FileActionLog& record) {
  const int connId = static_cast<int>(record.connId);
  const auto it = logsByConnection_.find(connId);
  if (it == logsByConnection_.end()) {
    log("jobTable should not be null");
    return;
  }
  CmFileLogList& list = *it->second;
  int dropped = 0;
  // Removing a folder replaces the earlier entries for removed items inside it with a single one.
  // Entries of other kinds stay, even for paths in that folder.
  if (record.dir) {
    dropped = static_cast<int>(std::erase_if(list, [&](const CmFileLog& e) {
      return e.action == CmFileAction::remove && liesInside(e.path, record.path);
    }));
  }
  CmFileLog entry;
  entry.id = record.id;
  entry.path = record.path;
  entry.action = CmFileAction::remove;
  entry.state = JobState::done;
  list.push_back(std::move(entry));
  if (!sidePageShows(connId)) {
    auto ffi = parent_.get();
    if (auto client = ffi ? ffi->serverModel().clientById(connId) : nullptr) {
      int unread = client->unreadChatMessageCount.get();
      // The dropped entries no longer count as unread: with 5 unread and 3 dropped, 2 remain and
      // the folder's own entry makes 3. If fewer are unread than were dropped, some had been seen
      // already, and nothing is subtracted.
      if (unread >= dropped) unread -= dropped;
      client->unreadChatMessageCount.set(unread + 1);
    }
  }
  refresh(connId);
}

void CmFileModel::onDirCreate(const FileActionLog& record) {
  const int connId = static_cast<int>(record.connId);
  const auto it = logsByConnection_.find(connId);
  if (it == logsByConnection_.end()) {
    log("jobTable should not be null");
    return;
  }
  CmFileLog entry;
  entry.id = record.id;
  entry.path = record.path;
  entry.action = CmFileAction::createDir;
  // A new folder is reported once, after the fact, so its entry starts out finished.
  entry.state = JobState::done;
  it->second->push_back(std::move(entry));
  addUnread(connId);
  refresh(connId);
}

void CmFileModel::onRename(const FileRenamenLog& record) {
  const int connId = static_cast<int>(record.connId);
  const auto it = logsByConnection_.find(connId);
  if (it == logsByConnection_.end()) {
    log("jobTable should not be null");
    return;
  }
  CmFileLog entry;
  entry.id = 0;
  // The path holds both names for display, such as "/a/x.txt -> y.txt", so it is not a usable
  // path.
  entry.path = record.path + " -> " + record.newName;
  entry.action = CmFileAction::rename;
  entry.state = JobState::done;
  it->second->push_back(std::move(entry));
  addUnread(connId);
  refresh(connId);
}

void CmFileModel::refresh(int connId) {
  // Changes to another connection's list stay silent; its entries appear when that connection is
  // selected.
  if (currentId_ && *currentId_ == connId) current_.notifyListeners();
}

}  // namespace tarnwick::app::models
