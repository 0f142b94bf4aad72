#pragma once
// Short runs that drive the viewer-update service from outside: the pipe client, the
// restart run that outlives the viewer, and the service's own install run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/json/strict_json.h"
#include "updater/context.h"

namespace tarnwick::updater {

// Asks the service; the reply is its snapshot as JSON gives it.
std::expected<base::Json, std::string> ViewerUpdate(std::string_view action);

// Installs a staged viewer release as Local System, then re-registers and restarts the service.
std::expected<void, std::string> ApplyViewerService(const Context& ctx, const std::filesystem::path& folder);

// Waits for the viewer to close, has the service install, waits for the new build and
// starts the viewer again.
std::expected<void, std::string> WaitForViewerUpdate(const Context& ctx, pid_t viewerPid, std::int64_t build);

}  // namespace tarnwick::updater
