#pragma once
// The service's commands to the module (a heartbeat's or the long poll's folderCommand),
// how long one stays valid, and the action report through which a queued request learns
// its progress.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/json/strict_json.h"

namespace tarnwick::host {

struct dunmereFolderCommand {
  std::string kind;
  std::string siteId;
  std::uint64_t epoch = 0;
  std::int64_t revision = 0;
  std::string id;
  std::string path;
  std::int64_t createdAt = 0;
  std::int64_t expires = 0;     // ms since the epoch
  std::int64_t serverTime = 0;  // ms since the epoch; 0: not given
};

// Missing or mistyped members read as 0 or empty.
dunmereFolderCommand decodeDunmereFolderCommand(const base::Json& j);

// How long the command is still valid from `received`; 0 refuses it (expired, or valid
// for longer than `maximum`).
std::chrono::milliseconds dunmereCommandLifetime(const std::optional<dunmereFolderCommand>& command,
                                                 std::chrono::system_clock::time_point received, std::chrono::milliseconds maximum);

inline constexpr const char* kDunmereActionsPath = "/api/hosts/modules/dunmere/actions";

// Sends one action report; failures are dropped.
void reportDunmereAction(std::stop_token stop, const std::string& requestId, const std::string& phase, const std::optional<base::Json>& extra);

}  // namespace tarnwick::host
