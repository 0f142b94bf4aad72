#pragma once
// Time limits of a streamed download beyond the whole-transfer one: how long its reply
// may take to begin and how long its body may pause.
#include <chrono>
#include <expected>

#include "base/http/http_client.h"

namespace tarnwick::base::http {

struct StreamLimits {
  // The final response's head must arrive within this time (0: no limit).
  std::chrono::milliseconds headTimeout{0};
  // Once it has, no gap between two pieces of its body may last longer (0: no limit).
  std::chrono::milliseconds idleTimeout{0};
};

// perform() with the limits; either one that runs out fails with ErrorKind::Timeout.
std::expected<Response, Error> performWithLimits(const Request& request, const StreamLimits& limits);

}  // namespace tarnwick::base::http
