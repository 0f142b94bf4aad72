/*
 * Gathers bytes in memory and passes them to an exclusively created file in blocks of the buffer
 * size, so that many small writes become few large ones. A file goes through write, then sync,
 * then close, and it is sync that sends the last, partly filled block. For writers that know only
 * text errors, a sink remembers the file's Failure and the matching status call gives it back.
 */
#include "host/dunmere/package/output_file.h"

#include "platform/fs/host_files.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::fail;
using platform::fs::Result;
using platform::fs::Status;

OutputFile::OutputFile(platform::fs::OpenFile file, std::filesystem::path path, std::size_t bufferBytes)
    : file_(std::move(file)), path_(std::move(path)), capacity_(bufferBytes) {
  buffer_.reserve(capacity_);
}

Result<OutputFile> OutputFile::createExclusive(const std::filesystem::path& hostPath, std::size_t bufferBytes) {
  auto file = platform::fs::createNewFile(hostPath.string(), 0600, hostPath.string());
  if (!file) return fail(Failure::path("open", hostPath.string(), file.error()));
  return OutputFile(std::move(*file), hostPath, bufferBytes);
}

Result<OutputFile> OutputFile::createExclusiveIn(const platform::fs::ConfinedDir& dir, std::string_view name,
                                              std::size_t bufferBytes) {
  // Used for path() and failure texts; the file itself is created through dir.
  const std::string shown = dir.name() + "\\" + std::string(name);
  auto file = dir.create(name, 0600);
  if (!file) return fail(Failure::path("open", shown, file.error()));
  return OutputFile(std::move(*file), shown, bufferBytes);
}

Status OutputFile::drain() {
  if (auto ok = file_.writeAll(buffer_); !ok) return fail(Failure::path("write", path_.string(), ok.error()));
  buffer_.clear();
  return {};
}

Status OutputFile::write(std::string_view data) {
  if (!file_.isOpen()) return fail(platform::fs::FailureKind::Closed);
  while (!data.empty()) {
    // With a capacity of 4096 and 4000 bytes held, 200 new bytes go in as 96, a drain, then 104
    // kept. The capacity has to be above zero, or n stays 0 and data never shrinks.
    std::size_t n = std::min(data.size(), capacity_ - buffer_.size());
    buffer_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (buffer_.size() == capacity_)
      if (auto ok = drain(); !ok) return ok;
  }
  return {};
}

Status OutputFile::sync() {
  if (!file_.isOpen()) return fail(platform::fs::FailureKind::Closed);
  if (auto ok = drain(); !ok) return ok;
  if (auto ok = file_.sync(); !ok) return fail(Failure::path("sync", path_.string(), ok.error()));
  return {};
}

// Bytes still in the buffer are not written here, so sync has to come first.
Status OutputFile::close() {
  if (!file_.isOpen()) return fail(platform::fs::FailureKind::Closed);
  if (auto ok = file_.close(); !ok) return fail(Failure::path("close", path_.string(), ok.error()));
  return {};
}

// The returned function captures this, so the object must stay alive and in place while the writer
// uses it.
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
