#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/fs/windows_paths.h"
#include "platform/process/process_list.h"
#include "updater/process.h"
#include "updater/program_names.h"
#include "updater/viewer_service.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::seconds kViewerCloseLimit{30};

// The kernel keeps the first 15 bytes of a program's name; reading it needs no access to
// the process, so only possible viewers are opened at all.
bool mayBeViewer(const std::filesystem::path& procDir) {
  std::ifstream in(procDir / "comm");
  std::string comm;
  std::getline(in, comm);
  std::string_view expected = kViewerProgram.substr(0, std::min<std::size_t>(kViewerProgram.size(), 15));
  return !comm.empty() && platform::fs::equalsIgnoreCase(comm, expected);
}

bool isProcessId(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::expected<void, std::string> stopViewerProcesses() {
  auto dir = viewerInstallDir();
  if (!dir) return std::unexpected(dir.error());
  auto target = (*dir / std::string(kViewerProgram)).lexically_normal().string();
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  if (ec) return std::unexpected("list processes: " + ec.message());
  SystemProcesses processes;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("list processes: " + ec.message());
    auto name = it->path().filename().string();
    if (!isProcessId(name) || !mayBeViewer(it->path())) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    auto imageText = platform::process::processImagePath(pid);
    if (!imageText) {
      // A process that ended meanwhile, or a kernel thread without an image.
      if (imageText.error().code == EACCES) return std::unexpected("open process " + name + ": " + std::strerror(EACCES));
      continue;
    }
    std::filesystem::path image(*imageText);
    if (!platform::fs::equalsIgnoreCase(image.filename().string(), kViewerProgram)) continue;
    if (!platform::fs::equalsIgnoreCase(image.lexically_normal().string(), target)) continue;
    if (auto killed = platform::process::terminateProcess(pid); !killed && killed.error().code != ESRCH)
      return std::unexpected("terminate " + name + ": " + std::strerror(killed.error().code));
    if (!processes.waitForExit(pid, kViewerCloseLimit)) return std::unexpected("Viewer did not close");
  }
  return {};
}

}  // namespace tarnwick::updater
