#pragma once
// The description of one inspected backup set, and inspection progress records.
#include <cstdint>
#include <string>
#include <vector>

#include "host/dunmere/time_value.h"
#include "host/dunmere/version.h"

namespace tarnwick::dunmere {

struct Entry {
  std::string Path;    // relative, '/'-separated
  std::int64_t Bytes = 0;
  std::string SHA256;  // lowercase hex
  TimeValue ModifiedAt;  // UTC
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  int Schema = 1;
  std::string SiteID;
  std::string HostID;
  std::string SetName;
  std::string Kind = "data";
  TimeValue InspectedAt;
  VersionRef VersionAtBackup;
  VersionRef InstalledVersionObserved;
  std::vector<Entry> Files;
  std::int64_t Bytes = 0;
};

struct InspectionRead {
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  std::int64_t Files = 0;
  std::int64_t TotalFiles = 0;
  TimeValue LastProgressAt;  // zero before any progress
  bool Completed = false;
};

struct RetentionRead : InspectionRead {
  std::string Stage;
  std::uint64_t Inspection = 0;
  std::int64_t CycleReceived = 0;
  std::int64_t CycleFiles = 0;
};

}  // namespace tarnwick::dunmere
