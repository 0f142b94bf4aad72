#pragma once
// Whether a manifest can be restored safely on a Windows computer: plain relative
// paths without device names, no two paths differing only in letter case, no file
// where a folder is needed, and sizes that add up within fixed limits.
#include <string_view>

#include "host/dunmere/manifest.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

inline constexpr std::size_t kMaxManifestFiles = 100000;
inline constexpr std::size_t kMaxRestorePathBytes = 2048;
inline constexpr std::int64_t kMaxRestoreFileBytes = 17179869184;   // 16 GiB
inline constexpr std::int64_t kMaxRestoreTotalBytes = 68719476736;  // 64 GiB

platform::fs::Status ValidateManifest(std::string_view siteID, const Manifest& manifest);

// A path inside an archive that extracts to exactly one place below the target folder.
bool safePath(std::string_view name);

}  // namespace tarnwick::dunmere
