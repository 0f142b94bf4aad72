#pragma once
// A file this engine creates for itself: created exclusively with owner-only bits,
// written through a fixed-size buffer, flushed to disk and closed once.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

class OutputFile {
 public:
  // Fails when anything (a link included) already exists at hostPath.
  static platform::fs::Result<OutputFile> createExclusive(const std::filesystem::path& hostPath, std::size_t bufferBytes);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  platform::fs::Status write(std::string_view data);
  // Empties the buffer and flushes the file to disk.
  platform::fs::Status sync();
  platform::fs::Status close();
  const std::filesystem::path& path() const { return path_; }

 private:
  OutputFile(int fd, std::filesystem::path path, std::size_t bufferBytes);
  platform::fs::Status drain();
  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace tarnwick::dunmere
