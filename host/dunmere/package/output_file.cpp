#include "host/dunmere/package/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::fail;
using platform::fs::Result;
using platform::fs::Status;

OutputFile::OutputFile(int fd, std::filesystem::path path, std::size_t bufferBytes)
    : fd_(fd), path_(std::move(path)), capacity_(bufferBytes) {
  buffer_.reserve(capacity_);
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), buffer_(std::move(o.buffer_)), capacity_(o.capacity_) {
  o.fd_ = -1;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile> OutputFile::createExclusive(const std::filesystem::path& hostPath, std::size_t bufferBytes) {
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Failure::path("open", hostPath.string(), Failure::fromErrno(errno)));
  return OutputFile(fd, hostPath, bufferBytes);
}

Result<OutputFile> OutputFile::createExclusiveIn(const platform::fs::ConfinedDir& dir, std::string_view name,
                                              std::size_t bufferBytes) {
  const std::string shown = dir.name() + "\\" + std::string(name);
  auto file = dir.create(name, 0600);
  if (!file) return fail(Failure::path("open", shown, file.error()));
  return OutputFile(file->release(), shown, bufferBytes);
}

Status OutputFile::drain() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Failure::path("write", path_.string(), Failure::fromErrno(errno)));
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

Status OutputFile::write(std::string_view data) {
  if (fd_ < 0) return fail(platform::fs::FailureKind::Closed);
  while (!data.empty()) {
    std::size_t n = std::min(data.size(), capacity_ - buffer_.size());
    buffer_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (buffer_.size() == capacity_)
      if (auto ok = drain(); !ok) return ok;
  }
  return {};
}

Status OutputFile::sync() {
  if (fd_ < 0) return fail(platform::fs::FailureKind::Closed);
  if (auto ok = drain(); !ok) return ok;
  if (::fsync(fd_) != 0) return fail(Failure::path("sync", path_.string(), Failure::fromErrno(errno)));
  return {};
}

Status OutputFile::close() {
  if (fd_ < 0) return fail(platform::fs::FailureKind::Closed);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Failure::path("close", path_.string(), Failure::fromErrno(errno)));
  return {};
}

FailureKeepingOutput::Sink FailureKeepingOutput::sink() {
  return [this](std::string_view bytes) -> std::expected<void, std::string> {
    auto ok = out_.write(bytes);
    if (ok) return {};
    failure_ = ok.error();
    return std::unexpected(ok.error().message());
  };
}

platform::fs::Status FailureKeepingOutput::status(const std::expected<void, std::string>& r) const {
  if (r) return {};
  return platform::fs::fail(failure_ ? *failure_ : platform::fs::Failure(r.error()));
}

}  // namespace tarnwick::dunmere
