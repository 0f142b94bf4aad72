#pragma once
// The native Host program beside the agent, and its service TarnwickHost.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock/clock.h"
#include "host/agent_error.h"
#include "platform/process/child_process.h"

namespace tarnwick::host {

// Runs the native program with one flag; gives its exit code and output.
Result<platform::process::ProcessResult> runNativeHost(const std::string& flag, std::chrono::milliseconds timeout, std::stop_token stop = {});

// The connection ID from `--get-id`: exit 0 and 6 to 16 digits once trimmed, else nullopt.
std::optional<std::string> nativeHostId(std::chrono::milliseconds timeout, std::stop_token stop = {});

// `--fathomline-ready` within 3 s answered exactly "ready".
bool nativeHostReady(std::stop_token stop = {});

// `--fathomline-profile` answered exactly "fathomline-host-v1".
bool nativeHostProfileMatches(std::chrono::milliseconds timeout);

// True for 6 to 16 decimal digits.
bool isCorvexaId(std::string_view text);

// Asks the service manager to stop TarnwickHost.
Result<> stopHost();
// stopHost, then up to 15 starts one second apart.
Result<> restartHost(base::Clock& clock, std::stop_token stop = {});

}  // namespace tarnwick::host
