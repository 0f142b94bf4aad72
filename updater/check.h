#pragma once
// Asks the update feed whether a newer release of a product exists.
#include <expected>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace tarnwick::updater {

struct CheckResult {
  std::string document;  // empty when nothing newer exists
  Manifest manifest;
};

// Message of a refused redirect, shared by every client of the update program.
inline constexpr std::string_view kRedirectRefused = "update redirects are not permitted";

std::expected<CheckResult, std::string> Check(std::string_view product, const Settings& settings, const base::Clock& clock);

}  // namespace tarnwick::updater
