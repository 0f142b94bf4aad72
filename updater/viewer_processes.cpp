/*
 * Closes the running viewers that belong to this install and succeeds only when each one has
 * ended. It works from a single process snapshot, so a viewer started later is not seen. The first
 * failure ends the pass and leaves the remaining processes alone.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/windows_paths.h"
#include "platform/process/process_list.h"
#include "updater/process.h"
#include "updater/program_names.h"
#include "updater/viewer_service.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::seconds kViewerCloseLimit{30};

}  // namespace

std::expected<void, std::string> stopViewerProcesses() {
  auto dir = viewerInstallDir();
  if (!dir) return std::unexpected(dir.error());
  auto target = (*dir / std::string(kViewerProgram)).lexically_normal().string();
  // Processes are told apart by the program file they run, never by a name they may set
  // for themselves.
  auto snapshot = platform::process::processSnapshot();
  if (!snapshot) return std::unexpected(snapshot.error().message);
  for (const auto& process : *snapshot) {
    // Cheap first filter by name; the image path below decides.
    if (!platform::fs::equalsIgnoreCase(process.exeName, kViewerProgram)) continue;
    auto image = platform::process::processImagePath(process.pid);
    if (!image) {
      if (image.error().code == ESRCH) continue;  // ended meanwhile
      return std::unexpected(image.error().message);
    }
    // A viewer run from another folder has the same name but a different path, and is left
    // running.
    if (!platform::fs::equalsIgnoreCase(std::filesystem::path(*image).lexically_normal().string(), target)) continue;
    // ESRCH means it ended between the lookup and the kill, which is the wanted result.
    if (auto killed = platform::process::terminateProcess(process.pid); !killed && killed.error().code != ESRCH)
      return std::unexpected("terminate " + std::to_string(process.pid) + ": " + std::strerror(killed.error().code));
    if (!platform::process::waitForProcessEnd(process.pid, kViewerCloseLimit)) return std::unexpected("Viewer did not close");
  }
  return {};
}

}  // namespace tarnwick::updater
