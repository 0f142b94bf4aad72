#include "platform/process/child_process.h"

#include "base/files/unique_fd.h"
#include "platform/process/sys_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform::process {
namespace {

struct Pipe {
  base::UniqueFd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    auto eq = v.find('=');
    if (eq != std::string_view::npos && extra.contains(std::string(v.substr(0, eq)))) continue;
    out.emplace_back(v);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Runs the held file when there is one. A script's interpreter opens the file again
// through /dev/fd, so the descriptor it gets must survive the exec: a plain copy does.
void execute(int programFd, std::vector<char*>& argv, std::vector<char*>& envp) {
  if (programFd >= 0) {
    int inherited = ::dup(programFd);
    if (inherited >= 0) ::fexecve(inherited, argv.data(), envp.data());
    return;
  }
  ::execve(argv[0], argv.data(), envp.data());
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes to a child's input. A child that ended without reading it (one that could not start,
// or exits at once) leaves a broken pipe, whose signal would end this whole process: it is held
// for this thread during the write and dropped, and the write fails with EPIPE instead (or
// reports the bytes it wrote first).
ssize_t writeWithoutBrokenPipeSignal(int fd, std::string_view data) {
  sigset_t brokenPipe, previous;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  ssize_t n = ::write(fd, data.data(), data.size());
  const int writeError = errno;
  // A write cut short by the reader's end still raises the signal after its bytes went out,
  // so it is looked for whatever the write returned. One that this thread held before is
  // left pending.
  sigset_t pending;
  if (!sigismember(&previous, SIGPIPE) && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec now{0, 0};
    while (::sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeError;
  return n;
}

}  // namespace

std::expected<ProcessResult, ProcessError> runProcess(const std::string& program, const std::vector<std::string>& arguments, const ProcessOptions& options) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argStore);
  auto envStore = environmentWith(options.extraEnvironment);
  auto envp = pointers(envStore);
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(sysError(errno, "create pipes"));

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(sysError(errno, "start " + program));
  if (pid == 0) {
    // A group of its own, so that a kill reaches what the child started too.
    ::setpgid(0, 0);
    ::dup2(in.read.get(), 0);
    ::dup2(out.write.get(), 1);
    ::dup2(err.write.get(), 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    execute(options.programFd, argv, envp);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  base::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProcessResult result;
  std::string_view input = options.standardInput;
  if (input.empty()) in.write.reset();
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  int killReason = 0;
  auto kill = [&](int reason) {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    killed = true;
    killReason = reason;
  };
  bool cut[2] = {false, false};
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    if (options.stop.stop_requested()) kill(ECANCELED);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) kill(ETIMEDOUT);
    // A killed run's output is not wanted, and a process that inherited the pipes could
    // hold them open for as long as it likes.
    if (killed) break;
    pollfd fds[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
    // Stop requests are checked at least every 50 ms.
    int r = ::poll(fds, 3, killed ? 50 : static_cast<int>(std::min<long long>(left, 50)));
    if (r < 0 && errno != EINTR) break;
    if (fds[2].revents != 0 && in.write.get() >= 0) {
      ssize_t n = writeWithoutBrokenPipeSignal(in.write.get(), input);
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 || input.empty()) in.write.reset();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      auto& target = i == 0 ? result.standardOutput : result.standardError;
      if (n <= 0) {
        (i == 0 ? out.read : err.read).reset();
      } else if (!cut[i] && target.size() + static_cast<std::size_t>(n) <= options.maxOutputBytes) {
        target.append(buf, static_cast<std::size_t>(n));
      } else {
        // Later bytes are not kept either, so what was kept stays the stream's beginning.
        cut[i] = true;
        result.outputCut = true;
      }
    }
  }
  in.write.reset();
  // Output closed: the process has ended or is about to; wait, still bounded.
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return std::unexpected(sysError(errno, "wait for " + program));
    if (options.stop.stop_requested()) kill(ECANCELED);
    if (std::chrono::steady_clock::now() >= deadline) kill(ETIMEDOUT);
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, pidfd.get() >= 0 ? 1 : 0, 50);
  }
  if (killed) return std::unexpected(ProcessError{killReason, killReason == ETIMEDOUT ? program + " did not finish in time" : program + " was cancelled"});
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::expected<void, ProcessError> checkRunnable(const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(sysError(errno, "start " + program));
  return {};
}

std::expected<int, ProcessError> startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  return startDetachedFile(-1, program, arguments);
}

std::expected<int, ProcessError> startDetachedFile(int programFd, const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argStore);
  auto envStore = environmentWith({});
  auto envp = pointers(envStore);
  int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    if (nullFd >= 0) ::close(nullFd);
    return std::unexpected(sysError(e, "start " + program));
  }
  if (pid == 0) {
    // A second fork so the program is not left as our zombie.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    if (nullFd >= 0) {
      ::dup2(nullFd, 0);
      ::dup2(nullFd, 1);
      ::dup2(nullFd, 2);
    }
    execute(programFd, argv, envp);
    ::_exit(127);
  }
  if (nullFd >= 0) ::close(nullFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

int startDetachedForTesting(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argStore);
  auto envStore = environmentWith({});
  auto envp = pointers(envStore);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

std::string ownExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

long peakMemoryKiB() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return u.ru_maxrss;
}

}  // namespace tarnwick::platform::process
