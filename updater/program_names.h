#pragma once
// Local program files, named as this platform names binaries (no ".exe").
#include <string_view>

namespace tarnwick::updater {

inline constexpr std::string_view kViewerProgram = "TarnwickTechnician";
inline constexpr std::string_view kViewerServiceProgram = "TarnwickViewerUpdate";
inline constexpr std::string_view kViewerInstallFolder = "TarnwickTechnician";
inline constexpr std::string_view kRunningInstaller = "update";
inline constexpr std::string_view kServiceUpdateRunner = "service-update-runner";

}  // namespace tarnwick::updater
