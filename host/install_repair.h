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
// Gives the recovery folder (a Windows path) that received the old folder.
Result<std::string> recoverUnusedHostDirectory(std::string_view settings);

}  // namespace tarnwick::host
