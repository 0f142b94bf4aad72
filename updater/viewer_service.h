#pragma once
// The viewer-update service: its registration with the service manager, its control
// handler, and closing this install's viewers before their files are replaced.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/services/service_manager.h"
#include "updater/context.h"

namespace tarnwick::updater {

// "run", "install", "prepare" or "uninstall".
std::expected<void, std::string> ViewerService(const Context& ctx, std::string_view action);

// Connects the service manager's requests to the pipe server.
class viewerUpdateService final : public platform::services::ServiceHandler {
 public:
  viewerUpdateService(const Context& ctx, std::filesystem::path updaterProgram) : ctx_(ctx), updaterProgram_(std::move(updaterProgram)) {}
  platform::services::ServiceExit execute(const std::vector<std::string>& arguments, platform::services::ServiceControlRequests& requests,
                                          platform::services::ServiceStatusSink& status) override;

 private:
  const Context& ctx_;
  std::filesystem::path updaterProgram_;
};

// Ends running viewers started from the viewer install folder; same-named programs
// elsewhere keep running.
std::expected<void, std::string> stopViewerProcesses();

}  // namespace tarnwick::updater
