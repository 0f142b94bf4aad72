#pragma once
// Repair of a settings folder that exists without being private: allowed only while no
// Host service is installed, no viewer update runs and the folder holds nothing but the
// update program's download cache, which is then moved aside whole.
#include <functional>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "host/agent_error.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {

using ResumeAction = std::function<Result<>()>;

Result<> prepareHostInstallDirectory(platform::services::ServiceManager& manager, base::Clock& clock);
Result<ResumeAction> pauseViewerUpdatesForRecovery(platform::services::ServiceManager& manager, base::Clock& clock);
Result<> checkNoUpdateRunner(std::string_view root);
Result<> inspectUnusedHostDirectory(std::string_view path);
// The outcome of a repair: `recovery` is the recovery folder (a Windows path) whenever the
// old folder was moved into it, even when a later step failed and tried to move it back.
struct RecoveredHostDirectory {
  std::string recovery;
  Result<> result;
};

RecoveredHostDirectory recoverUnusedHostDirectory(std::string_view settings);

// Runs `hook` right after the old folder has been moved aside (empty: none).
void setAfterRecoveryMoveHookForTesting(std::function<void()> hook);

}  // namespace tarnwick::host
