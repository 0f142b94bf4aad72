/*
 * Reads backup folders to answer four questions: which of several holds the newest readable dated
 * set, how many items a folder has and how recent they are, whether a tree holds any files, and
 * what sets, bytes and latest version it contains. The summary never fails and reports trouble
 * through its flags; the others return the failure. The two tree walks share their checks, and the
 * inventory uses the emptiness walk to decide whether a top-level folder counts as a set. Each of
 * them checks the context as it goes, so a long scan can be cancelled.
 */
#include "host/dunmere/discovery/folder_scan.h"

#include <algorithm>
#include <chrono>

#include "host/dunmere/discovery/backup_probe.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/examine/scan_limits.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/set_walk.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/windows_names.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {

using platform::fs::fail;
using platform::fs::Status;

namespace {

// One minute of tolerance, used by NewestFolder alone, for set names dated slightly ahead of the
// local clock.
constexpr std::int64_t kFutureSlackMillis = 60000;

std::int64_t millis(const platform::fs::FileTime& t) { return t.seconds * 1000 + t.nanos / 1000000; }

Result<sessionfs::Root> openRealDirectory(std::string_view folder, const char* notADirectory) {
  auto info = sessionfs::Lstat(folder);
  if (!info) return fail(info.error());
  // Checked before opening, so a link in the folder's own place is refused instead of followed.
  if (!info->isDirectory() || info->isLink()) return fail(Failure(notADirectory));
  return sessionfs::OpenRoot(folder);
}

bool irregularNonDirectory(sessionfs::Root& root, const std::string& rel, const FileInfo& info) {
  return !info.isDirectory() && !root.RegularFile(rel, info);
}

}  // namespace

// Compares folders by their newest set with a readable version. A set with a structure error is
// passed over, but any other failure, in any folder, ends the whole choice, since a skipped folder
// might have held the newest backup.
Result<NewestFolderChoice> NewestFolder(const platform::fs::Context& ctx, const std::vector<std::string>& folders,
                                        const TimeValue& now) {
  std::vector<std::string> ordered = folders;
  // Sorting makes ties independent of the caller's order. The comparison further down is strict,
  // so of "D:\b" and "D:\A" with equal times the latter, sorted first, wins.
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return sessionfs::lowerAscii(a) < sessionfs::lowerAscii(b);
  });
  Inventory best;
  std::optional<std::string> chosen;
  std::optional<Failure> structure;
  for (const auto& folder : ordered) {
    auto entries = discoveryEntries(ctx, folder);
    if (!entries) return fail(entries.error());
    auto root = sessionfs::OpenRoot(folder);
    if (!root) return fail(root.error());
    Inventory inv;
    // One allowance for all sets of this folder; it is handed on by pointer and starts anew for
    // the next folder.
    std::int64_t budget = kScanMetadataBudget;
    for (const auto& e : *entries) {
      if (auto c = ctx.err(); !c) return fail(c.error());
      if (!e.isDirectory() || e.isLink() || !dataName(e.name)) continue;
      const auto at = datedSetTimeMillis(e.name);
      if (!at || *at > now.unixMillis() + kFutureSlackMillis) continue;
      auto child = root->OpenRoot(e.name);
      if (!child) return fail(child.error());
      auto version = readSetBackupVersion(ctx, *child, now, true, &budget);
      (void)child->Close();
      if (!version) {
        if (!selfExtractingStructureError(version.error())) return fail(version.error());
        inv.MetadataError = version.error();
        // Kept in case nothing can be chosen: a damaged set then explains the outcome better than
        // the general text at the end.
        structure = version.error();
        continue;
      }
      if (!version->version) continue;
      ++inv.Sets;
      if (*at > inv.LatestBackupAt) {
        inv.LatestBackupAt = *at;
        inv.BackupVersion = version->version->FullVersion;
        inv.BackupEdition = version->version->Edition;
      }
    }
    (void)root->Close();
    if (inv.LatestBackupAt > best.LatestBackupAt) {
      chosen = folder;
      best = inv;
    }
  }
  if (chosen) return NewestFolderChoice{*chosen, best};
  if (structure) return fail(*structure);
  return fail(Failure("no valid dated backup"));
}

FolderSummary SummarizeFolder(const platform::fs::Context& ctx, std::string_view folder) {
  return summarizeFolder(ctx, folder, 100000);
}

FolderSummary summarizeFolder(const platform::fs::Context& ctx, std::string_view folder, std::int64_t limit) {
  FolderSummary s;
  s.Path = std::string(folder);
  if (!ctx.err()) return s;
  auto root = openRealDirectory(folder, "");
  if (!root) return s;
  // One item more than the limit is asked for, so that overflow shows. With a limit of 100000, a
  // count of 100001 clears Complete while ItemCount stays at 100000. The cap keeps the value
  // within int.
  auto listing = root->ReadDir(".", static_cast<int>(std::min<std::int64_t>(limit + 1, 1 << 30)));
  s.Available = true;
  const auto count = static_cast<std::int64_t>(listing.entries.size());
  s.Complete = (!listing.failure || listing.failure->hasKind(platform::fs::FailureKind::EndOfData)) && count <= limit &&
               ctx.err().has_value();
  s.ItemCount = std::min(count, limit);
  for (std::int64_t i = 0; i < s.ItemCount; ++i) {
    if (!ctx.err()) {
      s.Complete = false;
      break;
    }
    auto info = root->Lstat(listing.entries[static_cast<std::size_t>(i)].name);
    if (!info) {
      // The item stays in ItemCount; only its time is missing, so the summary is marked
      // incomplete.
      s.Complete = false;
      continue;
    }
    s.NewestItemAt = std::max(s.NewestItemAt, millis(info->modified));
  }
  return s;
}

// True when the tree holds nothing but directories. The walk goes on after the first file, so a
// link or other unsupported entry later in the tree still makes the call fail.
Result<bool> emptyBackupTree(const platform::fs::Context& ctx, std::string_view folder) {
  auto root = openRealDirectory(folder, "invalid backup directory");
  if (!root) return fail(root.error());
  std::int64_t visited = 0;
  bool empty = true;
  auto st = walkRoot(
      *root,
      [&](const std::string& path, const FileInfo&) -> Status {
        if (auto e = ctx.err(); !e) return fail(e.error());
        if (++visited > scanLimits().entries) return fail(Failure("backup entry limit reached"));
        if (path == ".") return {};
        const std::string rel = windowsRelative(path);
        auto info = root->Lstat(rel);
        // An entry can vanish between being listed and being looked up, so the failure goes
        // through pendingIfEntryDisappeared before it is returned.
        if (!info) return fail(pendingIfEntryDisappeared(info.error()));
        if (info->isLink() || irregularNonDirectory(*root, rel, *info)) return fail(Failure("unsupported backup entry"));
        if (!info->isDirectory()) empty = false;
        return {};
      },
      setWalkFailure);
  if (!st) return fail(st.error());
  return empty;
}

// Walks the whole folder once. Top-level directories that pass dataName are counted as sets, and
// the files below them add to Bytes. On a failure no partial inventory is returned.
Result<Inventory> InspectInventory(const platform::fs::Context& ctx, std::string_view folder) {
  auto root = openRealDirectory(folder, "invalid backup directory");
  if (!root) return fail(root.error());
  const std::string base = sessionfs::cleanWindowsPath(folder);
  const std::int64_t nowMillis = TimeValue::fromSystem(ctx.clock().now()).unixMillis();
  const TimeValue now = TimeValue::fromSystem(ctx.clock().now());
  Inventory inv;
  std::int64_t visited = 0;
  auto st = walkRoot(
      *root,
      [&](const std::string& path, const FileInfo& listed) -> Status {
        if (auto e = ctx.err(); !e) return fail(e.error());
        if (++visited > scanLimits().entries) return fail(Failure("inventory entry limit reached"));
        if (path == ".") return {};
        const bool top = path.find('/') == std::string::npos;
        // Other top-level names are left out before any lookup, so a link or odd file among them
        // does not fail the inventory.
        if (top && !dataName(path)) return listed.isDirectory() ? fail(errSkipDir()) : Status{};
        const std::string rel = windowsRelative(path);
        auto info = root->Lstat(rel);
        if (!info) return fail(pendingIfEntryDisappeared(info.error()));
        if (info->isLink() || irregularNonDirectory(*root, rel, *info)) return fail(Failure("unsupported inventory entry"));
        if (top && !info->isDirectory()) return {};
        if (top) {
          // Tested before counting, so a set folder with only empty directories inside adds
          // nothing to Sets.
          auto empty = emptyBackupTree(ctx, platform::fs::joinWindows(base, path));
          if (!empty) return fail(pendingIfEntryDisappeared(empty.error()));
          if (*empty) return fail(errSkipDir());
          ++inv.Sets;
          const auto at = datedSetTimeMillis(path);
          // Undated sets and sets dated in the future still count in Sets and Bytes; they just
          // cannot become the latest backup. No tolerance is added here.
          if (at && *at <= nowMillis) {
            auto child = root->OpenRoot(path);
            if (!child) return fail(child.error());
            auto version = readSetBackupVersion(ctx, *child, now, false, nullptr);
            (void)child->Close();
            if (!version) {
              if (!selfExtractingStructureError(version.error())) return fail(version.error());
              // A structure error is noted and the walk continues, so the set's files are still
              // added up.
              inv.MetadataError = version.error();
            } else if (version->version && *at > inv.LatestBackupAt) {
              inv.LatestBackupAt = *at;
              inv.BackupVersion = version->version->FullVersion;
              inv.BackupEdition = version->version->Edition;
            }
          }
          return {};
        }
        if (!info->isDirectory()) {
          // Comparing with the remaining room avoids overflow in the sum. With a limit of 100 and
          // 70 used, a file of 40 exceeds the 30 left and fails before anything is added.
          if (info->size > scanLimits().inventoryBytes - inv.Bytes) return fail(Failure("inventory byte limit reached"));
          inv.Bytes += info->size;
        }
        return {};
      },
      setWalkFailure);
  if (!st) return fail(st.error());
  return inv;
}

}  // namespace tarnwick::dunmere
