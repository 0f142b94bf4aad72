#pragma once
// Appends to a file shared by several processes: the file is opened for appending
// (created owner-only when missing), locked exclusively for the whole append (flock:
// other processes and other descriptions in this process wait alike), emptied first when
// the line would take it past `capBytes`, then written and closed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick::platform::fs {

// False when any step failed; the lock and the file are released either way.
bool appendUnderLock(const std::filesystem::path& file, std::string_view line, std::uint64_t capBytes);

// An exclusive lock on `file` (a regular file, created owner-only when missing, never followed
// through a link), held for the object's life; processes, and descriptions in one process, wait
// for it alike. None when the file cannot be opened or locked.
class ExclusiveFileLock {
 public:
  static std::optional<ExclusiveFileLock> acquire(const std::filesystem::path& file);
  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ExclusiveFileLock& operator=(ExclusiveFileLock&&) = delete;
  ~ExclusiveFileLock();

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarnwick::platform::fs
