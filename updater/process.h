#pragma once
// Child processes of the update program: installers, copies of itself, the viewer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/clock/clock.h"

namespace tarnwick::updater {

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs the program and waits for it; gives its exit code. With `programFd` the file held
  // by that descriptor runs, under the name `program`.
  virtual std::expected<int, std::string> runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd = -1) = 0;
  // Starts the program with no standard streams and does not wait for it; `programFd` as above.
  virtual std::expected<pid_t, std::string> startDetached(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd = -1) = 0;
  // Waits for a process that is not our child, on `clock`. True when it ended (or cannot
  // be opened), false when it still runs after `timeout`.
  virtual bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, base::Clock& clock) = 0;
};

class SystemProcesses final : public Processes {
 public:
  std::expected<int, std::string> runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd = -1) override;
  std::expected<pid_t, std::string> startDetached(const std::filesystem::path& program, const std::vector<std::string>& args, int programFd = -1) override;
  bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, base::Clock& clock) override;
};

}  // namespace tarnwick::updater
