#pragma once
// The release of a product that is installed on this computer. The product's installer
// records the release it installed in its install folder; without a usable record the
// release is the one this program belongs to.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::updater {

inline constexpr std::string_view kInstalledReleaseFile = "installed-release.json";

struct InstalledRelease {
  std::int64_t build = 0;
  std::string version;
};

// The recorded release when the record is a valid one newer than this program's own
// release; otherwise this program's own. Never fails.
InstalledRelease installedRelease(std::string_view product);

}  // namespace tarnwick::updater
