#pragma once
// A file this engine creates for itself: created exclusively with owner-only bits,
// written through a fixed-size buffer, flushed to disk and closed once.
#include "platform/fs/confined_dir.h"
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/failure.h"
#include "platform/fs/open_file.h"

namespace tarnwick::dunmere {

class OutputFile {
 public:
  // Fails when anything (a link included) already exists at hostPath.
  static platform::fs::Result<OutputFile> createExclusive(const std::filesystem::path& hostPath, std::size_t bufferBytes);
  // The same for a name inside a held folder, reached without following any link.
  static platform::fs::Result<OutputFile> createExclusiveIn(const platform::fs::ConfinedDir& dir, std::string_view name,
                                                            std::size_t bufferBytes);
  OutputFile(OutputFile&& o) noexcept = default;
  OutputFile& operator=(OutputFile&& o) = delete;
  OutputFile(const OutputFile&) = delete;

  platform::fs::Status write(std::string_view data);
  // Empties the buffer and flushes the file to disk.
  platform::fs::Status sync();
  platform::fs::Status close();
  const std::filesystem::path& path() const { return path_; }

 private:
  OutputFile(platform::fs::OpenFile file, std::filesystem::path path, std::size_t bufferBytes);
  platform::fs::Status drain();
  platform::fs::OpenFile file_;
  std::filesystem::path path_;
  std::string buffer_;
  std::size_t capacity_ = 0;
};

// Hands an OutputFile to a writer whose sink reports failures only as text (the ZIP and
// age writers). The file's own failure is kept and returned in place of that text, so a
// disk-full write keeps its kind and code.
class FailureKeepingOutput {
 public:
  using Sink = std::function<std::expected<void, std::string>(std::string_view)>;

  explicit FailureKeepingOutput(OutputFile& out) : out_(out) {}

  Sink sink();
  // The writer's result as a Status, with the kept failure when there is one.
  platform::fs::Status status(const std::expected<void, std::string>& r) const;

 private:
  OutputFile& out_;
  std::optional<platform::fs::Failure> failure_;
};

}  // namespace tarnwick::dunmere
