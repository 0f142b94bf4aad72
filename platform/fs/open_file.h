#pragma once
// An open file descriptor with Windows-style file information.
#include <cstddef>

#include "base/files/unique_fd.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"

namespace tarnwick::platform::fs {

// Bytes moved and the failure that stopped a read early (end of data included).
struct ReadOutcome {
  std::size_t count = 0;
  std::optional<Failure> failure;
};

class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  OpenFile(OpenFile&&) noexcept = default;
  OpenFile& operator=(OpenFile&&) noexcept = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  Result<FileInfo> stat() const;
  // Reads exactly n bytes at offset; fewer only with a failure (end of data when the file ended).
  ReadOutcome readAt(char* buffer, std::size_t n, std::int64_t offset) const;
  // Reads up to n bytes from the current position; 0 with end of data at the end.
  ReadOutcome read(char* buffer, std::size_t n);
  // One write at the current position; the count may be short of the data.
  Result<std::size_t> write(std::string_view data);
  // Writes all of `data` at the current position.
  Status writeAll(std::string_view data);
  // Flushes what was written to the disk.
  Status sync();
  // Moves the position back to the start.
  Status rewind();
  // Closes once; a second close gives already closed.
  Status close();
  // Hands the descriptor over to another owner; the file is no longer open here.
  int release() { return fd_.release(); }

 private:
  base::UniqueFd fd_;
  std::string name_;
};

}  // namespace tarnwick::platform::fs
