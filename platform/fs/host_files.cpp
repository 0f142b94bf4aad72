/*
 * Thin wrappers over Linux file calls that turn a failing errno into a Failure and hand new
 * descriptors to an OpenFile, which then owns them. The functions share no state, so callers may
 * combine them in whatever order they need. Descriptors are opened with O_CLOEXEC so that programs
 * this process starts do not inherit them.
 */
#include "platform/fs/host_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/files/unique_fd.h"

namespace tarnwick::platform::fs {

Result<FileInfo> lstatPath(const std::string& hostPath, std::string name) {
  // O_PATH together with O_NOFOLLOW gives a handle to a final link itself instead of failing, and
  // needs no read permission on the entry.
  const int fd = ::open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  auto info = infoOfDescriptor(fd, std::move(name));
  ::close(fd);
  return info;
}

Result<OpenFile> openForReading(const std::string& hostPath, std::string name, FinalLink link) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, std::move(name));
}

Status makeDirectory(const std::string& hostPath, unsigned mode) {
  if (::mkdir(hostPath.c_str(), static_cast<mode_t>(mode)) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Result<OpenFile> createNewFile(const std::string& hostPath, unsigned mode, std::string name) {
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, std::move(name));
}

Status replacePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Failure::fromErrno(errno));
  auto folder = std::filesystem::path(to).parent_path();
  // A bare name such as "a.txt" has an empty parent path, which open would refuse.
  if (folder.empty()) folder = ".";
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Result<std::uint64_t> freeBytes(const std::string& hostPath) {
  struct statvfs st{};
  if (::statvfs(hostPath.c_str(), &st) != 0) return fail(Failure::fromErrno(errno));
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32
  // bits hold.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Status removePath(const std::string& hostPath) {
  struct stat st{};
  if (::lstat(hostPath.c_str(), &st) != 0) return fail(Failure::fromErrno(errno));
  // The lstat above sees a link to a folder as a link, so unlink takes the link away and its
  // target stays.
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(hostPath.c_str()) : ::unlink(hostPath.c_str());
  if (rc != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Result<OpenFile> reopenForReading(const OpenFile& handle) {
  char proc[64];
  // Opening the proc entry gives a new description with its own position, even if the file was
  // renamed meanwhile. That entry is itself a link, so O_NOFOLLOW must stay off here.
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle.fd());
  const int fd = ::open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, handle.name());
}

}  // namespace tarnwick::platform::fs
