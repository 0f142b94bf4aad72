/*
 * Reads process state from /proc and ends or awaits processes with signals and pidfds.
 * processSnapshot takes the numeric entries of /proc and asks processImagePath for their
 * executables. waitForProcessEnd joins the two other checks: processEnded, which also reaps a
 * child of the caller, and awaitProcessExit, which leaves the exit status uncollected. A caller
 * that needs a child's status must therefore use only awaitProcessExit.
 */
#include "platform/process/process_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files/unique_fd.h"
#include "platform/process/sys_error.h"

namespace tarnwick::platform::process {
namespace {

// The state letter follows the name in parentheses, and the name may itself hold a ')', so the
// last one is sought: in "42 (a) b) S 1" that finds 'S'. An unreadable or empty stat counts as
// ended.
bool isZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

std::expected<std::vector<ProcessEntry>, ProcessError> processSnapshot() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    auto image = processImagePath(pid);
    if (!image) continue;  // ended meanwhile, or a kernel thread
    out.push_back(ProcessEntry{pid, std::filesystem::path(*image).filename().string()});
  }
  if (ec) return std::unexpected(ProcessError{ec.value(), "process snapshot: " + ec.message()});
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::expected<std::string, ProcessError> processImagePath(pid_t pid) {
  char buf[32768];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating NUL; the string is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n < 0) return std::unexpected(sysError(errno == ENOENT ? ESRCH : errno, "image path of process " + std::to_string(pid)));
  std::string path(buf, static_cast<std::size_t>(n));
  // An executable replaced or removed while running keeps its old name with this mark.
  if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
  return path;
}

bool processEnded(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, WNOHANG);
  // Signal 0 only probes: EPERM still means that the process exists. The waitpid before it matters
  // for a child, which would otherwise stay a zombie after its end.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  return isZombie(pid);
}

bool awaitProcessExit(pid_t pid, std::chrono::milliseconds timeout) {
  base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) return true;
  pollfd p{fd.get(), POLLIN, 0};
  int r;
  do {
    // A pidfd becomes readable when its process terminates.
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout) {
  if (processEnded(pid)) return true;
  (void)awaitProcessExit(pid, timeout);
  return processEnded(pid);
}

std::expected<void, ProcessError> terminateProcess(pid_t pid) {
  if (::kill(pid, SIGKILL) != 0) return std::unexpected(sysError(errno, "terminate process " + std::to_string(pid)));
  return {};
}

}  // namespace tarnwick::platform::process
