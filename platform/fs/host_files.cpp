#include "platform/fs/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarnwick::platform::fs {

Result<FileInfo> lstatPath(const std::string& hostPath, std::string name) {
  const int fd = ::open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  auto info = infoOfDescriptor(fd, std::move(name));
  ::close(fd);
  return info;
}

Result<OpenFile> openForReading(const std::string& hostPath, std::string name) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, std::move(name));
}

Status makeDirectory(const std::string& hostPath, unsigned mode) {
  if (::mkdir(hostPath.c_str(), static_cast<mode_t>(mode)) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Status removePath(const std::string& hostPath) {
  struct stat st{};
  if (::lstat(hostPath.c_str(), &st) != 0) return fail(Failure::fromErrno(errno));
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(hostPath.c_str()) : ::unlink(hostPath.c_str());
  if (rc != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Result<OpenFile> reopenForReading(const OpenFile& handle) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle.fd());
  const int fd = ::open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, handle.name());
}

}  // namespace tarnwick::platform::fs
