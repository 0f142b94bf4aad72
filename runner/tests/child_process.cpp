/*
 * Runs a program as a child process and collects both its output streams through pipes. Starting
 * it prepares the environment and arguments, forks, and leaves the parent with non-blocking read
 * ends. The waits alternate between checking for an exit and draining the pipes, and the exit
 * status is stored once the child is reaped. Destruction kills a child that is still running.
 */
#include "runner/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace tarnwick::runner::testing {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                  const std::map<std::string, std::optional<std::string>>& environment) {
  // The parent's entries go in first so that the overrides can replace or erase them. Splitting at
  // the first equals sign keeps later ones in the value: A=b=c gives A and b=c.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : environment) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The arrays point into the strings' own buffers, so each string vector has to be complete
  // before its pointers are taken.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the started program; the copies dup2 makes do not
  // carry the flag, so its output and error stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(err, O_CLOEXEC) != 0) return nullptr;
  pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // A test that ends without its destructors (killed at its time limit) takes its children
    // with it, instead of leaving them running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, out[0], err[0]));
}

ChildProcess::~ChildProcess() {
  kill();
  ::close(outFd_);
  ::close(errFd_);
}

void ChildProcess::drain(int waitMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, waitMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    for (;;) {
      ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    }
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // A death by signal is given as 128 plus its number, so SIGKILL, 9, becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    drain(0);
    return false;
  }
  return true;
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    // The text is searched for again because running() drains the pipes when it finds the child
    // gone, which can bring in the awaited text.
    if (!running() || std::chrono::steady_clock::now() > deadline) return err_.find(text) != std::string::npos;
    drain(50);
  }
  return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    drain(50);
  }
  drain(0);
  return status_;
}

void ChildProcess::kill() {
  // This also reaps a child that has already ended, so no signal goes to a process id that has
  // been given up.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
}

TempFolder::TempFolder() {
  char pattern[] = "/tmp/runner-test-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tarnwick::runner::testing
