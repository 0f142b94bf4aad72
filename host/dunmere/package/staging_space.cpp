/*
 * Guards the staging area on both sides of a job. Before one starts, the whole tree is walked and
 * its size, together with the free space, decides whether another set fits. After one fails, its
 * folder is listed and removed, but only when everything in it is a regular file with a known
 * unfinished name. Folders are opened as ConfinedDir handles and entries are looked up by name
 * inside them, so links are seen as links and not followed.
 */
#include "host/dunmere/package/staging_space.h"


#include <algorithm>
#include <array>

#include "host/sessionfs/windows_names.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::ConfinedDir;
using platform::fs::DirectoryReader;
using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::FileInfo;
using platform::fs::Result;
using platform::fs::Status;
using platform::fs::fail;

constexpr int kListBatch = 256;
// What a job cut short may leave behind. prepared.json is not listed, so a folder that already has
// its record is refused and kept.
constexpr std::array<std::string_view, 3> kIncompleteNames = {"backup.zip", "backup.zip.age", "prepared.json.tmp"};

Result<ConfinedDir> openWindowsDir(std::string_view path) {
  auto host = platform::fs::toHostPath(path);
  if (!host) return fail(host.error());
  return ConfinedDir::openPath(*host, std::string(path));
}

struct StagingInventory {
  std::uint64_t entries = 1;  // the root itself
  std::uint64_t used = 0;
};

// Depth first, links never followed: every entry counts, regular files add their size.
Status walkStagingDir(const ConfinedDir& dir, StagingInventory& inv) {
  auto reader = DirectoryReader::open(dir);
  if (!reader) return fail(reader.error());
  while (true) {
    auto batch = reader->next(kListBatch);
    for (const auto& listed : batch.entries) {
      // The count starts at 1 for the root, so the limit covers the root and everything below it
      // together.
      if (++inv.entries > kStagingEntryLimit) return fail(Failure("staging inventory exceeds limit"));
      auto info = dir.lstat(listed.name);
      if (!info) return fail(info.error());
      // A directory that is a link or carries a reparse tag is not entered, which keeps the walk
      // inside the staging tree.
      if (info->isDirectory() && !info->isLink() && info->reparseTag == 0) {
        auto child = dir.openDir(listed.name);
        if (!child) return fail(child.error());
        if (auto ok = walkStagingDir(*child, inv); !ok) return ok;
        continue;
      }
      if (!info->isRegular()) return fail(Failure("staging contains a link or special file"));
      // Compared with what is left of the budget instead of adding first: used never passes the
      // budget, so the subtraction cannot wrap, while a sum could.
      if (static_cast<std::uint64_t>(info->size) > kStagingBudgetBytes - inv.used) return fail(Failure("staging budget exhausted"));
      inv.used += static_cast<std::uint64_t>(info->size);
    }
    // Looked at only after the batch's entries, because the last batch can bring entries and the
    // end of data together.
    if (batch.failure) {
      if (batch.failure->hasKind(FailureKind::EndOfData)) return {};
      return fail(*batch.failure);
    }
    if (batch.entries.empty()) return {};
  }
}

}  // namespace

Result<std::uint64_t> stagingFreeBytes(std::string_view path) {
  auto host = platform::fs::toHostPath(path);
  if (!host) return fail(host.error());
  return platform::fs::freeBytes(host->string());
}

Status checkStagingSpace(std::string_view root, std::int64_t sourceBytes) {
  return checkStagingSpaceWith(root, sourceBytes, stagingFreeBytes);
}

// The inventory runs first and the free space is asked for only if it succeeds. Taking the query
// as a parameter lets a caller supply its own figure.
Status checkStagingSpaceWith(std::string_view root, std::int64_t sourceBytes, const FreeBytesQuery& freeBytes) {
  auto dir = openWindowsDir(root);
  if (!dir) return fail(dir.error());
  StagingInventory inv;
  if (auto ok = walkStagingDir(*dir, inv); !ok) return ok;
  auto free = freeBytes(root);
  // An unknown amount of free space refuses the job; it is not taken as enough.
  if (!free) return fail(Failure("cannot determine staging free space"));
  const auto source = static_cast<std::uint64_t>(sourceBytes);
  // Checked before source is tripled, so the sums below work on a bounded value.
  if (source > kMaxStagedSourceBytes) return fail(Failure("backup exceeds staging budget"));
  // A set of 2 GiB needs 6 GiB plus a reserve in both tests: here against the budget not yet used,
  // below against what the disk really has free.
  if (3 * source + kStagingJobReserve > kStagingBudgetBytes - inv.used) return fail(Failure("staging budget exhausted"));
  if (*free < 3 * source + kStagingFreeReserve) return fail(Failure("insufficient free space for safe backup staging"));
  return {};
}

// Only looks, and removes nothing. One unexpected entry fails the whole call, so a caller gets
// either the complete list or none.
Result<std::vector<FileInfo>> incompleteStagingEntries(std::string_view job) {
  auto parent = openWindowsDir(sessionfs::windowsDir(job));
  if (!parent) return fail(parent.error());
  const std::string name = sessionfs::windowsBase(job);
  // Looked up through the parent, so a link standing in the job's place is recognised before
  // anything is opened.
  auto info = parent->lstat(name);
  if (!info) return fail(info.error());
  if (!info->isDirectory() || info->isLink() || info->reparseTag != 0)
    return fail(Failure("staging recovery requires a real private directory"));
  auto dir = parent->openDir(name);
  if (!dir) return fail(dir.error());
  auto reader = DirectoryReader::open(*dir);
  if (!reader) return fail(reader.error());
  std::vector<FileInfo> entries;
  while (true) {
    auto batch = reader->next(kListBatch);
    for (const auto& listed : batch.entries) {
      if (std::find(kIncompleteNames.begin(), kIncompleteNames.end(), listed.name) == kIncompleteNames.end())
        return fail(Failure("unexpected staging contents require review"));
      auto entry = dir->lstat(listed.name);
      if (!entry) return fail(entry.error());
      if (!entry->isRegular()) return fail(Failure("nonregular staging contents require review"));
      entries.push_back(std::move(*entry));
    }
    if (batch.failure && !batch.failure->hasKind(FailureKind::EndOfData)) return fail(*batch.failure);
    // An end of data may come with entries; those were added above, so the list is complete here.
    if (batch.failure || batch.entries.empty()) return entries;
  }
}

// The full listing has to pass before the first removal, so a folder with unexpected contents is
// left as it was.
Status discardIncompleteStaging(std::string_view job) {
  auto entries = incompleteStagingEntries(job);
  if (!entries) return fail(entries.error());
  auto parent = openWindowsDir(sessionfs::windowsDir(job));
  if (!parent) return fail(parent.error());
  const std::string name = sessionfs::windowsBase(job);
  auto dir = parent->openDir(name);
  if (!dir) return fail(dir.error());
  // Files go first, since a folder must be empty to be removed. A refused removal stops here and
  // leaves the rest in place.
  for (const auto& entry : *entries)
    if (auto ok = dir->remove(entry.name); !ok) return ok;
  return parent->remove(name);
}

}  // namespace tarnwick::dunmere
