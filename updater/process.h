#pragma once
// Child processes of the update program: installers, copies of itself, the viewer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnwick::updater {

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs the program and waits for it; gives its exit code.
  virtual std::expected<int, std::string> runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
  // Starts the program with no standard streams and does not wait for it.
  virtual std::expected<pid_t, std::string> startDetached(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
  // Waits for a process that is not our child. True when it ended (or cannot be opened),
  // false when it still runs after `timeout`.
  virtual bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) = 0;
};

class SystemProcesses final : public Processes {
 public:
  std::expected<int, std::string> runAndWait(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  std::expected<pid_t, std::string> startDetached(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) override;
};

}  // namespace tarnwick::updater
