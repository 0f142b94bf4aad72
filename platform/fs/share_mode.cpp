/*
 * Simulates a read-only share with flock: a reader keeps a shared lock through its open handle,
 * and a writer asks by trying for an exclusive one. Neither side waits for the other.
 */
#include "platform/fs/share_mode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::fs {

Result<OpenFile> openReadShareOnly(const std::string& hostPath, std::string name) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  // Owns the descriptor from here on, so the early returns below need no close of their own.
  OpenFile file(fd, std::move(name));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Failure::fromErrno(errno));
  if (!S_ISREG(st.st_mode)) return fail(FailureKind::Invalid);
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return fail(Failure::fromWin32(32));  // sharing violation
  return file;
}

bool writeShareBlocked(const std::string& hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Only EWOULDBLOCK means that another handle holds a lock; other failures, like a file that
  // cannot be opened, count as not blocked.
  const bool blocked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!blocked) (void)::flock(fd, LOCK_UN);
  ::close(fd);
  return blocked;
}

}  // namespace tarnwick::platform::fs
