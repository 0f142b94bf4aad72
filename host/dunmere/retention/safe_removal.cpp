/*
 * Deletes a tree depth first: removeRetainedTree lists a folder, calls itself on each child, then
 * hands the emptied entry to removeRetentionEntry, which goes through removeWithSharingRetry for
 * the actual delete. The first failure ends the walk, so a failed call can leave a partly emptied
 * tree. The caller can tell that from the optional count, which includes what went before the
 * failure.
 */
#include "host/dunmere/retention/safe_removal.h"

#include <algorithm>

namespace tarnwick::dunmere {

using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::FileInfo;
using platform::fs::Result;
using platform::fs::Status;
using platform::fs::fail;

namespace {

// The file-type bits that tell a folder, a link and the special kinds apart.
std::uint32_t kindOf(const FileInfo& info) { return info.type; }

std::string child(std::string_view folder, std::string_view name) { return std::string(folder) + "\\" + std::string(name); }

}  // namespace

Result<std::vector<FileInfo>> SessionRetentionRoot::ReadDir(std::string_view name, int count) {
  auto listing = root_.ReadDir(name, count);
  // The root reports reaching the end as a failure, so that kind counts as success and the entries
  // read with it are still returned.
  if (listing.failure && !listing.failure->hasKind(FailureKind::EndOfData)) return fail(*listing.failure);
  return std::move(listing.entries);
}

bool retentionSharingConflict(const Failure& f) { return f.hasWin32(32) || f.hasWin32(33); }

Status removeWithSharingRetry(const platform::fs::Context& ctx, RetentionRoot& root, std::string_view name) {
  if (auto done = ctx.err(); !done) return done;
  // This first look fixes the identity that the entry is held against after each pause.
  auto first = root.Lstat(name);
  if (!first) return fail(first.error());
  auto& clock = ctx.clock();
  // Pauses run 100, 200, 400 and 800 ms, then 1 s each; after 7.5 s of them the next is cut to 500
  // ms, so one last try falls at the 8 s mark.
  const auto end = clock.monotonic() + kSharingRetryWindow;
  std::chrono::nanoseconds wait = kSharingFirstPause;
  while (true) {
    if (auto done = ctx.err(); !done) return done;
    auto removed = root.Remove(name);
    if (removed || !retentionSharingConflict(removed.error())) return removed;
    const auto now = clock.monotonic();
    if (now >= end) return removed;
    if (auto waited = ctx.wait(std::min<std::chrono::nanoseconds>(wait, end - now)); !waited) return waited;
    auto current = root.Lstat(name);
    if (!current) return fail(current.error());
    // The name may have passed to another entry during the pause, and the next try would then
    // delete something the caller did not choose.
    if (!root.SameFile(*current, *first) || kindOf(*current) != kindOf(*first))
      return fail(Failure("retention entry changed during sharing retry"));
    wait = std::min<std::chrono::nanoseconds>(2 * wait, kSharingLongestPause);
  }
}

Status removeRetentionEntry(const platform::fs::Context& ctx, RetentionRoot& root, std::string_view name, bool isDirectory) {
  auto result = removeWithSharingRetry(ctx, root, name);
  if (result || !isDirectory) return result;
  if (!result.error().hasKind(FailureKind::Permission)) return result;
  auto info = root.Lstat(name);
  if (!info) return fail(info.error());
  if (!info->isDirectory() || info->isLink()) return fail(Failure("retention directory changed"));
  // A folder refused as access denied may only be marked read-only: its bits stay as
  // they are and owner-write is added.
  if (auto made = root.Chmod(name, 0200); !made) return made;
  return removeWithSharingRetry(ctx, root, name);
}

Status removeRetainedTree(const platform::fs::Context& ctx, RetentionDirectoryRoot& root, std::string_view name, std::int64_t* removed) {
  if (auto done = ctx.err(); !done) return done;
  auto info = root.Lstat(name);
  if (!info) return fail(info.error());
  if (info->isLink()) return fail(Failure("retention entry changed to link"));
  // A junction or mount point is a reparse point: removed itself, never entered.
  const bool folder = info->isDirectory() && info->reparseTag == 0;
  if (folder) {
    // The whole listing is read before the first delete, so removals cannot disturb the
    // enumeration.
    auto entries = root.ReadDir(name, 0);
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries)
      if (auto r = removeRetainedTree(ctx, root, child(name, e.name), removed); !r) return r;
  }
  auto r = removeRetentionEntry(ctx, root, name, folder);
  if (r && removed) ++*removed;
  return r;
}

}  // namespace tarnwick::dunmere
