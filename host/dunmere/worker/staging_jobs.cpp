/*
 * Judges, moves and deletes the job folders under the staging root. A folder counts as a saved job
 * when its prepared.json parses and names the expected site, host, epoch and set, and as verified
 * when the receipt beside it matches that record. Discarding, saving and promoting run these
 * checks before they change a folder; an empty folder is simply removed. The folder names and
 * contents are the state that carries over from one call to the next, so recoverStagingPromotion
 * has to run before a caller concludes that a canonical job is missing.
 */
#include "host/dunmere/worker/staging_jobs.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "host/dunmere/package/output_file.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/package/staging_space.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/dunmere/worker/prepared_record.h"
#include "host/dunmere/fs_helpers.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::FileInfo;
using platform::fs::Result;
using platform::fs::Status;
using platform::fs::fail;
using platform::fs::realDirectory;

namespace {
using fs_helpers::notFound;

constexpr std::string_view kPreparedName = "prepared.json";
constexpr std::string_view kReceiptName = "verified.json";
// The receipt is written under this name first and then renamed, so verified.json does not appear
// half written.
constexpr std::string_view kReceiptTemp = "verified.json.tmp";
// This list is closed: one file of another name makes savedStagingEntries refuse the whole folder,
// and with it every discard, save and promotion. A new file kept in a job has to be added here.
constexpr std::array<std::string_view, 6> kSavedNames = {"backup.zip",      "prepared.json",     "verified.json",
                                                         "backup.zip.age",  "verified.json.tmp", "edition-reported.json"};

std::string inJob(std::string_view job, std::string_view file) { return std::string(job) + "\\" + std::string(file); }



// Reads at most max + 1 bytes, so that a longer file shows as longer than max.
Result<std::string> readBounded(platform::fs::OpenFile& file, std::size_t max) {
  std::string out;
  char buf[65536];
  while (out.size() <= max) {
    // With max 4096 the first request is for 4097 bytes; once out holds 4097 the loop ends, and
    // the caller sees a size above its limit.
    auto r = file.read(buf, std::min(sizeof buf, max + 1 - out.size()));
    // Appended before the failure is looked at, so bytes that arrive together with the end of data
    // are kept.
    out.append(buf, r.count);
    if (r.failure) {
      if (r.failure->hasKind(FailureKind::EndOfData)) break;
      return fail(*r.failure);
    }
    // A read that gives neither bytes nor a failure also ends the loop, which would otherwise
    // spin.
    if (r.count == 0) break;
  }
  return out;
}

// Describes the entries with lstat, so a link is reported as itself. One entry that cannot be
// described fails the whole listing, and callers do not judge a folder by part of its contents.
Result<std::vector<FileInfo>> listFolder(const StagingRoot& root, std::string_view job) {
  auto dir = root.dir().openDir(job);
  if (!dir) return fail(dir.error());
  auto reader = platform::fs::DirectoryReader::open(*dir);
  if (!reader) return fail(reader.error());
  auto batch = reader->next(0);
  if (batch.failure && !batch.failure->hasKind(FailureKind::EndOfData)) return fail(*batch.failure);
  std::vector<FileInfo> out;
  for (auto& e : batch.entries) {
    auto info = dir->lstat(e.name);
    if (!info) return fail(info.error());
    out.push_back(std::move(*info));
  }
  // Gives discardSavedStaging a fixed order of removal: backup.zip, then backup.zip.age, then
  // verified.json.
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

// True when the text decodes to exactly 32 bytes, the length of a SHA-256 digest.
bool hexOf32Bytes(std::string_view text) {
  auto bytes = base::hexDecode(text);
  return bytes && bytes->size() == 32;
}

}  // namespace

Status quarantineIncompleteStaging(const StagingRoot& root, std::string_view job) {
  // Only success matters here: a folder that this check refuses stays where it is, and the older
  // quarantine is not discarded either.
  auto entries = incompleteStagingEntries(root.jobPath(job));
  if (!entries) return fail(entries.error());
  const std::string quarantined = std::string(job) + std::string(kIncompleteSuffix);
  // Called by hand because discardIncompleteStaging works on a path and does not pass through
  // StagingRoot::remove.
  if (auto f = root.fault("remove", quarantined); !f) return f;
  if (auto gone = discardIncompleteStaging(root.jobPath(quarantined)); !gone && !notFound(gone.error())) return gone;
  return root.renameNoReplace(job, quarantined);
}

Result<Prepared> readPreparedJob(const StagingRoot& root, std::string_view job, std::string_view name, const PrepareConfig& cfg) {
  auto info = root.dir().lstat(job);
  if (!info) return fail(info.error());
  if (!realDirectory(*info)) return fail(Failure("staged job must be a real private directory"));
  auto file = root.dir().open(inJob(job, kPreparedName), O_RDONLY | O_NONBLOCK);
  // A missing prepared.json comes back as not found, just like a missing folder. Worker::syncSet
  // prepares the job on that answer and stops on other failures.
  if (!file) return fail(file.error());
  const Failure invalid("stale or invalid staged job requires review");
  // The type is checked on the opened file, not on its name. O_NONBLOCK above keeps the open from
  // waiting if the name belongs to a pipe.
  auto opened = file->stat();
  if (!opened) return fail(opened.error());
  if (!opened->isRegular()) return fail(invalid);
  auto text = readBounded(*file, kPreparedJsonLimit);
  if (!text) return fail(text.error());
  if (text->size() > kPreparedJsonLimit) return fail(invalid);
  auto p = parsePrepared(*text);
  // A record of an earlier epoch or of another set is refused like a malformed one, so a folder
  // renamed by hand to another set's name does not pass.
  if (!p || p->SiteID != cfg.SiteID || p->HostID != cfg.HostID || p->Epoch != cfg.Epoch || p->Manifest.SetName != name)
    return fail(invalid);
  return std::move(*p);
}

Result<bool> preparedJobVerified(const StagingRoot& root, std::string_view job, const Prepared& p) {
  const std::string receipt = inJob(job, kReceiptName);
  auto info = root.dir().lstat(receipt);
  if (!info) {
    if (notFound(info.error())) return false;
    return fail(info.error());
  }
  // An error, not a missing receipt: on false the worker would go on to upload and put a new
  // receipt in this place.
  if (!info->isRegular()) return fail(Failure("invalid verification receipt"));
  if (info->size > static_cast<std::int64_t>(kReceiptLimit)) return false;
  auto file = root.dir().open(receipt, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(file.error());
  auto text = readBounded(*file, kReceiptLimit);
  if (!text) return fail(text.error());
  // Checked again after reading, since the file may have grown after lstat.
  if (text->size() > kReceiptLimit) return false;
  auto r = parseReceipt(*text);
  if (!r) return false;
  // Ties the receipt to this very archive and authority. A receipt for epoch 8 beside a record of
  // epoch 7 gives false, and the job goes through the upload operation again.
  return !r->VerifiedAt.isZero() && r->ArchiveSHA256 == p.ArchiveSHA256 && r->SiteID == p.SiteID && r->Epoch == p.Epoch;
}

Status writeVerificationReceipt(const StagingRoot& root, std::string_view job, const Prepared& p, const TimeValue& now) {
  const std::string temp = inJob(job, kReceiptTemp);
  // A write that was interrupted may have left this file behind, and it would stand in the way of
  // the exclusive creation below.
  if (auto info = root.dir().lstat(temp); info) {
    if (!info->isRegular()) return fail(Failure("invalid temporary verification receipt"));
    if (auto gone = root.remove(temp); !gone) return gone;
  } else if (!notFound(info.error())) {
    return fail(info.error());
  }
  if (auto f = root.fault("create", temp); !f) return f;
  auto out = OutputFile::createExclusiveIn(root.dir(), temp, kReceiptLimit);
  if (!out) return fail(out.error());
  auto wrote = out->write(receiptJson(VerificationReceipt{now.utc(), p.ArchiveSHA256, p.SiteID, p.Epoch}));
  // Sync runs only after a complete write, while close runs in either case. The earlier failure is
  // the one reported, and the rename is reached only when all three succeeded.
  auto synced = wrote ? out->sync() : wrote;
  auto closed = out->close();
  if (!synced) return synced;
  if (!closed) return closed;
  // A replacing rename, because a job uploaded a second time already has a receipt.
  return root.rename(temp, inJob(job, kReceiptName));
}

Result<std::vector<FileInfo>> savedStagingEntries(const StagingRoot& root, std::string_view job, std::string_view name,
                                                  const PrepareConfig& cfg) {
  // Comes first so that a missing folder or record is returned as not found, which saveStaging and
  // recoverStagingPromotion take as nothing there.
  if (auto p = readPreparedJob(root, job, name, cfg); !p) return fail(p.error());
  auto entries = listFolder(root, job);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    if (std::find(kSavedNames.begin(), kSavedNames.end(), e.name) == kSavedNames.end())
      return fail(Failure("unexpected saved staging contents require review"));
    if (!e.isRegular()) return fail(Failure("nonregular saved staging contents require review"));
  }
  return entries;
}

Status discardSavedStaging(const StagingRoot& root, std::string_view job, std::string_view name, const PrepareConfig& cfg) {
  // An empty folder is what a discard leaves when it stops after prepared.json. It has to be
  // handled before savedStagingEntries, which would answer not found and leave the folder in
  // place.
  if (auto info = root.dir().lstat(job); info && realDirectory(*info)) {
    auto entries = listFolder(root, job);
    if (entries && entries->empty()) return root.remove(job);
  }
  auto entries = savedStagingEntries(root, job, name, cfg);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries)
    if (e.name != kPreparedName)
      if (auto gone = root.remove(inJob(job, e.name)); !gone) return gone;
  // prepared.json last: a discard stopped anywhere leaves a saved job or an empty folder.
  if (auto gone = root.remove(inJob(job, kPreparedName)); !gone) return gone;
  return root.remove(job);
}

Status saveStaging(const StagingRoot& root, std::string_view from, std::string_view to, std::string_view name,
                   const PrepareConfig& cfg) {
  // The source is checked before the destination is discarded, so a folder that is no saved job
  // does not cost the older copy.
  if (auto entries = savedStagingEntries(root, from, name, cfg); !entries) return fail(entries.error());
  if (auto gone = discardSavedStaging(root, to, name, cfg); !gone && !notFound(gone.error())) return gone;
  return root.renameNoReplace(from, to);
}

Status recoverStagingPromotion(const StagingRoot& root, std::string_view canonical, std::string_view name, const PrepareConfig& cfg) {
  auto info = root.dir().lstat(canonical);
  // Whatever stands under the canonical name ends the recovery; whether it is a valid job is for
  // readPreparedJob to decide.
  if (info) return {};
  if (!notFound(info.error())) return fail(info.error());
  const std::string previous = std::string(canonical) + std::string(kPreviousSuffix);
  auto entries = savedStagingEntries(root, previous, name, cfg);
  if (!entries) {
    // Covers a missing previous folder and also an empty one left by a discard: neither can be
    // restored.
    if (notFound(entries.error())) return {};
    return fail(entries.error());
  }
  return root.renameNoReplace(previous, canonical);
}

Status promoteReplacement(const StagingRoot& root, std::string_view canonical, std::string_view name, const PrepareConfig& cfg) {
  const std::string replacement = std::string(canonical) + std::string(kReplacementSuffix);
  const std::string previous = std::string(canonical) + std::string(kPreviousSuffix);
  auto p = readPreparedJob(root, replacement, name, cfg);
  if (!p) return fail(p.error());
  // The receipt is required before the canonical job is touched. For a job X the renames are then
  // X to X.previous and X.replacement to X, and between them no X exists.
  auto verified = preparedJobVerified(root, replacement, *p);
  if (!verified) return fail(verified.error());
  if (!*verified) return fail(Failure("unverified replacement cannot replace verified staging"));
  if (auto saved = saveStaging(root, canonical, previous, name, cfg); !saved) return saved;
  auto moved = root.renameNoReplace(replacement, canonical);
  // Puts the old job back at once. The result is ignored because the first failure is the one to
  // report, and recoverStagingPromotion does the same move later if this one fails.
  if (!moved) (void)root.renameNoReplace(previous, canonical);
  return moved;
}

// Any error counts as false, since false means that the folder is kept. This asks for more than
// readPreparedJob does, because a yes leads to deletion.
bool verifiedStagingForPruning(const StagingRoot& root, std::string_view job, std::string_view name, const PrepareConfig& cfg) {
  if (!savedStagingEntries(root, job, name, cfg)) return false;
  auto p = readPreparedJob(root, job, name, cfg);
  if (!p) return false;
  if (p->ArchiveBytes < 1 || p->ArchiveBytes > kMaxPrunableArchiveBytes) return false;
  const Manifest& m = p->Manifest;
  if (m.Schema != 1 || m.Kind != "data" || m.SiteID != cfg.SiteID || m.HostID != cfg.HostID) return false;
  if (m.Files.empty() || p->Completion.SetName != name || p->Completion.CompletedAt.isZero() || p->Completion.Source.empty())
    return false;
  if (!hexOf32Bytes(p->ArchiveSHA256)) return false;
  // The identity is computed again from the manifest, so a record whose manifest and digest
  // disagree is not pruned.
  auto id = ContentID(m);
  if (!id || *id != p->ManifestSHA256) return false;
  auto verified = preparedJobVerified(root, job, *p);
  return verified && *verified;
}

Status pruneUnselectedVerifiedStaging(const platform::fs::Context& ctx, const StagingRoot& root, const std::set<std::string>& selected,
                                      const PrepareConfig& cfg) {
  auto entries = listFolder(root, ".");
  if (!entries) return fail(entries.error());
  const std::string prefix = cfg.SiteID + "-";
  for (const auto& e : *entries) {
    if (auto done = ctx.err(); !done) return done;
    if (!realDirectory(e) || !e.name.starts_with(prefix)) continue;
    // For site "s1", the folder "s1-D_2024_01_02-03_04_05" leaves "D_2024_01_02-03_04_05". Folders
    // with a suffix are reached through their canonical job below.
    const std::string rest = e.name.substr(prefix.size());
    if (!dataName(rest) || selected.contains(rest)) continue;
    const std::string& job = e.name;
    if (!verifiedStagingForPruning(root, job, rest, cfg)) continue;
    const std::string replacement = job + std::string(kReplacementSuffix);
    // A replacement that is not verified, or cannot be examined, keeps the whole set, including
    // its verified canonical job.
    if (auto r = root.dir().lstat(replacement); r) {
      if (!verifiedStagingForPruning(root, replacement, rest, cfg)) continue;
    } else if (!notFound(r.error())) {
      continue;
    }
    // The canonical job goes last because the outer loop finds a set by it: if pruning stops
    // earlier, the next call still finds the rest. Quarantined and damaged folders are not in the
    // list and stay.
    for (const std::string& folder : {job + std::string(kPreviousSuffix), job + std::string(kAbandonedSuffix), replacement, job}) {
      if (auto done = ctx.err(); !done) return done;
      // Checked for this folder on its own, since previous and abandoned jobs were not examined
      // above. A failed discard is ignored and the next folder is tried.
      if (verifiedStagingForPruning(root, folder, rest, cfg)) (void)discardSavedStaging(root, folder, rest, cfg);
    }
  }
  return {};
}

}  // namespace tarnwick::dunmere
