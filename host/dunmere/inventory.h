#pragma once
// Summaries of backup folders: a cheap one-level summary and the inventory of dated sets.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

struct FolderSummary {
  std::string Path;
  std::int64_t ItemCount = 0;
  std::int64_t NewestItemAt = 0;  // ms since the epoch
  bool Available = false;
  bool Complete = false;
};

struct Inventory {
  std::int64_t Sets = 0;
  std::int64_t Bytes = 0;
  std::int64_t LatestBackupAt = 0;  // ms since the epoch
  std::string BackupVersion;
  std::string BackupEdition;
  std::optional<platform::fs::Failure> MetadataError;
};

}  // namespace tarnwick::dunmere
