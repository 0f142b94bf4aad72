/*
 * Ties a flock lock to the life of an object that owns the open file; the lock file itself stays
 * on disk afterwards.
 */
#include "platform/credentials/file_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::platform::credentials {

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // A descriptor inherited by a forked child shares the lock, so closing ours alone would leave it
  // held; hence the explicit unlock.
  if (fd_.valid()) {
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
  }
}

std::expected<FileLock, FileLock::Error> FileLock::tryAcquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Error{Failure::FileSystem, "cannot open lock file: " + std::string(std::strerror(errno))});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept here because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(Error{Failure::Busy, "lock file is held by another holder"});
    return std::unexpected(Error{Failure::FileSystem, "cannot lock file: " + std::string(std::strerror(err))});
  }
  return FileLock(fd);
}

}  // namespace tarnwick::platform::credentials
