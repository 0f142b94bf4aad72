#pragma once
// An exclusive lock on a whole file that excludes other processes and other open
// descriptions in this process alike (flock, not record locks), so two windows of one
// process exclude each other just as two processes do.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "base/files/unique_fd.h"

namespace tarnwick::platform::credentials {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept = default;
  ~FileLock();

  enum class Failure { Busy, FileSystem };
  struct Error {
    Failure failure = Failure::FileSystem;
    std::string message;
  };

  // Opens (creating when missing, owner-only) `path` for appending and tries once to take
  // the lock without waiting. Busy when someone else holds it.
  static std::expected<FileLock, Error> tryAcquire(const std::filesystem::path& path);

  // Lets go of the lock now rather than at destruction (copies of a shared holder may
  // outlive the step that needed the lock).
  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  base::UniqueFd fd_;
};

}  // namespace tarnwick::platform::credentials
