#pragma once
// Folder reads of a file-transfer session as awaitable results. This computer's folders are
// read by one call; the peer's folders, the empty sub-folders of a peer folder and the file
// lists of a delete are asked for by a call whose answer comes later as a core event. One
// pending read per key; answers are matched to their reads, unanswered reads time out, and
// a reconnection fails every pending peer read.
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

#include "app/shell/future.h"
#include "app/shell/ui_timers.h"
#include "app/models/file_records.h"
#include "app/native/bridge_error.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class CorvexaImpl;
}

namespace tarnwick::app::models {

enum class FetchCode {
  timeout,         // no answer in time
  sessionChanged,  // the session connected again while the read waited
  busy,            // the same read-to-remove or empty-folder read is pending already
  core,            // the core refused the call, or reported an error for the read
  badAnswer,       // the answer could not be read
};
using FetchError = base::Error<FetchCode>;
template <class T>
using FetchResult = std::expected<T, FetchError>;

// The peer path that asks the peer for its user's Desktop; answered with id -58.
inline constexpr const char* kDesktopMarker = "__tarnwick_desktop_v1__";
inline constexpr int64_t kDesktopListingId = -58;

inline constexpr std::chrono::milliseconds kRemoteReadTimeout{30000};
inline constexpr std::chrono::milliseconds kSideReadTimeout{2000};

inline constexpr const char* kSessionChangedText = "Remote directory read cancelled because the session changed";

class FileFetcher {
 public:
  using ReadRemoteDir =
      std::function<QCoro::Task<BridgeResult<void>>(std::string sessionId, std::string path, bool showHidden)>;
  struct Hooks {
    UiTimers* timers = nullptr;
    std::function<std::string()> getSessionID;
    std::function<CorvexaImpl*()> core;  // null while the window is unbound
    ReadRemoteDir readRemoteDir;         // empty: through core()
    std::function<void(const std::string&)> log;
    // True once the window owning `timers` has gone; empty: never.
    std::function<bool()> windowGone;
  };

  explicit FileFetcher(Hooks hooks);
  ~FileFetcher();
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  QCoro::Task<FetchResult<FileDirectory>> fetchDirectory(std::string path, bool isLocal, bool showHidden);
  bool hasPendingRemoteRead(const std::string& path) const { return remoteReadTasks.count(path) != 0; }
  // Whether a peer answer for path may be the answer to the home read (the empty path).
  bool isLikelyRemoteHomeResponse(const std::string& path) const;
  void beginRemoteSession();
  // A "file_dir" answer.
  void tryCompleteTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal);

  QCoro::Task<FetchResult<std::vector<FileDirectory>>> readEmptyDirs(std::string path, bool isLocal, bool showHidden);
  // An "empty_dirs" answer.
  void tryCompleteEmptyDirsTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal);

  // Every file below path, for deleting it; answered by a "file_dir" with the job number.
  QCoro::Task<FetchResult<FileDirectory>> fetchDirectoryRecursiveToRemove(int64_t jobNumber, std::string path,
                                                                          bool isLocal);
  void tryCompleteRecursiveTaskWithError(int64_t jobNumber, const std::string& err);
  // Fails the one pending peer read; false when none or more than one is pending.
  bool tryCompleteRemoteTaskWithError(const std::string& err);


 private:
  bool windowGone() const { return hooks_.windowGone && hooks_.windowGone(); }
  using DirResult = FetchResult<FileDirectory>;
  using DirsResult = FetchResult<std::vector<FileDirectory>>;
  struct RemoteReadTask {
    bool showHidden = false;
    Completer<DirResult> completer;
    Completer<Unit> done;
    std::unique_ptr<UiTimer> timer;
  };
  struct EmptyDirsTask {
    Completer<DirsResult> completer;
    std::unique_ptr<UiTimer> timer;
  };
  struct RecursiveTask {
    Completer<DirResult> completer;
    std::unique_ptr<UiTimer> timer;
  };

  std::shared_ptr<RemoteReadTask> registerRemoteReadTask(const std::string& path, bool showHidden);
  bool removeRemoteReadTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task);
  bool completeRemoteReadTask(const std::string& path, FileDirectory listing);
  std::optional<Future<DirsResult>> registerReadEmptyDirsTask(const std::string& path);
  std::optional<Future<DirResult>> registerReadRecursiveTask(int64_t jobNumber);
  void log(const std::string& line) const {
    if (hooks_.log) hooks_.log(line);
  }

  Hooks hooks_;
  std::map<std::string, std::shared_ptr<RemoteReadTask>> remoteReadTasks;
  std::map<std::string, std::shared_ptr<EmptyDirsTask>> emptyDirsTasks;
  std::map<int64_t, std::shared_ptr<RecursiveTask>> recursiveReadTasks;
  // Coroutines that wait on the core check it before touching the fetcher again.
  Lifetime remoteSession_;  // renewed by each new remote session: reads of the last one end
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
