#include "platform/session/user_process.h"
#include "platform/session/user_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace tarnwick::platform::session {

namespace {

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A launch's arguments and environment as execve takes them, owning their text; it stays
// where it was made, since the pointers point into it.
struct execLists {
  explicit execLists(const UserProcessLaunch& launch) : args{launch.program}, env(launch.environment) {
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    argv = pointers(args);
    envp = pointers(env);
  }
  execLists(const execLists&) = delete;
  execLists& operator=(const execLists&) = delete;

  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The start report: the errno the child could not exec with, or none once exec closed it.
std::optional<int> readStartReport(int fd) {
  int startErr = 0;
  const ssize_t got = read(fd, &startErr, sizeof startErr);
  close(fd);
  if (got == static_cast<ssize_t>(sizeof startErr)) return startErr;
  return std::nullopt;
}

fs::Failure forkFailed(int pipeFds[2]) {
  const int err = errno;
  close(pipeFds[0]);
  close(pipeFds[1]);
  return fs::Failure::fromErrno(err);
}

// The program starts with every signal at its default and none blocked, whatever this
// process ignores or holds back for its own signal-handling thread. Handlers first: a
// signal let through must not reach a handler of this process.
void defaultSignals() {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void childMain(const UserToken& token, const char* dir, int programFd, char* const* argv, char* const* envp, int report) {
  defaultSignals();
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  // The child runs as another user: it must not keep any handle the service holds open,
  // so every descriptor above the standard three closes at exec (the start report too).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit lim{};
    const rlim_t top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  int err = 0;
  if (syscall(SYS_setgroups, token.groups.size(), token.groups.empty() ? nullptr : token.groups.data()) != 0 ||
      syscall(SYS_setresgid, token.gid, token.gid, token.gid) != 0 ||
      syscall(SYS_setresuid, token.uid, token.uid, token.uid) != 0 || chdir(dir) != 0) {
    err = errno;
  } else {
    if (programFd >= 0) syscall(SYS_execveat, programFd, "", argv, envp, AT_EMPTY_PATH);
    else execve(argv[0], argv, envp);
    err = errno;
  }
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

fs::Result<int> runAsUser(const UserToken& token, const UserProcessLaunch& launch, const fs::Context& ctx) {
  execLists lists(launch);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fs::fail(fs::Failure::fromErrno(errno));
  const pid_t pid = fork();
  if (pid < 0) return fs::fail(forkFailed(pipeFds));
  if (pid == 0) childMain(token, launch.workingDirectory.c_str(), launch.programFd, lists.argv.data(), lists.envp.data(), pipeFds[1]);
  close(pipeFds[1]);
  if (auto startErr = readStartReport(pipeFds[0])) {
    waitpid(pid, nullptr, 0);
    return fs::fail(fs::Failure::fromErrno(*startErr));
  }
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return fs::fail(fs::Failure::fromErrno(errno));
    if (auto e = ctx.err(); !e) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return fs::fail(e.error());
    }
    ctx.clock().sleepFor(std::chrono::milliseconds(10), ctx.stopToken());
  }
}

fs::Status startAsUser(const UserToken& token, const UserProcessLaunch& launch) {
  execLists lists(launch);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return fs::fail(fs::Failure::fromErrno(errno));
  // The intermediate child ends at once, so the program is nobody's child here and
  // leaves no process behind for this one to collect.
  const pid_t middle = fork();
  if (middle < 0) return fs::fail(forkFailed(pipeFds));
  if (middle == 0) {
    setsid();
    const pid_t program = fork();
    if (program == 0) childMain(token, launch.workingDirectory.c_str(), launch.programFd, lists.argv.data(), lists.envp.data(), pipeFds[1]);
    if (program < 0) {
      int err = errno;
      (void)!write(pipeFds[1], &err, sizeof err);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  waitpid(middle, nullptr, 0);
  if (auto startErr = readStartReport(pipeFds[0])) return fs::fail(fs::Failure::fromErrno(*startErr));
  return {};
}

}  // namespace tarnwick::platform::session
