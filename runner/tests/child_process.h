#pragma once
// A real child process for the runner's tests, with its standard output and error
// captured. Waits are bounded by deadlines on the child's own output or exit.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::runner::testing {

class ChildProcess {
 public:
  // `environment` entries override the parent's; a value of none removes the variable.
  static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::optional<std::string>>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once standard error holds `text`; false when the child ended or time ran out.
  bool waitForError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The exit code, or none when the child is still running after `limit` (or was killed).
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool running();
  pid_t pid() const { return pid_; }
  void kill();
  const std::string& output() const { return out_; }
  const std::string& errors() const { return err_; }

 private:
  ChildProcess(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}
  // Reads what is available, waiting at most `waitMs`.
  void drain(int waitMs);

  pid_t pid_;
  int outFd_;
  int errFd_;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// A fresh folder under /tmp, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarnwick::runner::testing
