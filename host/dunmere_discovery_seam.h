#pragma once
// Where the module configuration meets the backup folder discovery. The discovery glue
// installs its operations here when it starts; until then no discovery runs: reconciling
// does nothing and a request answers that the search failed ("filesystem-error").
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_config.h"

namespace tarnwick::host {

struct dunmereHostModule;

// The discovery state as the module reads it.
struct DunmereDiscoveryResult {
  std::string state = "failed";  // "searching", "complete", "blocked" or "failed"
  std::int64_t directoriesChecked = 0;
  std::int64_t candidateCount = 0;
  std::vector<std::string> reasons;
  std::vector<std::string> candidatePaths;  // in the search's order
};

struct DunmereDiscoveryHooks {
  // The configuration's module (null: no module exists) keeps the discovery job in step.
  std::function<void(const dunmereHostModule* module)> reconcile;
  // The current result for `module`'s search, starting one when none is current.
  std::function<DunmereDiscoveryResult(const config& c, const dunmereHostModule& module, bool forced, const std::string& owner)> request;
};

void setDunmereDiscoveryHooks(DunmereDiscoveryHooks hooks);
void reconcileDunmereDiscovery(const dunmereHostModule* module);
DunmereDiscoveryResult requestDunmereDiscovery(const config& c, const dunmereHostModule& module, bool forced, const std::string& owner);

}  // namespace tarnwick::host
