#pragma once
// Child processes with arguments, captured output, no window and a deadline.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick::platform::process {

struct ProcessError {
  int code = 0;  // errno, ETIMEDOUT past the deadline, ECANCELED when stopped
  std::string message;
};

struct ProcessOptions {
  std::chrono::milliseconds timeout{30000};
  std::string standardInput;
  std::size_t maxOutputBytes = 1 << 20;  // each of standard output and error
  std::map<std::string, std::string> extraEnvironment;
  std::stop_token stop;
  // When set, the file held by this descriptor is run (never re-opened by path); the
  // program path is then only the name the child is given.
  int programFd = -1;
};

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when the process was killed by one
  std::string standardOutput;
  std::string standardError;
  // A stream went past maxOutputBytes; what was kept of it is its beginning.
  bool outputCut = false;
};

// Runs `program` (a host path) with `arguments` and waits for it; the child is killed
// when the deadline passes or `stop` fires. Standard input is `standardInput` then end.
std::expected<ProcessResult, ProcessError> runProcess(const std::string& program, const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Fails naming the reason when this process may not run `program` ("start <program>: ..."),
// for callers of startDetached, which cannot see a failed start.
std::expected<void, ProcessError> checkRunnable(const std::string& program);

// Starts `program` without waiting for it; its output goes to /dev/null.
std::expected<int, ProcessError> startDetached(const std::string& program, const std::vector<std::string>& arguments);
// Same, running the file held by `programFd`; `program` is only the name it is given.
std::expected<int, ProcessError> startDetachedFile(int programFd, const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` as a child of this process and gives its id; the caller ends it.
int startDetachedForTesting(const std::string& program, const std::vector<std::string>& arguments);

// The host path of this process's own executable.
std::string ownExecutable();

// The peak resident memory of this process so far, in KiB.
long peakMemoryKiB();

}  // namespace tarnwick::platform::process
