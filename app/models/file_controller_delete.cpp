// Deleting the selected entries of a pane: every file confirmed one at a time; a folder is
// listed whole first, its files deleted one by one, each waiting for the core's answer, and
// the emptied folder tree removed at the end.
#include <algorithm>

#include "app/models/ffi.h"
#include "app/models/file_controller.h"
#include "app/shell/prompts.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app::models {

namespace {

// Strips blanks and line ends at both ends only; a string of nothing else becomes empty. For a
// single file removeEntry puts no question before the path, so "\n\n/a/b.txt" is shown as
// "/a/b.txt".
std::string trimmedName(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Brings both forms of the number to the same text, so the string "2" and the number 2 compare
// equal in removeFileAndWait. A missing member gives an empty string, which equals no file index.
std::string fileNumOf(const base::Json& event) {
  auto it = event.find("file_num");
  if (it == event.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Gives nullopt when there is no window to ask in and false when the prompt ends without an
// answer. Callers compare with true, so both count as a refusal and nothing is deleted.
QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(std::string title, std::string content,
                                                                  bool showCheckbox) {
  auto ffi = links_.parent.get();
  if (!ffi || !ffi->window().shell()) co_return std::nullopt;
  LifetimeToken alive = lifetime_.token();
  auto answer = prompts(*ffi->window().shell())
                    .askRemove(ffi->dialogManager(), title, content, showCheckbox, removeAllChecked, [this, alive](bool on) {
                      // The callback may run after this controller has ended, so the captured
                      // token is tested before a member is written.
                      if (!alive.expired()) removeAllChecked = on;
                    });
  ffi = nullptr;
  auto value = co_await answer;
  co_return value.value_or(false);
}

void FileController::sendRemoveFile(const std::string& path, int64_t fileNum, int64_t number) {
  if (auto* impl = core())
    impl->sessionRemoveFile(sessionId(), static_cast<int32_t>(number), path, static_cast<int32_t>(fileNum), !isLocal);
}

QCoro::Task<void> FileController::sendRemoveEmptyDir(std::string path, int64_t number) {
  std::erase_if(history, [&path](const std::string& h) { return h.find(path) != std::string::npos; });
  auto* impl = core();
  if (!impl) co_return;
  co_await impl->sessionRemoveAllEmptyDirs(sessionId(), static_cast<int32_t>(number), path, !isLocal);
}

QCoro::Task<void> FileController::removeAction(bool itemsAreLocal, std::vector<EntryPtr> items) {
  // Cleared once per action, not per entry: a tick made for one folder is still set when the next
  // folder's first file is asked about.
  removeAllChecked = false;
  if (itemsAreLocal != isLocal) {
    log("Failed to removeFile, wrong files");
    co_return;
  }
  LifetimeToken alive = lifetime_.token();
  for (const auto& entry : items) {
    if (!entry) continue;
    co_await removeEntry(entry);
    // The wait may have outlasted the controller. The token is tested first because windowGone()
    // is itself a member call.
    if (alive.expired() || windowGone()) co_return;
  }
  refresh();
}

// Deletes file `fileNum` of job `number` and waits for the job's result; for a folder the
// last file's result removes the emptied tree. False when the wait failed.
QCoro::Task<bool> FileController::removeFileAndWait(std::string path, int64_t fileNum, int64_t number, bool isFolder,
                                                    int64_t count, std::string folderPath) {
  LifetimeToken alive = lifetime_.token();
  // The listener starts before the request is sent, so an answer that comes at once is not missed.
  auto result = links_.jobs->resultListener.start(number);
  sendRemoveFile(path, fileNum, number);
  auto event = co_await result;
  if (alive.expired() || windowGone()) co_return false;
  if (result.hasError()) {
    log("remove error: " + result.error());
    co_return false;
  }
  // Indexes count from 0, so with a count of 3 the result carrying file_num 2 closes the folder.
  // The test is on the last index, not on how many files were deleted: if that file is refused,
  // the tree removal is not sent.
  if (isFolder && event && fileNumOf(*event) == std::to_string(count - 1)) co_await sendRemoveEmptyDir(folderPath, number);
  co_return true;
}

QCoro::Task<void> FileController::removeEntry(EntryPtr entry) {
  LifetimeToken alive = lifetime_.token();
  const bool isRemote = !isLocal;
  if (entry->isDrive()) co_return;  // nothing to delete
  // Identifies only the recursive listing. The delete runs under a second number, taken later, so
  // a failed listing leaves no delete job behind.
  const int64_t listingNumber = links_.jobs->nextJobNumber();
  const bool isFolder = entry->isDirectory();
  std::string title;
  std::vector<EntryPtr> files;
  if (!isFolder) {
    title = "Are you sure you want to delete this file?";
    files.push_back(entry);
  } else {
    title = "Not an empty directory";
    if (auto* dialogs = this->dialogs()) dialogs->showLoading(tr("Waiting"));
    auto listing = co_await links_.fetcher->fetchDirectoryRecursiveToRemove(listingNumber, entry->path, isLocal);
    if (alive.expired() || windowGone()) co_return;
    auto* dialogs = this->dialogs();
    if (!listing) {
      if (dialogs) {
        dialogs->dismissAll();
        prompts(dialogs->context())
            .message(dialogs->manager(), sessionId(), "custom-error-nook-nocancel-hasclose", "Error", listing.error().message);
      } else {
        log("removeAction error msgbox failed: " + listing.error().message);
      }
      co_return;
    }
    if (listing->path.empty()) listing->path = entry->path;
    listing->format(options.isWindows);
    if (dialogs) dialogs->dismissAll();
    files = listing->entries;
    if (files.empty()) {
      // The job is added before the question is asked, so a refusal has to close it as done.
      const int64_t number = links_.jobs->addDeleteDirJob(*entry, isRemote, 0);
      auto answer = co_await showRemoveDialog(tr("Are you sure you want to delete this empty directory?"), entry->name,
                                              false);
      if (alive.expired() || windowGone()) co_return;
      if (answer == true) co_await sendRemoveEmptyDir(entry->path, number);
      else links_.jobs->updateJobStatus(number, std::nullopt, JobState::done);
      co_return;
    }
  }
  const int64_t n = static_cast<int64_t>(files.size());
  const int64_t number = isFolder ? links_.jobs->addDeleteDirJob(*entry, isRemote, n)
                                  : links_.jobs->addDeleteFileJob(*entry, isRemote);
  for (int64_t i = 0; i < n; ++i) {
    const std::string text = isFolder ? tr("Are you sure you want to delete the file of this directory?") + "\n" : "";
    const std::string content = trimmedName(text + "\n\n" + files[i]->path);
    std::string dialogTitle = tr(title);
    if (n >= 2) dialogTitle += " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
    auto answer = co_await showRemoveDialog(dialogTitle, content, isFolder);
    if (alive.expired() || windowGone()) co_return;
    if (answer == true) {
      // The result is not needed here: a failed delete has been logged already, and the loop goes
      // on to the next file.
      co_await removeFileAndWait(files[i]->path, i, number, isFolder, n, entry->path);
      if (alive.expired() || windowGone()) co_return;
    } else {
      links_.jobs->updateJobStatus(number, i, std::nullopt);
    }
    // Without the tick the next file gets its own question. With it, this answer settles the rest:
    // after a yes for file 0 of 3, files 1 and 2 are deleted unasked, still one at a time; after a
    // no, the job is closed as done.
    if (!removeAllChecked) continue;
    if (answer == true) {
      for (int64_t j = i + 1; j < n; ++j) {
        co_await removeFileAndWait(files[j]->path, j, number, isFolder, n, entry->path);
        if (alive.expired() || windowGone()) co_return;
      }
    } else {
      links_.jobs->updateJobStatus(number, n, JobState::done);
    }
    co_return;
  }
}

}  // namespace tarnwick::app::models
