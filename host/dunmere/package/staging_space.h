#pragma once
// The staging area's bounds: a fixed budget for all staged files, a bounded number of
// entries, and free disk space for one more job with a reserve. Also the recognition
// and removal of a job folder that an interrupted preparation left behind.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/fs/failure.h"
#include "platform/fs/file_info.h"

namespace tarnwick::dunmere {

inline constexpr std::uint64_t kStagingBudgetBytes = 8589934592;      // 8 GiB
inline constexpr std::uint64_t kStagingEntryLimit = 100000;           // the root counted
inline constexpr std::uint64_t kStagingJobReserve = 33554432;         // 32 MiB
inline constexpr std::uint64_t kStagingFreeReserve = 570425344;       // 544 MiB
inline constexpr std::uint64_t kMaxStagedSourceBytes = 2852126720;    // (budget - reserve) / 3

// Free bytes available to the caller on the volume that holds path (Windows path).
platform::fs::Result<std::uint64_t> stagingFreeBytes(std::string_view path);

// Whether a job for a set of sourceBytes bytes may be staged under root now.
platform::fs::Status checkStagingSpace(std::string_view root, std::int64_t sourceBytes);

using FreeBytesQuery = std::function<platform::fs::Result<std::uint64_t>(std::string_view path)>;
// checkStagingSpace with the volume's free space taken from `freeBytes`.
platform::fs::Status checkStagingSpaceWith(std::string_view root, std::int64_t sourceBytes, const FreeBytesQuery& freeBytes);

// The entries of an incomplete job folder, validated to be only what Prepare writes.
platform::fs::Result<std::vector<platform::fs::FileInfo>> incompleteStagingEntries(std::string_view job);

// Removes an incomplete job folder after validating it; nothing is removed when that fails.
platform::fs::Status discardIncompleteStaging(std::string_view job);

}  // namespace tarnwick::dunmere
