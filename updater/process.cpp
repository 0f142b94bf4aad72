#include "updater/process.h"

#include "platform/process/child_process.h"
#include "platform/process/process_list.h"

namespace tarnwick::updater {
namespace {

// Installers are awaited without a limit of our own; this only bounds a hung one.
constexpr std::chrono::hours kInstallerLimit{24};
// How often a foreign process is looked at while waiting for it to end.
constexpr std::chrono::milliseconds kExitPollInterval{250};

}  // namespace

std::expected<int, std::string> SystemProcesses::runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd) {
  platform::process::ProcessOptions options;
  options.programFd = programFd;
  options.timeout = kInstallerLimit;
  options.maxOutputBytes = 64 * 1024;
  auto result = platform::process::runProcess(program.string(), args, options);
  if (!result) return std::unexpected(result.error().message);
  return result->exitCode;
}

std::expected<pid_t, std::string> SystemProcesses::startDetached(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd) {
  // The detached start cannot see a failed exec, so a program that cannot run is refused here.
  if (programFd < 0) {
    if (auto runnable = platform::process::checkRunnable(program.string()); !runnable) return std::unexpected(runnable.error().message);
  }
  auto pid = platform::process::startDetachedFile(programFd, program.string(), args);
  if (!pid) return std::unexpected(pid.error().message);
  return static_cast<pid_t>(*pid);
}

bool SystemProcesses::waitForExit(pid_t pid, std::chrono::milliseconds timeout, base::Clock& clock) {
  const auto deadline = clock.monotonic() + timeout;
  while (!platform::process::processEnded(pid)) {
    auto left = deadline - clock.monotonic();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    clock.sleepFor(std::min<std::chrono::nanoseconds>(left, kExitPollInterval), {});
  }
  return true;
}

}  // namespace tarnwick::updater
