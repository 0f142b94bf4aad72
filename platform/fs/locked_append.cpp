/*
 * Serialises writers of a file with flock, either for a single append or for as long as an
 * ExclusiveFileLock lives. Both ways open the file first, since the lock belongs to the open
 * description, and both accept regular files only.
 */
#include "platform/fs/locked_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::fs {

bool appendUnderLock(const std::filesystem::path& file, std::string_view line, std::uint64_t capBytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return false;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = false;
  int locked = 0;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked == 0) {
    // The size is read only once the lock is held, as another process may append while this one
    // waits.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      bool room = true;
      // With a cap of 100, a size of 90 and a line of 20, 110 is too many, so the file is emptied
      // and ends at 20. A line longer than the cap is still written, alone.
      if (static_cast<std::uint64_t>(st.st_size) + line.size() > capBytes) room = ::ftruncate(fd, 0) == 0;
      if (room) {
        std::size_t done = 0;
        while (done < line.size()) {
          const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ok = done == line.size();
      }
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return ok;
}

std::optional<ExclusiveFileLock> ExclusiveFileLock::acquire(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Stays -1 for anything but a regular file, which leads to the close below.
  int locked = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (locked != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return ExclusiveFileLock(fd);
}

ExclusiveFileLock::~ExclusiveFileLock() {
  // A moved-from lock holds -1 and must not release what its successor owns.
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace tarnwick::platform::fs
