#pragma once
// The Host installed on this computer, if any, found by asking its agent
// ("host-status") and, when that names no peer id, the native Host program ("--get-id").
// The console marks that computer as "This computer" and no session is opened to it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <QCoroTask>

#include "base/json/strict_json.h"

namespace tarnwick::app {

inline constexpr std::chrono::seconds kLocalHostProbeLimit{5};

struct TarnwickLocalHostPaths {
  std::string agent;       // host path of fathomline-agent
  std::string nativeHost;  // host path of TarnwickHost
};

class TarnwickLocalHost {
 public:
  // The installed Host's programs: <ProgramW6432, else ProgramFiles, else C:\Program Files>\TarnwickHost\.
  static TarnwickLocalHostPaths installedPaths();
  // Runs the probes off the event loop; an empty object when nothing is known. Never fails.
  static QCoro::Task<base::Json> identity(TarnwickLocalHostPaths paths = installedPaths(),
                                          std::chrono::milliseconds limit = kLocalHostProbeLimit);
  // The probes themselves, blocking.
  static base::Json identityNow(const TarnwickLocalHostPaths& paths, std::chrono::milliseconds limit = kLocalHostProbeLimit);
  static bool matchesPeer(const base::Json& identity, const std::string& peer);
  // The refusal text when `peer` is this computer's Host; nothing otherwise.
  static QCoro::Task<std::optional<std::string>> requireOtherComputer(std::string peer,
                                                                      TarnwickLocalHostPaths paths = installedPaths());
};

inline constexpr std::string_view kOwnComputerRefusal = "This is your computer. Use a Viewer on another computer to control it.";

}  // namespace tarnwick::app
