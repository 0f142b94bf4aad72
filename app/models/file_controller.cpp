/*
 * Drives one pane of a file transfer: it picks the first folder, opens folders and walks back
 * through them, and asks the core for copies, new folders and renames. Folder changes made by the
 * user or at startup run through openDirectoryPath, which renews opening_, fetches a listing and
 * shows it only if no later open has begun. Coroutines that use members after a wait hold a token
 * of lifetime_ and test it together with windowGone(), since the controller or its window can go
 * meanwhile. Events from the peer enter through initDirAndHome, which fills in either a transfer
 * job's totals or the remote home.
 */
#include "app/models/file_controller.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "app/shell/common.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/models/tarnwick_file_folders.h"
#include "app/models/ffi.h"
#include "app/shell/prompts.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

// When the core reports this app name, onReady takes its first folder from
// openTarnwickInitialFolder and skips the folder saved by close().
constexpr const char* kTechnicianApp = "TarnwickTechnician";

// An empty string counts as blank too, because all_of is true for an empty range.
bool isBlank(const std::string& s) {
  // The parameter is unsigned char because isspace is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Adds each candidate once, in order.
void addCandidate(std::vector<std::string>& list, const std::string& path) {
  // The first position wins: adding A, B, A leaves A, B, so one pass does not try the same folder
  // twice.
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// The core's rename of one entry, as job `number` (no row: its "job_done" reloads both panes).
QCoro::Task<void> renameOnCore(LifetimePtr<FFI> weak, int64_t number, std::string path, std::string name,
                               bool isRemote) {
  // The strings are taken by value, so they live in the coroutine's frame and do not depend on the
  // caller while the rename is pending.
  auto ffi = weak.get();
  auto* impl = ffi ? ffi->core() : nullptr;
  if (!impl) co_return;
  const std::string sid = ffi->sessionId();
  // The session id is copied first, then the handle is dropped so that it is not held while the
  // core works.
  ffi = nullptr;
  co_await impl->sessionRenameFile(sid, static_cast<int32_t>(number), path, name, isRemote);
}

}  // namespace

FileController::FileController(bool isLocal, PaneLinks links) : isLocal(isLocal), links_(std::move(links)) {}

// Expires the tokens held by suspended coroutines and dialog hooks, so that they return without
// touching the destroyed pane.
FileController::~FileController() { lifetime_.expire(); }

SelectedItems& FileController::selectedItems() {
  if (!selectedItems_) selectedItems_ = std::make_unique<SelectedItems>(isLocal);
  return *selectedItems_;
}

std::string FileController::sessionId() const {
  auto ffi = links_.parent.get();
  return ffi ? ffi->sessionId() : std::string();
}

DialogStack* FileController::dialogs() const {
  // Tested before the window is reached through the aggregate. Callers must expect null when the
  // window, the aggregate or the shell is missing.
  if (windowGone()) return nullptr;
  auto ffi = links_.parent.get();
  return ffi && ffi->window().shell() ? &ffi->dialogs() : nullptr;
}

CorvexaImpl* FileController::core() const {
  auto ffi = links_.parent.get();
  return ffi ? ffi->core() : nullptr;
}

UiTimers* FileController::timers() const {
  if (windowGone()) return nullptr;
  auto ffi = links_.parent.get();
  return ffi ? &ffi->window().timers() : nullptr;
}

std::string FileController::tr(const std::string& text) const {
  // Without a window or a shell the text comes back untranslated, so callers always have something
  // to show.
  if (windowGone()) return text;
  auto ffi = links_.parent.get();
  return ffi && ffi->window().shell() ? translate(*ffi->window().shell(), text) : text;
}

void FileController::log(const std::string& line) const {
  if (auto ffi = links_.parent.get()) ffi->log(line);
}

QCoro::Task<void> FileController::onReady() {
  LifetimeToken alive = lifetime_.token();
  auto* impl = core();
  if (!impl) co_return;
  const std::string sid = sessionId();
  if (isLocal) {
    auto home = co_await impl->mainGetHomeDir();
    // The order of the two tests matters: windowGone() reads links_, a member, so it may run only
    // once the token shows that the controller still exists.
    if (alive.expired() || windowGone()) co_return;
    if (home) options.home = *home;
  }
  auto hidden = co_await impl->sessionGetPeerOption(sid, isLocal ? "local_show_hidden" : "remote_show_hidden");
  if (alive.expired() || windowGone()) co_return;
  // close() stores "Y" or an empty string. A failed read counts as not showing hidden files.
  options.showHidden = hidden && !hidden->empty();
  if (isLocal) {
    options.isWindows = true;  // the viewer runs on Windows
  } else {
    auto ffi = links_.parent.get();
    options.isWindows = ffi && ffi->ffiModel().peerInfo->platform == "Windows";
  }
  notifyListeners();
  impl = core();
  // Without a core the name is empty, which leads to the ordinary startup below.
  auto app = impl ? impl->mainGetAppNameSync() : BridgeResult<std::string>(std::string());
  if (app && *app == kTechnicianApp) {
    co_await openTarnwickInitialFolder();
    co_return;
  }
  auto* t = timers();
  if (!t) co_return;
  // The timer's task is kept in a variable so that hasError() can be read after the wait; a failed
  // pause ends the startup.
  auto pause = t->delay(std::chrono::milliseconds(100));
  co_await pause;
  if (alive.expired() || windowGone() || pause.hasError()) co_return;
  impl = core();
  if (!impl) co_return;
  auto saved = co_await impl->sessionGetPeerOption(sid, isLocal ? "local_dir" : "remote_dir");
  if (alive.expired() || windowGone()) co_return;
  std::vector<std::string> candidates;
  // Order of preference: a folder already shown, the one saved by the last close(), then home.
  // With nothing shown, "/data" saved and "/home/u" as home, the list is "/data", "/home/u"; if
  // the saved folder is the home, only one entry remains.
  if (!directory.path.empty()) addCandidate(candidates, directory.path);
  if (saved && !saved->empty()) addCandidate(candidates, *saved);
  addCandidate(candidates, options.home);
  if (co_await tryCandidates(candidates, std::nullopt)) co_return;
  // False from tryCandidates can also mean that the pane has gone, so this is tested before
  // timers() is called.
  if (alive.expired() || windowGone()) co_return;
  t = timers();
  if (!t) co_return;
  // No candidate opened, so the same list gets one more pass after a second. If that fails too,
  // the pane stays as it is.
  auto again = t->delay(std::chrono::milliseconds(1000));
  co_await again;
  if (alive.expired() || windowGone() || again.hasError()) co_return;
  co_await tryCandidates(candidates, std::nullopt);
}

// With no token in `open`, an open by the user ends the attempt through openDirectoryPath's true
// for an overtaken open. With a token, the attempt also stops before its first open if the token
// has already expired.
QCoro::Task<bool> FileController::tryCandidates(std::vector<std::string> candidates, std::optional<LifetimeToken> open) {
  LifetimeToken alive = lifetime_.token();
  for (const auto& path : candidates) {
    if (open && open->expired()) co_return false;
    QCoro::Task<bool> opening = openDirectoryPath(path, true);  // begins its open at once
    // Taken after the call, when openDirectoryPath has already renewed opening_, so it belongs to
    // this very open and expires when another one starts.
    const LifetimeToken mine = opening_.token();
    const bool opened = co_await std::move(opening);
    if (alive.expired() || windowGone()) co_return false;
    // Only another open than this one stops the attempt.
    if (open) {
      if (mine.expired()) co_return false;
      // This attempt's own open expired the caller's token. Without moving on to the new one, the
      // test at the top of the loop would end the attempt before the second candidate.
      open = mine;
    }
    if (opened) co_return true;
  }
  co_return false;
}

QCoro::Task<void> FileController::openTarnwickInitialFolder() {
  LifetimeToken alive = lifetime_.token();
  // Nothing here renews opening_ before the candidates are tried, so an expired token means that
  // another open began and must not be overridden.
  const LifetimeToken g = opening_.token();
  if (!isLocal) {
    // The empty path asks for the remote home. Going to the fetcher directly shows nothing and
    // leaves opening_ alone, so `g` stays valid.
    auto home = co_await links_.fetcher->fetchDirectory("", false, options.showHidden);
    if (alive.expired() || windowGone() || g.expired()) co_return;
    if (home) options.home = home->path;
    else log("Could not read the remote home folder: " + home.error().message);
  }
  if (g.expired()) co_return;
  auto* impl = core();
  const auto setting = impl ? impl->mainGetLocalOption(isLocal ? kTarnwickFileLocalFolder : kTarnwickFileRemoteFolder)
                            : BridgeResult<std::string>(std::string());
  const std::string value = setting ? *setting : std::string();
  // Without a home there is no base for the configured folder, so the empty path is opened as it
  // is.
  if (options.home.empty()) {
    co_await openDirectoryPath(options.home, true);
    co_return;
  }
  std::string configured, downloads;
  if (isLocal) {
    configured = tarnwickInitialFolder(options.home, value, options.isWindows);
    downloads = tarnwickLocalDownloads([this](const std::string& line) { log(line); });
    // A blank local setting makes the first two candidates equal, and addCandidate then keeps just
    // one.
    if (isBlank(value)) configured = downloads;
  } else {
    configured = tarnwickInitialFolder(options.home, tarnwickRemoteFolder(value), options.isWindows);
    downloads = tarnwickInitialFolder(options.home, "Downloads", options.isWindows);
  }
  if (g.expired()) co_return;
  std::vector<std::string> candidates;
  addCandidate(candidates, configured);
  addCandidate(candidates, downloads);
  addCandidate(candidates, options.home);
  // Passing `g` ties the whole attempt to this startup: a folder opened by the user in between
  // stops the remaining candidates.
  co_await tryCandidates(candidates, g);
}

void FileController::initDirAndHome(const base::Json& event) {
  auto value = event.find("value");
  if (value == event.end() || !value->is_string()) return;
  auto listing = FileDirectory::fromText(value->get_ref<const std::string&>());
  if (!listing) {
    log("initDirAndHome err=" + listing.error().message);
    return;
  }
  // Asked while `listing` still holds the path as it was parsed, before formatting and before the
  // move further down.
  const bool likelyHome = links_.fetcher->isLikelyRemoteHomeResponse(listing->path);
  listing->format(options.isWindows, sortBy);
  // A positive id marks the file list of a job; anything else can only be the home answer.
  if (listing->id > 0) {
    if (auto* job = links_.jobs->findJob(listing->id)) {
      // The names inside a downloaded folder are the peer's, and the core writes each below
      // the target: one that is not a plain name there (a device, "..", a drive) stops the job.
      const bool windowsTarget = links_.otherSide ? links_.otherSide().options.isWindows : true;
      for (const auto& entry : listing->entries) {
        if (DownloadPaths::validRelativePath(entry->name, options.isWindows, windowsTarget)) continue;
        // The first bad name ends the work: later entries are not looked at and the job's totals
        // stay unset. The cancellation is a coroutine and this method is not, so it runs detached.
        runDetached(refuseJob(listing->id, "Invalid file name: " + entry->name));
        return;
      }
      // The int64_t seed fixes the type of the sum, so large folders are not added up in an int.
      // Entries of 100 and 250 bytes give a totalSize of 350 and a numEntries of 2; an empty list
      // gives zeros.
      job->totalSize = std::accumulate(listing->entries.begin(), listing->entries.end(), int64_t{0},
                                       [](int64_t sum, const EntryPtr& e) { return sum + e->size; });
      job->numEntries = static_cast<int64_t>(listing->entries.size());
      log("update receive details: " + listing->path);
      links_.jobs->notifyListeners();
    }
    // Returns even when the job is unknown, so a job's list is never taken for the home.
    return;
  }
  // The home is accepted only while none is set; goToHomeDirectory clears it to let a new answer
  // in.
  if (options.home.empty() && likelyHome) {
    options.home = listing->path;
    log("init remote home: " + listing->path);
    // The move comes last because the path is still needed above. Once a folder has been asked
    // for, only the home is recorded and the view is left alone.
    if (!openBegun_) directory = std::move(*listing);
    notifyListeners();
  }
}

QCoro::Task<void> FileController::close() {
  LifetimeToken alive = lifetime_.token();
  if (auto* impl = core()) {
    const std::string sid = sessionId();
    // Both values are copied before the first wait, so they describe the pane as it was when
    // closing began. onReady reads them back under the same option names.
    const std::string shown = directory.path;
    const std::string hidden = options.showHidden ? "Y" : "";
    co_await impl->sessionPeerOption(sid, isLocal ? "local_dir" : "remote_dir", shown);
    if (alive.expired() || windowGone()) co_return;
    // The core is looked up again, since the session aggregate may have gone during the first
    // save.
    if ((impl = core())) co_await impl->sessionPeerOption(sid, isLocal ? "local_show_hidden" : "remote_show_hidden", hidden);
    if (alive.expired() || windowGone()) co_return;
  }
  directory.clear();
  options.clear();
  notifyListeners();
}

void FileController::pushHistory() {
  // Only neighbouring repeats are dropped: A, A is stored once, while A, B, A keeps all three.
  if (!history.empty() && history.back() == directory.path) return;
  history.push_back(directory.path);
}

QCoro::Task<bool> FileController::openDirectory(std::string path) {
  if (path == ".") co_return co_await refresh();
  if (path == "..") co_return co_await goToParent();
  co_return co_await openDirectoryPath(std::move(path), false);
}

QCoro::Task<bool> FileController::refresh() { co_return co_await openDirectoryPath(directory.path, true); }

QCoro::Task<bool> FileController::openDirectoryPath(std::string path, bool isBack) {
  LifetimeToken alive = lifetime_.token();
  // The folder being left is recorded before the fetch, so it is in the history even if the open
  // fails. goBack copes by skipping entries equal to the folder shown.
  if (!isBack) pushHistory();
  // Turns a slash-led Windows path into a native one: "/C:" becomes "C:" and then "C:\". A lone
  // "/" is left alone by the size test, which goToParent relies on.
  if (options.isWindows && path.size() > 1 && path.front() == '/') {
    path.erase(0, 1);
    if (path.back() != '\\') path += '\\';
  }
  openBegun_ = true;
  opening_.renew();
  const LifetimeToken g = opening_.token();
  auto listing = co_await links_.fetcher->fetchDirectory(path, isLocal, options.showHidden);
  if (alive.expired() || windowGone()) co_return false;
  // An overtaken open reports true, so callers do not treat it as a failure and try another folder
  // over the newer one.
  if (g.expired()) co_return true;
  // On failure the old listing and selection stay in place.
  if (!listing) {
    log("Failed to openDirectory " + path + ": " + listing.error().message);
    co_return false;
  }
  listing->format(options.isWindows, sortBy);
  // The selection is matched against the new entries here because the next line moves them out of
  // `listing`.
  selectedItems().reconcile(listing->entries);
  directory = std::move(*listing);
  notifyListeners();
  co_return true;
}

QCoro::Task<bool> FileController::goToParent() {
  const std::string current = directory.path;
  const std::string parent = PathUtil::dirname(current, options.isWindows);
  // A path that is its own parent is the top of a Windows drive; going up from there opens "/". On
  // other systems the root simply opens again.
  if (parent == current && options.isWindows) co_return co_await openDirectoryPath("/", false);
  co_return co_await openDirectoryPath(parent, false);
}

void FileController::goToParentDirectory() { goToParent(); }

void FileController::goBack() {
  // With history A, B and B on screen, B is popped and skipped, then A is opened. An empty entry
  // is popped and ends the walk with nothing opened.
  while (!history.empty()) {
    std::string last = history.back();
    history.pop_back();
    if (last.empty()) return;
    if (last == directory.path) continue;
    // Opened as a back step, so the folder being left is not pushed; otherwise going back twice
    // would return to it.
    openDirectoryPath(std::move(last), true);
    return;
  }
}

void FileController::goToHomeDirectory() {
  if (isLocal) {
    openDirectoryPath(options.home, false);
    return;
  }
  // Clearing the home lets initDirAndHome record it afresh when the peer answers the empty path.
  options.home.clear();
  openDirectoryPath("", false);
}

void FileController::toggleShowHidden() {
  options.showHidden = !options.showHidden;
  // The fetch takes the flag, so the folder has to be read again rather than filtered in place.
  refresh();
}

void FileController::changeSortStyle(SortBy sort, bool ascending) {
  sortBy = sort;
  sortAscending = ascending;
  // Re-sorts the listing already held, without a fetch; the stored column is also used to format
  // later listings.
  directory.changeSortStyle(sort, ascending);
  notifyListeners();
}

void FileController::showDirectory(FileDirectory listing) {
  listing.format(options.isWindows, sortBy);
  selectedItems().reconcile(listing.entries);
  directory = std::move(listing);
  notifyListeners();
}

// Sends a failure found on this side down the same path as an error event, with the id as text:
// job 7 becomes "7".
void FileController::reportJobError(int64_t id, const std::string& err) {
  base::Json event{{"id", std::to_string(id)}, {"file_num", "0"}, {"err", err}};
  links_.jobs->jobError(event);
}

QCoro::Task<void> FileController::sendFiles(bool itemsAreLocal, std::vector<EntryPtr> items) {
  // Entries that came from the other pane are ignored, as is a call made when there is no other
  // pane to copy to.
  if (itemsAreLocal != isLocal || !links_.otherSide) co_return;
  LifetimeToken alive = lifetime_.token();
  const bool isRemote = !isLocal;
  // The destination as it is now: a later move of the other pane does not move the copy.
  auto other = links_.otherSide();
  const std::string toPath = other.directory.path;
  const bool windowsTarget = other.options.isWindows;
  const bool includeHidden = other.options.showHidden;
  std::vector<std::pair<EntryPtr, int64_t>> kept;
  for (const auto& entry : items) {
    if (!entry) continue;
    // The row is added before the name is checked, so that a refused entry has somewhere to show
    // its error.
    const int64_t number = links_.jobs->addTransferJob(*entry, isRemote);
    // Only downloads are checked, because there the name comes from the peer and is judged by the
    // rules of the receiving system.
    if (isRemote && !DownloadPaths::validName(entry->name, windowsTarget)) {
      reportJobError(number, "Invalid file name: " + entry->name);
      continue;
    }
    kept.emplace_back(entry, number);
  }
  std::vector<int64_t> numbers;
  for (const auto& [entry, number] : kept) numbers.push_back(number);
  // Registered as a group before the first send; refused jobs are not in it.
  links_.jobs->registerTransferConflictBatch(numbers);
  auto* impl = core();
  if (!impl) co_return;
  const std::string sid = sessionId();
  for (const auto& [entry, number] : kept) {
    const std::string to = PathUtil::join(toPath, entry->name, windowsTarget);
    impl->sessionSendFiles(sid, static_cast<int32_t>(number), entry->path, to, 0, includeHidden, isRemote,
                           entry->isDirectory() && !entry->isDrive());
    log("path: " + entry->path + ", toPath: " + toPath + ", to: " + to);
  }
  if (isRemote) {
    auto ffi = links_.parent.get();
    if (!ffi || !ffi->window().shell()) co_return;
    // For downloads, a peer older than 1.3.3, or a version that cannot be compared, ends here: the
    // files are still copied but the empty folders are not requested.
    auto older = versionCmp(*ffi->window().shell(), ffi->ffiModel().peerInfo->version, "1.3.3");
    ffi = nullptr;
    if (!older || *older < 0) co_return;
    // Goes through `kept` rather than `items`, so refused entries get no folders either.
    for (const auto& [entry, number] : kept) {
      if (!entry->isDirectory() || entry->isDrive()) continue;
      co_await downloadEmptyDirectories(entry, number, toPath, windowsTarget, includeHidden);
      if (alive.expired() || windowGone()) co_return;
    }
    co_return;
  }
  // Uploads read the empty folders on this computer and have the peer create them. A failed read
  // skips that one entry and the rest go on.
  for (const auto& entry : items) {
    if (!entry || !entry->isDirectory() || entry->isDrive()) continue;
    auto empty = co_await links_.fetcher->readEmptyDirs(entry->path, true, includeHidden);
    if (alive.expired() || windowGone()) co_return;
    if (!empty) {
      log("Failed to read the empty folders of " + entry->path + ": " + empty.error().message);
      continue;
    }
    for (const auto& dir : *empty)
      createDirWithRemote(PathUtil::getOtherSidePath(directory.path, dir.path, options.isWindows, toPath, windowsTarget),
                          true);
  }
}

QCoro::Task<void> FileController::downloadEmptyDirectories(EntryPtr entry, int64_t number, std::string toPath,
                                                           bool toWindows, bool toShowHidden) {
  LifetimeToken alive = lifetime_.token();
  auto empty = co_await links_.fetcher->readEmptyDirs(entry->path, false, toShowHidden);
  if (alive.expired() || windowGone()) co_return;
  if (!empty) {
    log("Failed to read the empty folders of " + entry->path + ": " + empty.error().message);
    co_return;
  }
  // The entry's own folder inside the destination; the peer's paths are mapped below it.
  const std::string localRoot = PathUtil::join(toPath, entry->name, toWindows);
  std::vector<std::string> mapped;
  std::optional<std::string> refused;
  for (const auto& dir : *empty) {
    auto local = DownloadPaths::mapDirectory(entry->path, dir.path, localRoot, toWindows, options.isWindows);
    if (!local) {
      refused = local.error().message;
      break;
    }
    mapped.push_back(*local);
  }
  // Works in stages: map all paths, check all of them for links, then create. One refusal in
  // either of the first two stages means that no folder is requested and the whole job is
  // cancelled.
  for (size_t i = 0; !refused && i < mapped.size(); ++i)
    if (auto checked = DownloadPaths::ensureNoLinks(toPath, mapped[i]); !checked) refused = checked.error().message;
  if (refused) {
    co_await refuseJob(number, *refused);
    co_return;
  }
  for (const auto& folder : mapped) createDirWithRemote(folder, false);
}

QCoro::Task<void> FileController::refuseJob(int64_t number, std::string error) {
  LifetimeToken alive = lifetime_.token();
  // The core is told to stop before the row shows the error. Without a core the error is still
  // reported.
  if (auto* impl = core()) co_await impl->sessionCancelJob(sessionId(), static_cast<int32_t>(number));
  if (alive.expired() || windowGone()) co_return;
  reportJobError(number, error);
}

void FileController::createDirWithRemote(const std::string& path, bool isRemote) {
  auto* impl = core();
  if (!impl) return;
  // Each folder is a job with a number of its own, separate from the copy it belongs to.
  const int64_t number = links_.jobs->nextJobNumber();
  impl->sessionCreateDir(sessionId(), static_cast<int32_t>(number), path, isRemote);
}

void FileController::createDir(const std::string& fullPath) { createDirWithRemote(fullPath, !isLocal); }

QCoro::Task<void> FileController::renameAction(EntryPtr entry, bool entryIsLocal) {
  auto ffi = links_.parent.get();
  if (!entry || !ffi || !ffi->window().shell()) co_return;
  LifetimeToken alive = lifetime_.token();
  // The hooks get this weak handle because they may run after this session's aggregate has gone.
  LifetimePtr<FFI> weak = ffi;
  RenameDialogHooks hooks;
  // An empty answer means the name is accepted. `this` is used only after the token test, as the
  // dialog can outlast the pane.
  hooks.check = [this, alive, entry](const std::string& name) -> std::string {
    if (alive.expired() || windowGone()) return {};
    // Compares with the folder shown at the time of the check, exact in case. The entry itself is
    // included, so an unchanged name is reported as existing.
    for (const auto& e : directory.entries)
      if (e->name == name) return "Already exists";
    if (!PathUtil::validName(name, options.isWindows)) return entry->isFile() ? "Invalid file name" : "Invalid folder name";
    return {};
  };
  // Captures copies instead of `this`, and touches `jobs` only while the pane lives. The lambda is
  // no coroutine itself: it passes everything by value to renameOnCore, so its captures need not
  // survive the wait.
  hooks.rename = [weak, alive, jobs = links_.jobs, path = entry->path, isRemote = !entryIsLocal](std::string name) {
    const int64_t number = alive.expired() ? 0 : jobs->nextJobNumber();
    return renameOnCore(weak, number, path, std::move(name), isRemote);
  };
  auto answered = prompts(*ffi->window().shell()).askRename(ffi->dialogManager(), entry->name, std::move(hooks));
  // The handle is released before waiting, so that an open dialog does not hold it.
  ffi = nullptr;
  co_await answered;
}

}  // namespace tarnwick::app::models
