/*
 * Wraps the descriptor calls so that a closed file answers Closed, an interrupted read or write is
 * retried, and other errors carry their errno. Calls to read, write and writeAll share the
 * descriptor's position, which rewind resets; readAt leaves it alone.
 */
#include "platform/fs/open_file.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::fs {

Result<FileInfo> OpenFile::stat() const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  return infoOfDescriptor(fd_.get(), name_);
}

ReadOutcome OpenFile::readAt(char* buffer, std::size_t n, std::int64_t offset) const {
  if (!fd_.valid()) return {0, Failure::ofKind(FailureKind::Closed)};
  std::size_t done = 0;
  while (done < n) {
    // For n = 10 where the first call gives 4 bytes, the next asks for 6 at offset + 4. pread may
    // stop short without being at the end, so only a result of 0 counts as the end.
    const ssize_t got = ::pread(fd_.get(), buffer + done, n - done, offset + static_cast<std::int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes already read are reported with the failure, so the caller can still use the
      // first `done` bytes of the buffer.
      return {done, Failure::fromErrno(errno)};
    }
    if (got == 0) return {done, Failure::ofKind(FailureKind::EndOfData)};
    done += static_cast<std::size_t>(got);
  }
  return {done, std::nullopt};
}

ReadOutcome OpenFile::read(char* buffer, std::size_t n) {
  if (!fd_.valid()) return {0, Failure::ofKind(FailureKind::Closed)};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {0, Failure::fromErrno(errno)};
    }
    // Asking for 0 bytes also gives 0, which says nothing about the end of the file.
    if (got == 0 && n > 0) return {0, Failure::ofKind(FailureKind::EndOfData)};
    return {static_cast<std::size_t>(got), std::nullopt};
  }
}

Result<std::size_t> OpenFile::write(std::string_view data) {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  for (;;) {
    const ssize_t put = ::write(fd_.get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::fromErrno(errno));
    }
    return static_cast<std::size_t>(put);
  }
}

Status OpenFile::writeAll(std::string_view data) {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  while (!data.empty()) {
    auto put = write(data);
    if (!put) return fail(put.error());
    // Drops what was accepted: if 3 of 8 bytes went out, the next write starts at the fourth.
    // After a failure the earlier pieces stay in the file.
    data.remove_prefix(*put);
  }
  return {};
}

Status OpenFile::sync() {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  if (::fsync(fd_.get()) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Status OpenFile::rewind() {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Status OpenFile::close() {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  const int rc = fd_.close();
  if (rc != 0) return fail(Failure::fromErrno(errno));
  return {};
}

}  // namespace tarnwick::platform::fs
