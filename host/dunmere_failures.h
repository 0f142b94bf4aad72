#pragma once
// The module's failures as the backup engine carries them. The engine passes failures
// through as platform failures; the records that the status files and reports need
// travel with them, never in their text: a discovery state as the engine's own
// DiscoveryError, a configuration read's reason beside the failure, found again through
// its identity.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_error.h"
#include "host/dunmere_configuration.h"
#include "host/dunmere_discovery_seam.h"
#include "platform/fs/failure.h"

namespace tarnwick::host {

using platform::fs::Failure;

// An agent failure as a platform failure: the texts of the chain are kept.
Failure dunmereFailure(const Error& e);

// The failure of a configuration read; findDunmereConfigurationError gets the record back.
Failure dunmereConfigurationFailure(const dunmereConfigurationError& e);
std::optional<dunmereConfigurationError> findDunmereConfigurationError(const Failure& f);

// No folder chosen and the discovery did not give exactly what is needed: the engine's
// DiscoveryError ("backup discovery <state>", wrapping ErrDiscoveryIncomplete).
struct DunmereDiscoveryError {
  DunmereDiscoveryResult Result;
  std::int64_t SearchRevision = 0;
  std::int64_t Protocol = 0;
};
Failure dunmereDiscoveryFailure(const DunmereDiscoveryError& e);
std::optional<DunmereDiscoveryError> findDunmereDiscoveryError(const Failure& f);

// "Dunmere storage is not ready"
const Failure& errDunmereStorage();
// "EntraPass backup folder must be selected"
const Failure& errDunmereFolder();
// "Multiple EntraPass backup folders found", wrapping errDunmereFolder.
Failure dunmereFolderChoices(const std::vector<std::string>& folders);

// The folder a finished search gives: one candidate is the folder; up to 32 are choices
// to make; none or more are a folder to select.
std::expected<std::string, Failure> selectDunmereFolder(const std::vector<std::string>& folders);

}  // namespace tarnwick::host
