/*
 * Checks a directory entry for a dated set with version evidence, and lists a backup folder up to
 * a limit. A probe ends in an empty outcome when the entry settles nothing, in an outcome with
 * stop set that may carry a candidate or a reason, or in a failure passed to the caller.
 */
#include "host/dunmere/discovery/backup_probe.h"

#include <chrono>

#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/path_ops.h"

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::FailureKind;

namespace {

TimeValue now() { return TimeValue::fromSystem(std::chrono::system_clock::now()); }

// Closes the set whether or not the read worked, and drops the close error so that the caller gets
// the evidence or its failure.
Result<SetVersion> quickEvidence(const platform::fs::Context& ctx, sessionfs::Root& set) {
  auto v = readSetBackupVersion(ctx, set, now(), false, nullptr);
  (void)set.Close();
  return v;
}

ProbeOutcome stopWith(std::string reason) { return {std::nullopt, std::move(reason), true}; }

}  // namespace

Result<ProbeOutcome> ProbeBackupDirectory(const platform::fs::Context& ctx, const DiscoveryEntry& entry) {
  if (auto e = ctx.err(); !e) return fail(e.error());
  const std::string& name = entry.Entry.name;
  if (!entry.Entry.isDirectory() || entry.Entry.isLink() || !isDatedBackupDirectory(name)) return ProbeOutcome{};
  auto set = entry.Root->OpenRoot(name);
  if (!set) return fail(set.error());
  auto evidence = quickEvidence(ctx, *set);
  if (!evidence) {
    if (evidence.error().is(ErrSFXLimit())) return stopWith("resource-limit");
    if (selfExtractingStructureError(evidence.error())) return stopWith("unsupported-backup-format");
    return fail(evidence.error());
  }
  if (evidence->version) {
    // The candidate's path is the folder that holds the set, not the set itself.
    if (dataName(name)) return ProbeOutcome{DiscoveryCandidate{.Path = entry.Directory, .Kind = "backup-directory"}, "", true};
    return stopWith("");
  }
  if (!name.starts_with("A_")) return ProbeOutcome{};
  // For A_2024_05_06-07_08_09 this opens D_2024_05_06-07_08_09 beside it. A versioned companion
  // stops the search without a candidate.
  auto companion = entry.Root->OpenRoot("D_" + name.substr(2));
  if (!companion) {
    if (companion.error().hasKind(FailureKind::NotFound)) return ProbeOutcome{};
    return fail(companion.error());
  }
  auto other = quickEvidence(ctx, *companion);
  if (other && other->version) return stopWith("");
  // A missing or malformed companion proves nothing and is let pass; other errors are reported.
  if (!other && !other.error().hasKind(FailureKind::NotFound) && !selfExtractingStructureError(other.error()))
    return fail(other.error());
  return ProbeOutcome{};
}

Result<std::vector<FileInfo>> discoveryEntries(const platform::fs::Context& ctx, std::string_view folder) {
  if (auto e = ctx.err(); !e) return fail(e.error());
  auto info = sessionfs::Lstat(folder);
  if (!info) {
    if (info.error().hasKind(FailureKind::NotFound)) return std::vector<FileInfo>{};
    return fail(info.error());
  }
  if (!info->isDirectory() || info->isLink()) return std::vector<FileInfo>{};
  auto root = sessionfs::OpenRoot(folder);
  if (!root) return fail(root.error());
  // Asks for one entry more than the limit, so 20,000 entries pass and a 20,001st shows that there
  // are too many.
  auto listing = root->ReadDir(".", static_cast<int>(kBackupLocationEntryLimit + 1));
  if (listing.failure && !listing.failure->hasKind(FailureKind::EndOfData)) return fail(*listing.failure);
  if (listing.entries.size() > kBackupLocationEntryLimit)
    return fail(Failure("backup location entry limit; select a narrower folder"));
  if (auto e = ctx.err(); !e) return fail(e.error());
  return std::move(listing.entries);
}

}  // namespace tarnwick::dunmere
