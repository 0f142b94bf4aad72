#pragma once
// Summaries and inventories of backup folders.
#include <string>
#include <string_view>
#include <vector>

#include "host/dunmere/inventory.h"
#include "host/dunmere/time_value.h"
#include "platform/fs/context.h"

namespace tarnwick::dunmere {

using platform::fs::Result;

struct NewestFolderChoice {
  std::string folder;
  Inventory inventory;
};

// The folder holding the newest dated set with version evidence (ties: the folder whose
// lower-cased path sorts first).
Result<NewestFolderChoice> NewestFolder(const platform::fs::Context& ctx, const std::vector<std::string>& folders,
                                        const TimeValue& now);

// A one-level summary reading at most 100,000 entries; never fails.
FolderSummary SummarizeFolder(const platform::fs::Context& ctx, std::string_view folder);
FolderSummary summarizeFolder(const platform::fs::Context& ctx, std::string_view folder, std::int64_t limit);

// The dated sets of a configured backup folder: count, bytes, newest version.
Result<Inventory> InspectInventory(const platform::fs::Context& ctx, std::string_view folder);

// Whether a folder holds no file at any depth.
Result<bool> emptyBackupTree(const platform::fs::Context& ctx, std::string_view folder);

}  // namespace tarnwick::dunmere
