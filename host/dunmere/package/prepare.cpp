/*
 * Builds a staging job in two phases. The first touches nothing in the staging area: it checks
 * configuration, paths and completion evidence, then inspects the set twice and measures the room
 * left. The second starts once the job folder exists, and a failure from there on leads to an
 * attempt to discard the folder. The manifest of the second inspection is the one carried through:
 * it drives the packaging, is compared with the third inspection and ends up in the record, which
 * is written last.
 */
#include "host/dunmere/package/prepare.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/dunmere/package/encrypt_archive.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/package/manifest_json.h"
#include "host/dunmere/package/output_file.h"
#include "host/dunmere/package/package.h"
#include "host/dunmere/package/path_containment.h"
#include "host/dunmere/pending.h"
#include "base/encoding/sha256_stream.h"
#include "host/dunmere/package/staging_space.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/windows_names.h"
#include "platform/fs/host_files.h"
#include "platform/fs/open_file.h"
#include "platform/fs/windows_paths.h"
#include "host/dunmere/fs_helpers.h"

namespace tarnwick::dunmere {
namespace {
using fs_helpers::nowUtc;

using platform::fs::Context;
using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::OpenFile;
using platform::fs::Result;
using platform::fs::Status;
using platform::fs::fail;

constexpr std::size_t kPrepareReadChunk = 256 * 1024;

// Settle is held in nanoseconds, so 999 ms is refused and exactly one second passes. An Epoch of 0
// counts as not configured.
bool usable(const PrepareConfig& cfg, const CompletionAdapter& completion) {
  return cfg.Enabled && !cfg.SiteID.empty() && !cfg.HostID.empty() && cfg.Epoch != 0 && cfg.Settle >= std::chrono::seconds(1) &&
         completion != nullptr;
}


Result<std::filesystem::path> hostPath(std::string_view windowsPath) {
  auto host = platform::fs::toHostPath(windowsPath);
  if (!host) return fail(host.error());
  return *host;
}

// The evidence has to name this very set, by the last element of the source path, and say where it
// came from. A completion time equal to now passes; one later than now is refused.
bool acceptable(const CompletionEvidence& e, std::string_view source, const TimeValue& now) {
  return e.SetName == sessionfs::windowsBase(source) && !e.CompletedAt.isZero() && !now.before(e.CompletedAt) && !e.Source.empty();
}

// All three inspections go through here with the same source, site, host and observed version, so
// their manifests can be compared; the time is taken afresh for each.
Result<Manifest> inspect(const Context& ctx, std::string_view source, const PrepareConfig& cfg, const VersionRef& observed) {
  return InspectContext(ctx, source, cfg.SiteID, cfg.HostID, observed, nowUtc(ctx), nullptr);
}

struct Digest {
  std::string hex;
  std::int64_t bytes = 0;
};

// Reads the finished file back from disk. Length and hash come from the same pass, so the two
// values in the record describe the same bytes.
Result<Digest> digestFile(const std::filesystem::path& path) {
  auto opened = platform::fs::openForReading(path.string(), path.string(), platform::fs::FinalLink::refuse);
  if (!opened) return fail(Failure::path("open", path.string(), opened.error()));
  OpenFile file = std::move(*opened);
  base::Sha256Stream sha;
  Digest d;
  std::string buffer(kPrepareReadChunk, '\0');
  while (true) {
    auto got = file.read(buffer.data(), buffer.size());
    // The count is taken in before the failure is looked at, since a read may hand over its last
    // bytes together with the end of data. An empty file leaves bytes at 0.
    sha.update(std::string_view(buffer.data(), got.count));
    d.bytes += static_cast<std::int64_t>(got.count);
    if (got.failure) {
      if (got.failure->hasKind(FailureKind::EndOfData)) break;
      return fail(*got.failure);
    }
    if (got.count == 0) break;
  }
  if (auto closed = file.close(); !closed) return fail(closed.error());
  d.hex = sha.finishHex();
  return d;
}

// Written under a fixed temporary name, which the staging clean-up recognises when a
// write was cut short, then moved into place with the folder flushed.
Status writeRecord(const std::filesystem::path& jobHost, const std::string& json) {
  auto out = OutputFile::createExclusive(jobHost / "prepared.json.tmp", 64 * 1024);
  if (!out) return fail(out.error());
  // The sync comes before the rename, so that prepared.json does not appear under its final name
  // while its contents are still in the buffer.
  Status written = out->write(json);
  if (written) written = out->sync();
  // Closed even when the write failed; the earlier failure is the one returned.
  auto closed = out->close();
  if (!written) return written;
  if (!closed) return closed;
  if (auto moved = platform::fs::replacePath((jobHost / "prepared.json.tmp").string(), (jobHost / "prepared.json").string()); !moved)
    return fail(Failure::path("rename", (jobHost / "prepared.json.tmp").string(), moved.error()));
  return {};
}

// Steps from the plain archive on; every failure here leaves a job folder to remove.
Result<Prepared> buildJob(const Context& ctx, std::string_view source, std::string_view job, const std::filesystem::path& jobHost,
                          const VersionRef& observed, const CompletionEvidence& evidence, const Manifest& second,
                          const PrepareConfig& cfg, const std::function<void()>& afterPackaging) {
  const std::string plain = platform::fs::joinWindows(job, "backup.zip");
  const std::string sealed = platform::fs::joinWindows(job, "backup.zip.age");
  // Package checks each file against the second manifest while copying, so the archive matches
  // that manifest or the job fails here.
  if (auto ok = Package(source, plain, second); !ok) return fail(ok.error());
  if (afterPackaging) afterPackaging();
  auto final = inspect(ctx, source, cfg, observed);
  if (!final) return fail(final.error());
  if (!SameContents(second, *final)) return fail(backupPending("backup changed during packaging"));
  // EncryptArchive is not given ctx, so a cancellation has to be noticed before this long step
  // starts.
  if (auto ok = ctx.err(); !ok) return fail(ok.error());
  if (auto ok = EncryptArchive(plain, sealed, cfg.Recipients); !ok) return fail(ok.error());
  auto digest = digestFile(jobHost / "backup.zip.age");
  if (!digest) return fail(digest.error());
  // The third inspection has just been found to have the same contents, so the identity is taken
  // from the manifest that was packaged.
  auto id = ContentID(second);
  if (!id) return fail(id.error());

  Prepared p;
  p.SiteID = cfg.SiteID;
  p.HostID = cfg.HostID;
  p.Epoch = cfg.Epoch;
  p.ManifestSHA256 = *id;
  p.ArchiveSHA256 = digest->hex;
  p.ArchiveBytes = digest->bytes;
  p.Completion = evidence;
  p.Manifest = second;
  // Last point at which a cancelled run stops without leaving a record.
  if (auto ok = ctx.err(); !ok) return fail(ok.error());
  if (auto ok = writeRecord(jobHost, preparedJson(p)); !ok) return fail(ok.error());
  return p;
}

}  // namespace

Result<Prepared> Prepare(const Context& ctx, std::string_view source, std::string_view job, const VersionRef& observed,
                         const CompletionAdapter& completion, const PrepareConfig& cfg) {
  return PrepareWithPackagingHook(ctx, source, job, observed, completion, cfg, nullptr);
}

Result<Prepared> PrepareWithPackagingHook(const Context& ctx, std::string_view source, std::string_view job,
                                          const VersionRef& observed, const CompletionAdapter& completion,
                                          const PrepareConfig& cfg, const std::function<void()>& afterPackaging) {
  if (!usable(cfg, completion)) return fail(Failure("enabled site configuration and completion adapter required"));
  if (auto ok = ctx.err(); !ok) return fail(ok.error());
  auto sourceHost = hostPath(source);
  if (!sourceHost) return fail(sourceHost.error());
  auto jobHost = hostPath(job);
  if (!jobHost) return fail(jobHost.error());
  // Refuses the set folder itself as well as anything below it: a job written there would change
  // the set being inspected.
  if (sameOrInside(source, job)) return fail(Failure("job must be outside backup set"));

  auto evidence = completion(ctx, source);
  if (!evidence) return fail(evidence.error());
  if (!acceptable(*evidence, source, nowUtc(ctx))) return fail(Failure("backup completion evidence required"));

  auto first = inspect(ctx, source, cfg, observed);
  if (!first) return fail(first.error());
  // Evidence from kCompletionSource is accepted only if the inspection also finds the version at
  // backup; evidence from another source passes without it.
  if (evidence->Source == kCompletionSource && !first->VersionAtBackup)
    return fail(backupPending("backup version metadata changed after admission"));
  // The wait lies between the two inspections, so a set still being written has time to show a
  // difference.
  if (auto ok = ctx.wait(cfg.Settle); !ok) return fail(ok.error());
  auto second = inspect(ctx, source, cfg, observed);
  if (!second) return fail(second.error());
  if (!SameContents(*first, *second)) return fail(backupPending("backup is still changing"));

  if (auto ok = ctx.err(); !ok) return fail(ok.error());
  // The room is measured in the parent folder, as the job folder does not exist yet, and for the
  // size seen by the latest inspection.
  if (auto ok = checkStagingSpace(sessionfs::windowsDir(job), second->Bytes); !ok) return fail(ok.error());
  // Returns up to and including this one skip the discard below, so a folder that this run did not
  // make is left alone.
  if (auto made = platform::fs::makeDirectory(jobHost->string(), 0700); !made) return fail(Failure::path("mkdir", jobHost->string(), made.error()));

  auto prepared = buildJob(ctx, source, job, *jobHost, observed, *evidence, *second, cfg, afterPackaging);
  // A removal that is refused leaves the folder for the next run to review.
  if (!prepared) (void)discardIncompleteStaging(job);
  return prepared;
}

}  // namespace tarnwick::dunmere
