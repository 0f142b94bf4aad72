#pragma once
// Process snapshots, image paths and termination.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/process/child_process.h"

namespace tarnwick::platform::process {

struct ProcessEntry {
  pid_t pid = 0;
  std::string exeName;  // file name of the executable
};

// Every running process that can be seen, in process-id order.
std::expected<std::vector<ProcessEntry>, ProcessError> processSnapshot();

// The full path of the process's executable; ESRCH when it has ended.
std::expected<std::string, ProcessError> processImagePath(pid_t pid);

// True once the process has ended (or never existed).
bool processEnded(pid_t pid);

// Waits up to `timeout` for the process to end without reaping it (a child's exit
// status stays for its parent to collect). True when it ended or cannot be opened
// any more; false when it still runs.
bool awaitProcessExit(pid_t pid, std::chrono::milliseconds timeout);

// Waits up to `timeout` for the process to end; true when it has.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout);

// Ends the process at once.
std::expected<void, ProcessError> terminateProcess(pid_t pid);

}  // namespace tarnwick::platform::process
