#pragma once
// Where the backup-folder search looks: the service's search paths (absolute drive-path
// patterns with a few environment variables and "*" inside components, or the keyword
// for every other local drive) turned into the engine's search scopes, strictly checked.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dunmere/discovery/discovery_result.h"

namespace tarnwick::host {

inline constexpr std::size_t kDunmereSearchPathLimit = 32;
inline constexpr std::size_t kDunmerePatternBytes = 512;
inline constexpr std::size_t kDunmereScopeLimit = 64;
inline constexpr const char* kDunmereLocalDataDrives = "@local-data-drives";

// Used when the module sends no search paths at all (an empty list is not replaced).
const std::vector<std::string>& defaultDunmereSearchPaths();

using DunmereVariableLookup = std::function<std::string(std::string_view name)>;

// The scopes of `patterns`; any invalid pattern fails the whole list with its reason
// ("invalid search paths", "invalid search pattern", "search scope is not a local drive",
// "invalid search component", "invalid local drive", "too many search scopes").
std::expected<std::vector<dunmere::DiscoveryScope>, std::string> configuredDunmereScopes(const std::vector<std::string>& patterns,
                                                                                        const DunmereVariableLookup& lookup,
                                                                                        const std::vector<std::string>& driveRoots);

// The scopes of the module's search paths (null: the defaults) with the process
// environment and every drive root but the system drive's.
std::expected<std::vector<dunmere::DiscoveryScope>, std::string> currentDunmereDiscoveryScopes(
    const std::optional<std::vector<std::string>>& searchPaths);

// Drive roots A:\ to Z:\ without the system drive (`systemDrive` such as "C:").
std::vector<std::string> dunmereDataDriveRoots(std::string_view systemDrive);

// A removable or fixed drive, as the access chosen for its root sees it.
bool platformDunmereLocalDrive(std::string_view root);

}  // namespace tarnwick::host
