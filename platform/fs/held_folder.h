#pragma once
// A folder held by its descriptor and reached from the root one folder at a time.
// Everything done inside names one entry relative to the descriptor, so nobody who can
// change a path above it can redirect what is opened, renamed, removed or run.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files/unique_fd.h"
#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"
#include "platform/fs/open_file.h"

namespace tarnwick::platform::fs {

// Why a folder on the way was not trusted.
enum class FolderRefusal { None, Link, NotAFolder, UntrustedOwner, OthersMayWrite };

struct FolderError {
  FolderRefusal refusal = FolderRefusal::None;  // None: the system refused (see code)
  int code = 0;                                 // errno of a system failure
  std::string message;
  std::filesystem::path at;                     // the folder that was refused
};

// The accounts that may own folders on the way, and the one group that may also write.
struct FolderTrust {
  std::vector<uid_t> owners;
  gid_t writerGroup = 0;
};

// Owner, group and mode of a folder this process creates.
struct FolderCreation {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0700;
};

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Walks the absolute host path from "/" through held descriptors. No link or junction is
  // followed; every folder on the way, the last one included, must be owned by a trusted
  // account and writable by no one else, except that a sticky folder open to everyone
  // (such as /tmp) may lie on the way. With `create`, missing folders are made below their
  // checked parent, open to this process alone until secured through their descriptor.
  static std::expected<HeldFolder, FolderError> openTrusted(const std::filesystem::path& path, const FolderTrust& trust,
                                                            const FolderCreation* create = nullptr);

  // A real folder inside: never a link, junction or file.
  std::expected<HeldFolder, FolderError> openFolder(const std::string& name) const;
  // A new folder inside; fails with EEXIST when the name is taken.
  std::expected<HeldFolder, FolderError> makeFolder(const std::string& name, const FolderCreation& create) const;
  // Opens a file inside as open(2) does, never following a link at the name.
  Result<OpenFile> openFile(const std::string& name, int flags, mode_t mode = 0600) const;
  Result<FileInfo> info(const std::string& name) const;
  Status rename(const std::string& from, const std::string& to) const;
  Status removeFile(const std::string& name) const;
  // Removes a folder inside with everything below it, through descriptors, never
  // following a link; gives the bytes of the files it removed.
  Result<std::int64_t> removeTree(const std::string& name) const;
  Result<std::vector<std::string>> entryNames() const;
  // Marks the folder as in use for as long as this descriptor stays open (an advisory lock
  // of the open folder); fails with the busy error when another holder has it.
  Status lockInUse() const;

  int fd() const { return fd_.get(); }
  bool isOpen() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  HeldFolder(base::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::filesystem::path path_;
};

// The descriptor's path for calls that only take paths: it names the held object itself,
// whatever happens to the folder path it was opened by.
std::string descriptorPath(int fd);

}  // namespace tarnwick::platform::fs
