#pragma once
// The backup module's configuration as the engine sees it (in memory only).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/dunmere/manifest.h"

namespace tarnwick::dunmere {

struct ActivityAuthority {
  std::int64_t Revision = 0;
  std::uint64_t BaseGeneration = 0;
};

// Receives inspection progress.
using InspectionObserver = std::function<void(const InspectionRead&)>;

struct PrepareConfig {
  bool Enabled = false;
  std::string SiteID;
  std::string HostID;
  std::uint64_t Epoch = 0;
  std::vector<std::string> Recipients;
  std::chrono::nanoseconds Settle{0};
  std::optional<ActivityAuthority> Activity;
  std::chrono::system_clock::time_point NextAllowed{};
  // Stage name -> observer of that stage's inspection; never serialised.
  std::function<InspectionObserver(const std::string& stage)> Inspection;
};

}  // namespace tarnwick::dunmere
