#pragma once
// A directory handle through which relative names resolve beneath that directory
// only: absolute names, drive names and ".." steps that leave it are refused, and no
// symbolic link is followed on the way or at the end. Names are Windows relative
// names ('\' or '/' separated) and match case-insensitively when no exact match exists.
#include <fcntl.h>

#include "base/files/unique_fd.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

class ConfinedDir {
 public:
  ConfinedDir() = default;
  ConfinedDir(ConfinedDir&&) noexcept = default;
  ConfinedDir& operator=(ConfinedDir&&) noexcept = default;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // Opens the directory at a host path; `name` is the path it is known by.
  static Result<ConfinedDir> openPath(const std::filesystem::path& hostPath, std::string name);

  // Opens a file inside (the final name is never followed). `flags` as for open(2).
  Result<OpenFile> open(std::string_view rel, int flags = O_RDONLY) const;
  // Status query without following a final link; "." is the directory itself.
  Result<FileInfo> lstat(std::string_view rel) const;
  // A confined handle of a directory inside ("." allowed).
  Result<ConfinedDir> openDir(std::string_view rel) const;
  // Creates a new file inside, exclusively (an existing name or a link fails), for writing.
  Result<OpenFile> create(std::string_view rel, unsigned mode) const;
  // Creates a new directory inside; an existing name fails with Exists.
  Status makeDir(std::string_view rel, unsigned mode) const;
  // Opens or creates (owner-only) a file for reading and writing and admits no other
  // opener while it stays open: a second opener gets the sharing violation (32).
  Result<OpenFile> openUnshared(std::string_view rel) const;
  Status remove(std::string_view rel) const;
  // Replaces an existing `to` the way rename(2) does.
  Status rename(std::string_view from, std::string_view to) const;
  // Moves without replacing: an existing `to` fails with Exists and nothing moves.
  Status renameNoReplace(std::string_view from, std::string_view to) const;
  // Only the owner-write bit counts: set, it makes the file writable; clear, read-only.
  Status chmod(std::string_view rel, unsigned mode) const;

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  bool isOpen() const { return fd_.valid(); }
  Status close();

 private:
  ConfinedDir(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::UniqueFd fd_;
  std::string name_;
};

// Lists a directory in batches from its own descriptor.
class DirectoryReader {
 public:
  // Reads from a fresh descriptor of `dir` (the handle stays the caller's).
  static Result<DirectoryReader> open(const ConfinedDir& dir);
  static Result<DirectoryReader> open(int dirFd);
  DirectoryReader() = default;
  ~DirectoryReader();
  DirectoryReader(DirectoryReader&& o) noexcept;
  DirectoryReader& operator=(DirectoryReader&& o) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Up to n entries (all when n <= 0) with their information, in directory order;
  // an empty batch with end of data once exhausted. Entries read before a failure are
  // returned in `entries` of the outcome.
  struct Batch {
    std::vector<FileInfo> entries;
    std::optional<Failure> failure;
  };
  Batch next(int n);
  Status close();
  bool isOpen() const { return dir_ != nullptr; }

 private:
  void* dir_ = nullptr;  // DIR*
};

// Lists the directory a ConfinedDir holds from that very descriptor (from its start, one
// listing of a handle at a time), giving each entry's name, kind and markers without a
// status call for each: the kind comes from the listing itself, the reparse and attribute
// markers of a folder or regular file from one attribute listing of the entry (not
// followed). Sizes, times and file identities are left unset: a caller that acts on an
// entry opens it and examines what it opened.
class EntryKindReader {
 public:
  // `neverRead`: the handle was opened just now and never listed, so it is at its start.
  static Result<EntryKindReader> open(const ConfinedDir& dir, bool neverRead = false);
  EntryKindReader() = default;
  EntryKindReader(EntryKindReader&&) noexcept = default;
  EntryKindReader& operator=(EntryKindReader&&) noexcept = default;
  EntryKindReader(const EntryKindReader&) = delete;
  EntryKindReader& operator=(const EntryKindReader&) = delete;

  // Up to n entries (all when n <= 0), as DirectoryReader::next.
  DirectoryReader::Batch next(int n);
  Status close();

 private:
  int fd_ = -1;  // the ConfinedDir's own descriptor, not owned
  std::unique_ptr<char[]> buffer_;  // not cleared: the kernel fills what is read
  std::size_t at_ = 0, end_ = 0;
  bool done_ = false;
};

// Cleans a Windows relative name: separators unified to '\', "." steps dropped, ".."
// steps resolved. Fails with invalid argument when empty, absolute, with a drive name,
// or leaving its base.
Result<std::string> cleanRelative(std::string_view rel);

// Makes resolution take the checked one-component walk, as on kernels without openat2.
void setOpenat2ForTesting(bool available);

}  // namespace tarnwick::platform::fs
