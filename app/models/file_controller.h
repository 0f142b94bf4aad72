#pragma once
// One pane of a file-transfer session: this computer's side or the peer's. It holds the
// pane's options, the folder shown, the history, the sort column and the selection; opens
// folders (an answer that arrives after a newer open is dropped); picks the first folder
// when the session is ready; and starts the operations on the pane's entries: copies to the
// other pane (with the empty sub-folders a plain copy loses), new folders, renames and
// deletions.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/shell/change_notifier.h"
#include "app/models/file_fetcher.h"
#include "app/models/file_records.h"
#include "app/models/job_controller.h"
#include "base/json/strict_json.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {
class DialogStack;
}

namespace tarnwick::app::models {

class FFI;

// What a pane sends the core and shows: reached through the session aggregate, which may go.
struct PaneLinks {
  LifetimePtr<FFI> parent;
  FileFetcher* fetcher = nullptr;
  JobController* jobs = nullptr;
  std::function<DirectoryData()> otherSide;
  // True once the session's window has gone (its timers, dialogs and texts with it); empty:
  // never.
  std::function<bool()> windowGone;
};

class FileController : public ChangeNotifier {
 public:
  FileController(bool isLocal, PaneLinks links);
  ~FileController() override;
  FileController(const FileController&) = delete;
  FileController& operator=(const FileController&) = delete;

  const bool isLocal;
  DirectoryOptions options;
  FileDirectory directory;
  std::vector<std::string> history;
  SortBy sortBy = SortBy::name;
  bool sortAscending = true;
  // "Do this for all conflicts" of the delete questions.
  bool removeAllChecked = false;

  const std::string& homePath() const { return options.home; }
  SelectedItems& selectedItems();
  DirectoryData directoryData() { return DirectoryData{options, directory}; }
  std::string sessionId() const;
  DialogStack* dialogs() const;

  // The session is ready: this pane's options and first folder.
  QCoro::Task<void> onReady();
  // Saves the pane's folder and hidden-files choice as peer options and empties the pane.
  QCoro::Task<void> close();
  // A "file_dir" of the peer, before the reader sees it: the home answer or a job's file list.
  void initDirAndHome(const base::Json& event);

  // "." reloads, ".." goes up, any other path opens it.
  QCoro::Task<bool> openDirectory(std::string path);
  QCoro::Task<bool> refresh();
  void goToParentDirectory();
  void goBack();
  void goToHomeDirectory();
  void pushHistory();
  void toggleShowHidden();
  void changeSortStyle(SortBy sort, bool ascending = true);
  // Shows a listing read elsewhere (the Desktop a drop copies to), formatted for this pane.
  void showDirectory(FileDirectory listing);

  // Copies the entries of this pane (itemsAreLocal tells which pane they came from) into
  // the other pane's folder.
  QCoro::Task<void> sendFiles(bool itemsAreLocal, std::vector<EntryPtr> items);
  void createDir(const std::string& fullPath);
  void createDirWithRemote(const std::string& path, bool isRemote);
  QCoro::Task<void> renameAction(EntryPtr entry, bool entryIsLocal);

  // Deletes the entries, each file confirmed by the user.
  QCoro::Task<void> removeAction(bool itemsAreLocal, std::vector<EntryPtr> items);
  // True OK, false Cancel, none without a dialog manager.
  QCoro::Task<std::optional<bool>> showRemoveDialog(std::string title, std::string content, bool showCheckbox);
  void sendRemoveFile(const std::string& path, int64_t fileNum, int64_t jobNumber);
  QCoro::Task<void> sendRemoveEmptyDir(std::string path, int64_t jobNumber);

 private:
  QCoro::Task<bool> openDirectoryPath(std::string path, bool isBack);
  QCoro::Task<bool> goToParent();
  QCoro::Task<void> openTarnwickInitialFolder();
  // Opens the first candidate that opens; false when none did or a newer open began.
  QCoro::Task<bool> tryCandidates(std::vector<std::string> candidates, std::optional<LifetimeToken> open);
  // Cancels job `number` in the core and shows `error` on its row.
  QCoro::Task<void> refuseJob(int64_t number, std::string error);
  QCoro::Task<void> downloadEmptyDirectories(EntryPtr entry, int64_t jobNumber, std::string toPath, bool toWindows,
                                             bool toShowHidden);
  QCoro::Task<void> removeEntry(EntryPtr entry);
  QCoro::Task<bool> removeFileAndWait(std::string path, int64_t fileNum, int64_t number, bool isFolder,
                                      int64_t count, std::string folderPath);
  void reportJobError(int64_t id, const std::string& err);
  std::string tr(const std::string& text) const;
  void log(const std::string& line) const;
  CorvexaImpl* core() const;
  UiTimers* timers() const;
  bool windowGone() const { return links_.windowGone && links_.windowGone(); }

  PaneLinks links_;
  std::unique_ptr<SelectedItems> selectedItems_;
  bool openBegun_ = false;  // a folder was asked for: the home the peer sends unasked is not shown
  Lifetime opening_;  // renewed by each open: the answer of an overtaken one is not shown
  Lifetime lifetime_;
};

}  // namespace tarnwick::app::models
