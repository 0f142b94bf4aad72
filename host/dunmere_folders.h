#pragma once
// Remote folder browsing for the technician choosing a backup folder: the service's
// folder commands (a heartbeat's member or the module's own long poll), the strict rules
// a listed path must pass, and one listing at a time of a local folder's sub-folders or
// of the local drives.
#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock/clock.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_runner.h"
#include "host/host_config.h"
#include "platform/fs/context.h"

namespace tarnwick::host {

inline constexpr std::size_t kDunmereFolderPathMin = 3;
inline constexpr std::size_t kDunmereFolderPathMax = 1024;
inline constexpr std::size_t kDunmereFolderEntries = 4096;  // examined; one more is read
inline constexpr std::size_t kDunmereListedFolders = 200;
inline constexpr std::size_t kDunmerePollReplyLimit = 4096;
inline constexpr std::chrono::seconds kDunmereListingLifetime{60};
inline constexpr std::chrono::seconds kDunmereListingTime{10};
inline constexpr std::chrono::seconds kDunmerePollTime{35};
inline constexpr std::chrono::seconds kDunmerePollClientTime{30};
inline constexpr std::chrono::seconds kDunmerePollNext{1};
inline constexpr std::chrono::seconds kDunmerePollBackoff{30};
inline constexpr const char* kDunmereFoldersPath = "/api/hosts/modules/dunmere/folders";
inline constexpr const char* kDunmereFolderCommandPath = "/api/hosts/modules/dunmere/folder-command?syncProtocol=1";

struct DunmereFolderListing {
  std::vector<std::string> folders;
  bool truncated = false;
};

// The cleaned form of a path a listing may name (doubled and trailing separators gone),
// or none when the path breaks a rule. The drive is not checked here.
std::optional<std::string> acceptedDunmereFolderPath(std::string_view path);

// The sub-folders of `path`, or the local drives for an empty path; a refused path is
// the permission-denied failure.
platform::fs::Result<DunmereFolderListing> platformDunmereFolders(const platform::fs::Context& ctx, std::string_view path);

// The sub-folders of an accepted, cleaned folder path: no link or junction on the way.
platform::fs::Result<DunmereFolderListing> listDunmereDirectories(const platform::fs::Context& ctx, std::string_view folder);

// The listing report's body.
base::Json dunmereFolderReport(const std::string& requestId, const platform::fs::Result<DunmereFolderListing>& listing);

// The entry for both roads: actions go on, a listing request starts one listing task
// unless one is running (then it is dropped).
void processDunmereFolders(std::stop_token stop, const std::optional<dunmereFolderCommand>& command, const config& c, DunmereQueues& queues);

// Waits for the running listing, if any (tests).
void waitDunmereFolderListingForTesting();

// The long poll, until `stop` fires. `waited` (tests) hears each pause before the next poll.
void runDunmereFolderCommands(std::stop_token stop, DunmereQueues& queues, base::Clock& clock = base::systemClock(),
                              const std::function<void(std::chrono::seconds)>& waited = {});

}  // namespace tarnwick::host
