#pragma once
// Asks the update feed whether a newer release of a product exists.
#include <expected>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "base/http/http_client.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace tarnwick::updater {

struct CheckResult {
  std::string document;  // empty when nothing newer exists
  Manifest manifest;
};

// Message of a refused redirect, shared by every client of the update program.
inline constexpr std::string_view kRedirectRefused = "update redirects are not permitted";

// True for an answer that asks to be followed elsewhere, which the program refuses; a 3xx
// without a place to go (300, 304, or no Location) is an ordinary answer.
bool isRefusedRedirect(long status, const base::http::Headers& headers);

// A GET of the update program: https only, the build's trust anchors, the given time-out
// for the whole exchange, no credentials and no header of its own.
base::http::Request updateRequest(const Settings& settings, std::string url, std::chrono::seconds timeout);

std::expected<CheckResult, std::string> Check(std::string_view product, const Settings& settings, const base::Clock& clock);

}  // namespace tarnwick::updater
