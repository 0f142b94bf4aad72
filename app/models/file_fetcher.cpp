/*
 * Turns the core's directory calls into results a coroutine can await. A read whose answer comes
 * later files a task in one of three maps, keyed by path or job number, and waits on the task's
 * completer. The tryComplete methods find the task by the key in the answer. Answers, errors,
 * timeouts, a new session and the destructor all take a task out of its map before completing it,
 * so a resumed caller may file the same key again.
 */
#include "app/models/file_fetcher.h"

#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

namespace {

FetchError fetchError(FetchCode code, std::string message) { return {code, std::move(message)}; }

std::unexpected<FetchError> unexpectedFetch(FetchCode code, std::string message) {
  return std::unexpected(fetchError(code, std::move(message)));
}

FetchError notBound() { return fetchError(FetchCode::core, "The session is not bound to the core"); }

// The window went: its timers are gone, so no read is filed or waited for any more.
std::unexpected<FetchError> windowClosed() { return unexpectedFetch(FetchCode::sessionChanged, kSessionChangedText); }

}  // namespace

FileFetcher::FileFetcher(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.readRemoteDir) {
    auto core = hooks_.core;
    // Copies the core hook instead of capturing `this`. Captures live in the closure, not in the
    // coroutine's frame, so `core` is used before the co_await; the parameters are values and stay
    // in the frame.
    hooks_.readRemoteDir = [core](std::string sessionId, std::string path,
                                  bool showHidden) -> QCoro::Task<BridgeResult<void>> {
      auto* impl = core ? core() : nullptr;
      if (!impl) co_return std::unexpected(BridgeError::of(BridgeError::Kind::Core, "The core is not bound"));
      co_return co_await impl->sessionReadRemoteDir(sessionId, path, showHidden);
    };
  }
}

// Pending reads end here as cancelled. Nobody answers them any more, and a coroutine that
// waited on one would stay suspended, its frame and those of its callers never freed. The
// waiters resumed below find this fetcher gone, and their callers check their own owners
// (which went before the fetcher) before they go on.
FileFetcher::~FileFetcher() {
  // Expired first, so a coroutine resumed below sees the end before it would use a member.
  lifetime_.expire();
  auto remote = std::move(remoteReadTasks);
  auto emptyDirs = std::move(emptyDirsTasks);
  auto recursive = std::move(recursiveReadTasks);
  remoteReadTasks.clear();
  emptyDirsTasks.clear();
  recursiveReadTasks.clear();
  // The timers go before the first completion, since their callbacks hold a bare `this`.
  for (auto& [path, task] : remote) task->timer.reset();
  for (auto& [path, task] : emptyDirs) task->timer.reset();
  for (auto& [job, task] : recursive) task->timer.reset();
  for (auto& [path, task] : remote) {
    task->done.complete(Unit{});
    task->completer.complete(windowClosed());
  }
  for (auto& [path, task] : emptyDirs) task->completer.complete(windowClosed());
  for (auto& [job, task] : recursive) task->completer.complete(windowClosed());
}

// Peer reads of one path share a request. A second caller with the same hidden-files choice waits
// on the first one's completer; one with the other choice waits for `done` and looks again. While
// "/a" is being read without hidden files, a call for "/a" with them sends nothing until that read
// has ended.
QCoro::Task<FetchResult<FileDirectory>> FileFetcher::fetchDirectory(std::string path, bool isLocal, bool showHidden) {
  LifetimeToken alive = lifetime_.token();
  if (windowGone()) co_return windowClosed();
  if (isLocal) {
    auto* core = hooks_.core ? hooks_.core() : nullptr;
    if (!core) co_return std::unexpected(notBound());
    auto answer = co_await core->sessionReadLocalDirSync(hooks_.getSessionID(), path, showHidden);
    if (!answer) co_return unexpectedFetch(FetchCode::core, answer.error().toString());
    auto listing = FileDirectory::fromText(*answer);
    if (!listing) co_return unexpectedFetch(FetchCode::badAnswer, listing.error().message);
    co_return std::move(*listing);
  }
  for (;;) {
    // Taken anew on each pass, before the wait below. A new session renews the lifetime, so a read
    // queued behind an old one ends instead of being sent in the new session.
    const LifetimeToken session = remoteSession_.token();
    auto found = remoteReadTasks.find(path);
    if (found == remoteReadTasks.end()) {
      auto task = registerRemoteReadTask(path, showHidden);
      auto result = task->completer.future();
      auto sent = co_await hooks_.readRemoteDir(hooks_.getSessionID(), path, showHidden);
      if (alive.expired()) co_return unexpectedFetch(FetchCode::sessionChanged, kSessionChangedText);
      // Only a task still filed is failed here; if an answer or the timeout came first, that
      // result stands. Completing the task also releases the callers that joined it, and the wait
      // below then yields this error.
      if (!sent && removeRemoteReadTask(path, task))
        task->completer.complete(unexpectedFetch(FetchCode::core, sent.error().toString()));
      auto value = co_await result;
      co_return std::move(*value);
    }
    auto task = found->second;
    if (task->showHidden == showHidden) {
      auto value = co_await task->completer.future();
      co_return std::move(*value);
    }
    // The other hidden-files choice: the next request goes out once this one is over.
    co_await task->done.future();
    // The order matters: once `alive` has expired, windowGone() would read the hooks of a
    // destroyed fetcher.
    if (alive.expired() || windowGone() || session.expired())
      co_return unexpectedFetch(FetchCode::sessionChanged, kSessionChangedText);
  }
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerRemoteReadTask(const std::string& path,
                                                                                bool showHidden) {
  // Callers look the path up first, so a second task for one path is never made.
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  remoteReadTasks[path] = task;
  // The task owns the timer and the timer holds the callback, so a shared pointer here would keep
  // the task alive in a circle. `this` can be bare because the destructor drops the timers.
  std::weak_ptr<RemoteReadTask> weak = task;
  task->timer = hooks_.timers->singleShot(kRemoteReadTimeout, [this, path, weak] {
    auto held = weak.lock();
    if (held && removeRemoteReadTask(path, held))
      held->completer.complete(unexpectedFetch(FetchCode::timeout, "Failed to read dir, timeout"));
  });
  return task;
}

// Claims the task: true means the caller took it out and now has to complete its completer, while
// a later claimant gets false. The pointer is compared because the path may have been filed again
// since. Callers keep their own shared pointer, as the erase drops the map's.
bool FileFetcher::removeRemoteReadTask(const std::string& path, const std::shared_ptr<RemoteReadTask>& task) {
  auto it = remoteReadTasks.find(path);
  if (it == remoteReadTasks.end() || it->second != task) return false;
  remoteReadTasks.erase(it);
  if (task->timer) task->timer->cancel();
  task->done.complete(Unit{});
  return true;
}

bool FileFetcher::completeRemoteReadTask(const std::string& path, FileDirectory listing) {
  auto it = remoteReadTasks.find(path);
  if (it == remoteReadTasks.end()) return false;
  auto task = it->second;
  if (!removeRemoteReadTask(path, task)) return false;
  task->completer.complete(std::move(listing));
  return true;
}

// The home read is filed under the empty path, but its answer carries the real one, so it is
// matched only when no other read is pending: with just "" filed, "/home/u" is taken; with "" and
// "/etc" it is not. With nothing filed the result is true, and tryCompleteTask then finds no task
// to complete.
bool FileFetcher::isLikelyRemoteHomeResponse(const std::string& path) const {
  if (remoteReadTasks.empty()) return true;
  return remoteReadTasks.size() == 1 && remoteReadTasks.count("") == 1 && remoteReadTasks.count(path) == 0;
}

void FileFetcher::beginRemoteSession() {
  // Renewed before the reads are failed, so callers released by removeRemoteReadTask find their
  // old token expired.
  remoteSession_.renew();
  // A copy is walked because each removal changes the map, and a resumed caller may change it too.
  std::vector<std::pair<std::string, std::shared_ptr<RemoteReadTask>>> pending(remoteReadTasks.begin(),
                                                                                remoteReadTasks.end());
  for (auto& [path, task] : pending)
    if (removeRemoteReadTask(path, task))
      task->completer.complete(unexpectedFetch(FetchCode::sessionChanged, kSessionChangedText));
}

void FileFetcher::tryCompleteTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal) {
  if (!value || !isLocal) return;
  auto listing = FileDirectory::fromText(*value);
  if (!listing) {
    log("tryCompleteJob err: " + listing.error().message);
    return;
  }
  // The id decides the kind of answer: below 1 it is a plain listing, from 1 on the job number of
  // a recursive read. An id of 7 is looked up in recursiveReadTasks, whichever side the files are
  // on.
  if (listing->id < 1) {
    if (*isLocal != "false") return;  // this computer's listings answer no pending read
    // This read is filed under the marker, not under the folder's real path, so the id is what
    // links answer and read.
    if (listing->id == kDesktopListingId) {
      completeRemoteReadTask(kDesktopMarker, std::move(*listing));
      return;
    }
    if (listing->path.empty()) return;
    // Copied because the listing is moved away while its path is still needed as the key.
    const std::string path = listing->path;
    if (hasPendingRemoteRead(path)) completeRemoteReadTask(path, std::move(*listing));
    else if (isLikelyRemoteHomeResponse(path)) completeRemoteReadTask("", std::move(*listing));
    return;
  }
  auto it = recursiveReadTasks.find(listing->id);
  if (it == recursiveReadTasks.end()) return;
  auto task = it->second;
  recursiveReadTasks.erase(it);
  if (task->timer) task->timer->cancel();
  task->completer.complete(std::move(*listing));
}

QCoro::Task<FetchResult<std::vector<FileDirectory>>> FileFetcher::readEmptyDirs(std::string path, bool isLocal,
                                                                              bool showHidden) {
  LifetimeToken alive = lifetime_.token();
  if (windowGone()) co_return windowClosed();
  auto* core = hooks_.core ? hooks_.core() : nullptr;
  if (!core) co_return std::unexpected(notBound());
  if (isLocal) {
    auto answer = co_await core->sessionReadLocalEmptyDirsRecursiveSync(hooks_.getSessionID(), path, showHidden);
    if (!answer) co_return unexpectedFetch(FetchCode::core, answer.error().toString());
    auto json = base::parseStrict(*answer, {.maxBytes = 64u << 20, .requireObject = false});
    if (!json || !json->is_array()) co_return unexpectedFetch(FetchCode::badAnswer, "empty folders are not a list");
    std::vector<FileDirectory> out;
    for (const auto& item : *json) {
      auto listing = FileDirectory::fromJson(item);
      // One unreadable item fails the whole read; a partial list is not returned.
      if (!listing) co_return unexpectedFetch(FetchCode::badAnswer, listing.error().message);
      out.push_back(std::move(*listing));
    }
    co_return out;
  }
  // Filed before the request goes out, so that an answer the core sends at once finds it.
  auto pending = registerReadEmptyDirsTask(path);
  if (!pending)
    co_return unexpectedFetch(FetchCode::busy, "Failed to registerReadEmptyDirsTask, already have same read job");
  auto result = *pending;
  auto sent = co_await core->sessionReadRemoteEmptyDirsRecursiveSync(hooks_.getSessionID(), path, showHidden);
  if (!sent) {
    // The map is reached only while the fetcher lives. The error is held in this coroutine's frame
    // and is returned either way.
    if (!alive.expired()) {
      auto it = emptyDirsTasks.find(path);
      if (it != emptyDirsTasks.end()) {
        auto task = it->second;
        emptyDirsTasks.erase(it);
        task->completer.complete(unexpectedFetch(FetchCode::core, sent.error().toString()));
      }
    }
    co_return unexpectedFetch(FetchCode::core, sent.error().toString());
  }
  auto value = co_await result;
  co_return std::move(*value);
}

std::optional<Future<FileFetcher::DirsResult>> FileFetcher::registerReadEmptyDirsTask(const std::string& path) {
  // Unlike a peer listing, a second read of the same path is refused rather than joined, even with
  // another hidden-files choice, as the key is the path alone.
  if (emptyDirsTasks.count(path)) return std::nullopt;
  auto task = std::make_shared<EmptyDirsTask>();
  emptyDirsTasks[path] = task;
  std::weak_ptr<EmptyDirsTask> weak = task;
  task->timer = hooks_.timers->singleShot(kSideReadTimeout, [this, path, weak] {
    auto held = weak.lock();
    if (!held) return;
    auto it = emptyDirsTasks.find(path);
    if (it != emptyDirsTasks.end() && it->second == held) emptyDirsTasks.erase(it);
    held->completer.complete(unexpectedFetch(FetchCode::timeout, "Failed to read empty dirs, timeout"));
  });
  return task->completer.future();
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<std::string>& value,
                                           const std::optional<std::string>& isLocal) {
  if (!value || !isLocal) return;
  auto json = base::parseStrict(*value, {.maxBytes = 64u << 20});
  if (!json) {
    log("tryCompleteJob err: " + json.error().message);
    return;
  }
  auto path = base::stringMember(*json, "path");
  auto dirs = json->find("empty_dirs");
  // Without a path there is no read to match, so the answer is logged and dropped; a read that
  // waited for it ends by its timeout.
  if (!path || dirs == json->end() || !dirs->is_array()) {
    log("tryCompleteJob err: an empty-folder answer without path or empty_dirs");
    return;
  }
  std::vector<FileDirectory> listings;
  for (const auto& item : *dirs) {
    auto listing = FileDirectory::fromJson(item);
    if (!listing) {
      log("tryCompleteJob err: " + listing.error().message);
      return;
    }
    listings.push_back(std::move(*listing));
  }
  auto it = emptyDirsTasks.find(*path);
  if (it == emptyDirsTasks.end()) return;
  auto task = it->second;
  emptyDirsTasks.erase(it);
  if (task->timer) task->timer->cancel();
  task->completer.complete(std::move(listings));
}

// Keyed by job number rather than path, so it can serve both sides: the core is told the side by
// !isLocal, and the answer reaches tryCompleteTask with the number as its id.
QCoro::Task<FetchResult<FileDirectory>> FileFetcher::fetchDirectoryRecursiveToRemove(int64_t jobNumber,
                                                                                     std::string path, bool isLocal) {
  LifetimeToken alive = lifetime_.token();
  if (windowGone()) co_return windowClosed();
  auto* core = hooks_.core ? hooks_.core() : nullptr;
  if (!core) co_return std::unexpected(notBound());
  // Filed before the request goes out, so that an answer the core sends at once finds it.
  auto pending = registerReadRecursiveTask(jobNumber);
  if (!pending)
    co_return unexpectedFetch(FetchCode::busy, "Failed to registerRemoveTask, already have same ReadRecursive job");
  auto result = *pending;
  auto sent = co_await core->sessionReadDirToRemoveRecursive(hooks_.getSessionID(), static_cast<int32_t>(jobNumber),
                                                             path, !isLocal, true);
  if (!sent) {
    if (!alive.expired()) tryCompleteRecursiveTaskWithError(jobNumber, sent.error().toString());
    co_return unexpectedFetch(FetchCode::core, sent.error().toString());
  }
  auto value = co_await result;
  co_return std::move(*value);
}

std::optional<Future<FileFetcher::DirResult>> FileFetcher::registerReadRecursiveTask(int64_t jobNumber) {
  if (recursiveReadTasks.count(jobNumber)) return std::nullopt;
  auto task = std::make_shared<RecursiveTask>();
  recursiveReadTasks[jobNumber] = task;
  std::weak_ptr<RecursiveTask> weak = task;
  task->timer = hooks_.timers->singleShot(kSideReadTimeout, [this, jobNumber, weak] {
    auto held = weak.lock();
    if (!held) return;
    auto it = recursiveReadTasks.find(jobNumber);
    // Erased only if the entry is still this task, as the number may have been filed again.
    if (it != recursiveReadTasks.end() && it->second == held) recursiveReadTasks.erase(it);
    held->completer.complete(unexpectedFetch(FetchCode::timeout, "Failed to read dir, timeout"));
  });
  return task->completer.future();
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int64_t jobNumber, const std::string& err) {
  auto it = recursiveReadTasks.find(jobNumber);
  if (it == recursiveReadTasks.end()) return;
  auto task = it->second;
  recursiveReadTasks.erase(it);
  if (task->timer) task->timer->cancel();
  task->completer.complete(unexpectedFetch(FetchCode::core, err));
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const std::string& err) {
  // The error names no path, so it can be assigned only when a single read is pending.
  if (remoteReadTasks.size() != 1) return false;
  // Binds to a copy of the map entry: removeRemoteReadTask erases the original, and the task is
  // still needed afterwards.
  auto [path, task] = *remoteReadTasks.begin();
  if (!removeRemoteReadTask(path, task)) return false;
  task->completer.complete(unexpectedFetch(FetchCode::core, err));
  return true;
}

}  // namespace tarnwick::app::models
