#pragma once
// A directory handle confined to one backup folder, used under the access strategy
// chosen for that folder. Names never leave the folder, children and metadata files
// are never reached through a link or mount point, and no cloud placeholder is
// recalled by looking at it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/sessionfs/access.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/open_file.h"

namespace tarnwick::sessionfs {

using platform::fs::OpenFile;
using platform::fs::ReadOutcome;

inline constexpr std::int64_t kDiscoveryMarkerLimit = 131072;
inline constexpr std::int64_t kLocalMetadataLimit = 73400320;
inline constexpr std::size_t kMetadataReadLimit = 65536;

// "discovery marker requires local cloud data"
const Failure& ErrDiscoveryCloudData();

// Information that carries the attribute word and none of the offline or recall bits.
bool discoveryLocalFile(const FileInfo& info);

// Entries and the failure that ended the listing early, if any.
struct Listing {
  std::vector<FileInfo> entries;
  std::optional<Failure> failure;
};

class Root;

// The bounded positional reader over one local metadata file.
class MetadataReader {
 public:
  MetadataReader(const OpenFile& file, std::int64_t size, std::int64_t remaining)
      : file_(file), size_(size), remaining_(remaining) {}
  // Reads exactly buffer.size() bytes at offset; refused (and marked failed) beyond the
  // file, beyond the budget or above 65,536 bytes at once.
  ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset);
  std::int64_t size() const { return size_; }
  bool failed() const { return failed_; }

 private:
  const OpenFile& file_;
  std::int64_t size_;
  std::int64_t remaining_;
  bool failed_ = false;
};

using MetadataRead = std::function<Status(MetadataReader&, std::int64_t size)>;

// Batch listing of a Root's own directory, read from the root's own handle: the entries'
// names, kinds and reparse and attribute markers (no sizes, times or identities). One
// listing of a root at a time; the root outlives it.
class Directory {
 public:
  Directory(Root* root, platform::fs::EntryKindReader reader) : root_(root), reader_(std::move(reader)) {}
  // At most n (1 to 256) entries; an empty batch with end of data when exhausted.
  Listing Read(int n);
  Status Close();

 private:
  Root* root_;
  platform::fs::EntryKindReader reader_;
  bool closed_ = false;
};

class Root {
 public:
  // `byDrive`: the strategy was chosen for the folder's drive alone, and children outside
  // the console user's cloud folders are read with the same one without choosing again.
  Root(platform::fs::ConfinedDir dir, AccessPtr access, bool byDrive = false, bool examined = false)
      : root_(std::move(dir)), access_(std::move(access)), byDrive_(byDrive), examined_(examined) {}
  ~Root();
  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  // A child root for "." or a local name inside, reached one real directory at a time.
  Result<Root> OpenRoot(std::string_view path);
  Result<Directory> OpenDirectory();
  Result<std::string> ReadDiscoveryMarker(std::string_view path, std::int64_t limit);
  Status ReadDiscoveryMetadata(std::string_view path, const MetadataRead& read);
  Status ReadLocalMetadata(std::string_view path, std::int64_t limit, const MetadataRead& read);
  bool RegularFile(std::string_view path, const FileInfo& info);
  Result<FileInfo> Lstat(std::string_view path);
  // Up to n entries of directory path (all when n <= 0).
  Listing ReadDir(std::string_view path, int n);
  Result<OpenFile> Open(std::string_view path);
  bool SameFile(const FileInfo& a, const FileInfo& b);
  Status Remove(std::string_view path);
  Status Rename(std::string_view from, std::string_view to);
  Status Chmod(std::string_view path, unsigned mode);
  Status Close();

  const std::string& Name() const { return root_.name(); }
  Access& access() { return *access_; }
  const platform::fs::ConfinedDir& handle() const { return root_; }

 private:
  // The strategy of the child at `path` below this root.
  Result<AccessPtr> childAccess(std::string_view path, bool& byDrive) const;

  platform::fs::ConfinedDir root_;
  AccessPtr access_;
  bool byDrive_ = false;
  // The handle was examined as a real folder when it was opened and nothing has been done
  // with it since: its first listing need not examine it again.
  bool examined_ = false;
};

// A read-only, slash-separated view of a root's tree for walks.
class RootFS {
 public:
  explicit RootFS(Root& r) : r_(r) {}
  Result<OpenFile> Open(std::string_view name);
  // Sorted by name in ascending byte order, also when a failure comes with them.
  Listing ReadDir(std::string_view name);

 private:
  Root& r_;
};

// A view path: unrooted, no empty, "." or ".." element; "." alone is the root.
bool validViewPath(std::string_view name);

}  // namespace tarnwick::sessionfs
