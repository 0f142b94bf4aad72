#pragma once
// A temporary system root for one test: C:\ProgramData, C:\Program Files with the fake
// native Host program, and a runtime folder for pipes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"

namespace tarnwick::host::testing {

// A program built beside the test binary (all programs land in one folder).
std::string siblingProgram(const std::string& name);

// Runs the agent's test build with these arguments and waits for it (150 s at the most); a
// program that could not start fails the test and gives an empty result.
platform::process::ProcessResult agent(const std::vector<std::string>& args);

// The failure text of a result, or "<succeeded>", so a test never reads the error of a
// success.
template <typename R>
std::string errorText(const R& result) {
  return result ? std::string("<succeeded>") : result.error().message;
}

class TempSystem {
 public:
  TempSystem();
  ~TempSystem();
  TempSystem(const TempSystem&) = delete;
  TempSystem& operator=(const TempSystem&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of the settings folder (not created).
  std::filesystem::path settings() const { return root_ / "C" / "ProgramData" / "Tarnwick"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  void writeFile(const std::filesystem::path& path, const std::string& content) const;
  std::string readFile(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

// Waits for a condition by the wall clock, so a loaded machine only makes it slower, never fail.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace tarnwick::host::testing
