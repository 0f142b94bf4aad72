/*
 * Streams a plain archive through an age writer into a newly created file, refusing sources above
 * a byte limit. Recipients are parsed and both paths converted before a file is opened, so a bad
 * key leaves nothing behind. The copy runs in chunks, then the writer is closed, the output synced
 * and closed, and on failure the output is deleted. The first failure is the one the caller sees.
 */
#include "host/dunmere/package/encrypt_archive.h"


#include <filesystem>
#include <optional>

#include "base/crypto/age_keys.h"
#include "base/crypto/age_writer.h"
#include "host/dunmere/package/output_file.h"
#include "platform/fs/host_files.h"
#include "platform/fs/open_file.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::fail;
using platform::fs::OpenFile;
using platform::fs::Status;

constexpr std::size_t kEncryptWriteBuffer = 256 * 1024;
constexpr std::size_t kEncryptReadChunk = 256 * 1024;


// Reads up to one byte past the limit so that an oversized source shows itself: with a limit of
// 10, a source of 10 bytes passes, while a longer one reaches 11 copied bytes and fails.
Status copyInto(OpenFile& source, base::crypto::AgeWriter& writer, const FailureKeepingOutput& output, std::int64_t limit) {
  std::string buffer(kEncryptReadChunk, '\0');
  std::int64_t remaining = limit + 1;
  std::int64_t copied = 0;
  while (remaining > 0) {
    auto got = source.read(buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, kEncryptReadChunk)));
    // Written before the failure is examined, because a read may deliver its last bytes together
    // with the end of data.
    if (auto ok = output.status(writer.write(std::string_view(buffer.data(), got.count))); !ok) return ok;
    copied += static_cast<std::int64_t>(got.count);
    remaining -= static_cast<std::int64_t>(got.count);
    if (got.failure) {
      if (got.failure->hasKind(FailureKind::EndOfData)) break;
      return fail(*got.failure);
    }
    if (got.count == 0) break;
  }
  if (copied > limit) return fail(Failure("archive too large"));
  return {};
}

Status encrypt(OpenFile& source, OutputFile& out, const std::vector<base::crypto::HybridRecipient>& recipients, std::int64_t limit) {
  FailureKeepingOutput output(out);
  auto writer = base::crypto::AgeWriter::start(recipients, output.sink());
  if (!writer) return fail(Failure("could not initialize encryption"));
  if (auto ok = copyInto(source, *writer, output, limit); !ok) return ok;
  // Closing the writer must come before the sync: age marks its final chunk, which can be written
  // only once the input is known to have ended.
  if (auto ok = output.status(writer->close()); !ok) return ok;
  return out.sync();
}

}  // namespace

Status EncryptArchive(std::string_view source, std::string_view destination, const std::vector<std::string>& publicKeys) {
  return EncryptArchiveWithLimit(source, destination, publicKeys, kMaxPlainArchiveBytes);
}

Status EncryptArchiveWithLimit(std::string_view source, std::string_view destination,
                               const std::vector<std::string>& publicKeys, std::int64_t limit) {
  if (publicKeys.empty() || publicKeys.size() > 2) return fail(Failure("one or two recovery recipients are required"));
  std::vector<base::crypto::HybridRecipient> recipients;
  for (const auto& text : publicKeys) {
    auto r = base::crypto::parseHybridRecipient(text);
    if (!r) return fail(Failure("invalid Dunmere public recipient"));
    recipients.push_back(std::move(*r));
  }
  auto sourceHost = platform::fs::toHostPath(source);
  if (!sourceHost) return fail(sourceHost.error());
  auto destinationHost = platform::fs::toHostPath(destination);
  if (!destinationHost) return fail(destinationHost.error());

  auto opened = platform::fs::openForReading(sourceHost->string(), sourceHost->string());
  if (!opened) return fail(Failure::path("open", sourceHost->string(), opened.error()));
  OpenFile in = std::move(*opened);
  auto out = OutputFile::createExclusive(*destinationHost, kEncryptWriteBuffer);
  // Returns without the cleanup below, so a file that already existed at the destination is not
  // removed.
  if (!out) return fail(out.error());
  Status result = encrypt(in, *out, recipients, limit);
  // Closes the output even after a failed encryption; a close failure counts only if nothing
  // failed earlier.
  auto closed = out->close();
  if (result && !closed) result = closed;
  if (!result) {
    // Collects a removal error without reporting it, so the original failure is still what gets
    // returned.
    std::error_code ec;
    std::filesystem::remove(*destinationHost, ec);
  }
  return result;
}

}  // namespace tarnwick::dunmere
