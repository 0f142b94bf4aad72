#pragma once
// The plain records of file transfer: one folder listing and its entries as the core sends
// them, each side's options, the sorting of a listing, the path rules of a Windows side and
// of a POSIX side, a pane's selection and the checks that keep a download inside its folder.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>

#include "app/shell/reactive.h"
#include "base/error/error.h"
#include "base/json/strict_json.h"

namespace tarnwick::app::models {

enum class FileRecordCode {
  badJson,       // a listing or entry lacks a member or has one of another type
  format,        // a download folder that may not be made or walked
};
using FileRecordError = base::Error<FileRecordCode>;
template <class T>
using FileRecordResult = std::expected<T, FileRecordError>;

inline constexpr int64_t kEntryDrive = 3;
inline constexpr int64_t kEntryFile = 4;

struct Entry {
  int64_t entryType = kEntryFile;  // below 3 a folder, 3 a drive, above 3 a file
  int64_t modifiedTime = 0;        // seconds since the epoch
  std::string name;
  std::string path;                // filled from the listing, not part of the JSON
  int64_t size = 0;

  bool isDirectory() const { return entryType <= kEntryDrive; }
  bool isDrive() const { return entryType == kEntryDrive; }
  bool isFile() const { return entryType > kEntryDrive; }
  // No date (an invalid one) for a time whose milliseconds do not fit.
  QDateTime lastModified() const;

  static FileRecordResult<Entry> fromJson(const base::Json& json);
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, type, modified, size };
// The column caption: Name, Type, Modified, Size.
std::string sortByText(SortBy sort);

struct FileDirectory {
  std::vector<EntryPtr> entries;
  int64_t id = 0;  // 0 a plain listing, a job number for a job's answer, -58 the Desktop answer
  std::string path;

  static FileRecordResult<FileDirectory> fromJson(const base::Json& json);
  // Decodes the core's text form.
  static FileRecordResult<FileDirectory> fromText(std::string_view text);
  // Fills every entry's path from the listing's, and sorts ascending when a column is given.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sort, bool ascending = true);
  void clear();
};

// The entries in the order of a column. For name, type and size the folders (drives with
// them) come first, by name, then the files by the column (size: largest first); for
// modified all entries by time, newest first. Descending reverses each group.
std::vector<EntryPtr> sortList(const std::vector<EntryPtr>& entries, SortBy sort, bool ascending);

struct DirectoryOptions {
  std::string home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions{}; }
};

// One side's current options and listing, handed to the other side's operations.
struct DirectoryData {
  DirectoryOptions& options;
  FileDirectory& directory;
};

enum class LocationStatus { bread, pathLocation, fileSearchBar };

namespace PathUtil {
std::string join(std::string_view base, std::string_view name, bool isWindows);
std::vector<std::string> split(std::string_view path, bool isWindows);
std::string dirname(std::string_view path, bool isWindows);
// A name typed for a new entry or as a new name.
bool validName(std::string_view name, bool isWindows);
// mainPath's place under mainRootPath, moved under otherRootPath.
std::string getOtherSidePath(std::string_view mainRootPath, std::string_view mainPath, bool mainIsWindows,
                             std::string_view otherRootPath, bool otherIsWindows);
// The parts of path below base (none when equal); nullopt when path is not base or below it,
// and when a part below base is "..".
std::optional<std::vector<std::string>> partsWithin(std::string_view base, std::string_view path, bool isWindows);
}  // namespace PathUtil

namespace DownloadPaths {
// A name that may be made in a download target.
bool validName(std::string_view name, bool windowsTarget);
// A path below a downloaded folder, as the peer lists the files inside it (separated by "/",
// and by "\\" too when the peer is Windows): true when it is relative and every element of
// it passes validName for the target.
bool validRelativePath(std::string_view path, bool sourceIsWindows, bool windowsTarget);
// The local place of a remote sub-folder of a downloaded folder.
FileRecordResult<std::string> mapDirectory(std::string_view remoteRoot, std::string_view remoteDir,
                                           std::string_view localRoot, bool localIsWindows, bool remoteIsWindows);
// Succeeds when no part of target below localRoot (Windows paths of this computer) is a
// link; a part that does not exist yet passes.
FileRecordResult<void> ensureNoLinks(std::string_view localRoot, std::string_view target);
}  // namespace DownloadPaths

// The selection of one pane.
class SelectedItems {
 public:
  explicit SelectedItems(bool isLocal) : isLocal(isLocal) {}
  const bool isLocal;
  Reactive<std::vector<EntryPtr>> items;

  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear() { items.set({}); }
  void selectAll(std::vector<EntryPtr> entries) { items.set(std::move(entries)); }
  // Keeps, after a reload, the fresh entries of the same path and kind.
  void reconcile(const std::vector<EntryPtr>& fresh);
  bool valid() const;
};

}  // namespace tarnwick::app::models
