#pragma once
// A device that may skip the second factor for 90 days after it was trusted.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::app {

class ShellContext;

struct TrustedDevice {
  std::vector<std::uint8_t> hwid;
  std::int64_t time = 0;  // milliseconds since the epoch when it was trusted
  std::string id, name, platform;

  // The core's devices, newest first; what could be read before an error.
  static QCoro::Task<std::vector<TrustedDevice>> get(ShellContext& ctx);
  // From the core's JSON array; stops at the first entry it cannot read.
  static std::vector<TrustedDevice> parse(ShellContext& ctx, const std::string& json);
  // Whole days left of the 90-day trust, "0" once over.
  std::string daysRemaining(std::int64_t nowMs) const;
};

// The JSON array of the devices' hwids as arrays of byte values.
std::string hwidsJson(const std::vector<std::vector<std::uint8_t>>& hwids);

}  // namespace tarnwick::app
