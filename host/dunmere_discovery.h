#pragma once
// The module's side of the backup-folder search: the one discovery manager of the
// process, the factory that turns scopes into a running search, the key that names a
// search, observer leases derived from "discover" commands and the service's replies,
// and the wire form in which an observation is reported.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock/clock.h"
#include "base/json/strict_json.h"
#include "host/dunmere/discovery/discovery_manager.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_configuration.h"
#include "host/host_config.h"

namespace tarnwick::host {

inline constexpr const char* kDunmereDiscoveryFolder = "dunmere-discovery";
inline constexpr std::chrono::seconds kDunmereObserverLease{60};
inline constexpr std::chrono::seconds kDunmereRenewedLease{90};
inline constexpr std::chrono::milliseconds kDunmereActionAge{5400000};
inline constexpr std::chrono::milliseconds kDunmereUncreatedHard{5340000};

struct dunmereDiscoveryOwner {
  std::string ID;
  std::chrono::system_clock::time_point Expires;
};

struct DunmereDiscoveryAnswer {
  std::shared_ptr<const dunmere::DiscoveryDone> done;
  dunmere::DiscoveryResult result;
};

// Makes the process's manager (once) bound to `stop`, and closes it when `stop` fires.
// Installs the module's discovery operations for the configuration reads and the worker.
void startDunmereDiscovery(std::stop_token stop, base::Clock& clock = base::systemClock());

// The factory the manager runs on each job's task.
dunmere::DiscoveryFactory dunmereDiscoveryFactory();

// "session:<id>:logon:<high>:<low>", or "session:<id>:unavailable" when nobody is logged
// on or the token's statistics cannot be read.
std::string platformDunmereDiscoveryIdentity();

// 64 lower-case hex digits naming the search for `module` under enrollment `c`.
std::string dunmereDiscoveryKey(const dunmereHostModule& module, const config& c);

// Cancels a running search of any other key (null: of every key).
void reconcileDunmereDiscoveryFor(const dunmereHostModule* module, const config& c);

DunmereDiscoveryAnswer requestDunmereDiscoveryFor(const dunmereHostModule& module, bool force, const std::optional<dunmereDiscoveryOwner>& owner,
                                                  const config& c);

void updateDunmereDiscoveryObserver(const std::string& key, const std::string& observer, std::chrono::system_clock::time_point expires, bool release);

// The observation as it is reported under "discovery".
base::Json dunmereDiscoveryWire(const dunmere::DiscoveryObservation& o, std::int64_t searchRevision);

// The distinct candidate paths in result order.
std::vector<std::string> dunmereDiscoveryPaths(const dunmere::DiscoveryResult& r);

struct dunmereObserverDeadline {
  std::chrono::system_clock::time_point lease;
  std::chrono::system_clock::time_point hard;
};
// The first lease end and the hard deadline of a discover command received at `received`;
// none when the command is not to be observed.
std::optional<dunmereObserverDeadline> dunmereDiscoveryObserverDeadline(const dunmereFolderCommand& command,
                                                                        std::chrono::system_clock::time_point received);

struct dunmereDiscoveryReply {
  bool ok = false;
  bool retry = false;
  bool configurationChanged = false;
  std::int64_t expires = 0;
  std::int64_t serverTime = 0;
};
// The next lease end after a report sent at `sent`, or none when the observation ends.
std::optional<std::chrono::system_clock::time_point> renewDunmereDiscoveryLease(const dunmereDiscoveryReply& reply, std::chrono::system_clock::time_point sent,
                                                                                std::chrono::system_clock::time_point hard);

// Test seam: forgets the process's manager (closing it first).
void resetDunmereDiscoveryForTesting();

}  // namespace tarnwick::host
