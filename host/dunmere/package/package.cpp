#include "host/dunmere/package/package.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/zip/zip_writer.h"
#include "host/dunmere/package/manifest_json.h"
#include "host/dunmere/package/output_file.h"
#include "host/dunmere/package/path_containment.h"
#include "host/dunmere/pending.h"
#include "base/encoding/sha256_stream.h"
#include "host/dunmere/package/validate_manifest.h"
#include "host/sessionfs/path_ops.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::fail;
using platform::fs::Result;
using platform::fs::Status;

constexpr std::size_t kPackageWriteBuffer = 4096;
constexpr std::size_t kPackageReadChunk = 64 * 1024;


std::string windowsRelative(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Copies one set file into the open entry, at most one byte more than recorded.
Status copyEntry(sessionfs::Root& root, base::zip::ZipWriter& zip, const FailureKeepingOutput& output, const Entry& entry) {
  auto file = root.Open(windowsRelative(entry.Path));
  if (!file) return fail(pendingIfEntryDisappeared(file.error()));
  base::Sha256Stream digest;
  std::string buffer(kPackageReadChunk, '\0');
  std::int64_t copied = 0;
  std::int64_t remaining = entry.Bytes + 1;
  std::optional<Failure> copyFailure;
  while (remaining > 0) {
    auto got = file->read(buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, kPackageReadChunk)));
    std::string_view chunk(buffer.data(), got.count);
    digest.update(chunk);
    copied += static_cast<std::int64_t>(got.count);
    remaining -= static_cast<std::int64_t>(got.count);
    if (auto ok = output.status(zip.write(chunk)); !ok) {
      copyFailure = ok.error();
      break;
    }
    if (got.failure) {
      if (!got.failure->hasKind(FailureKind::EndOfData)) copyFailure = *got.failure;
      break;
    }
    if (got.count == 0) break;
  }
  auto closed = file->close();
  if (copyFailure) return fail(pendingIfEntryDisappeared(*copyFailure));
  if (!closed) return closed;
  if (copied != entry.Bytes || digest.finishHex() != entry.SHA256) return fail(backupPending("backup changed while packaging"));
  return {};
}

Status writeArchive(sessionfs::Root& root, OutputFile& out, const Manifest& manifest) {
  FailureKeepingOutput output(out);
  base::zip::ZipWriter zip(output.sink());
  std::string json = manifestJson(manifest);
  if (json.size() > kMaxManifestJsonBytes) return fail(Failure("manifest too large"));
  if (auto ok = output.status(zip.beginEntry("manifest.json", json.size())); !ok) return ok;
  if (auto ok = output.status(zip.write(json)); !ok) return ok;
  for (const auto& entry : manifest.Files) {
    if (auto ok = output.status(zip.beginEntry("data/" + entry.Path, static_cast<std::uint64_t>(entry.Bytes))); !ok) return ok;
    if (auto ok = copyEntry(root, zip, output, entry); !ok) return ok;
  }
  if (auto ok = output.status(zip.close()); !ok) return ok;
  return out.sync();
}

}  // namespace

Status Package(std::string_view root, std::string_view destination, const Manifest& manifest) {
  if (auto ok = ValidateManifest(manifest.SiteID, manifest); !ok) return ok;
  auto rootHost = platform::fs::toHostPath(root);
  if (!rootHost) return fail(rootHost.error());
  auto destinationHost = platform::fs::toHostPath(destination);
  if (!destinationHost) return fail(destinationHost.error());
  if (sameOrInside(root, destination)) return fail(Failure("staging must be outside backup set"));

  auto set = sessionfs::OpenRoot(root);
  if (!set) return fail(set.error());
  auto out = OutputFile::createExclusive(*destinationHost, kPackageWriteBuffer);
  if (!out) {
    (void)set->Close();
    return fail(out.error());
  }
  Status result = writeArchive(*set, *out, manifest);
  auto closed = out->close();
  if (result && !closed) result = closed;
  (void)set->Close();
  if (!result) {
    std::error_code ec;
    std::filesystem::remove(*destinationHost, ec);
  }
  return result;
}

}  // namespace tarnwick::dunmere
