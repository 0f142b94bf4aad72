#include "updater/process.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process/child_process.h"

namespace tarnwick::updater {
namespace {

// Installers are awaited without a limit of our own; this only bounds a hung one.
constexpr std::chrono::hours kInstallerLimit{24};

}  // namespace

std::expected<int, std::string> SystemProcesses::runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args) {
  platform::process::ProcessOptions options;
  options.timeout = kInstallerLimit;
  options.maxOutputBytes = 64 * 1024;
  auto result = platform::process::runProcess(program.string(), args, options);
  if (!result) return std::unexpected(result.error().message);
  return result->exitCode;
}

std::expected<pid_t, std::string> SystemProcesses::startDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The detached start cannot see a failed exec, so a program that cannot run is refused here.
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected("start " + program.string() + ": " + std::strerror(errno));
  auto pid = platform::process::startDetached(program.string(), args);
  if (!pid) return std::unexpected(pid.error().message);
  return static_cast<pid_t>(*pid);
}

bool SystemProcesses::waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // a process that cannot be opened counts as ended
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  return rc > 0;
}

}  // namespace tarnwick::updater
