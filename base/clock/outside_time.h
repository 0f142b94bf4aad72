#pragma once
// Times that come from outside (service replies, files, peers) as points on the system
// clock. That clock counts nanoseconds in 64 bits and holds only about 1678 to 2262, so a
// time taken from outside goes through here and nowhere else: it is accepted from
// 1970-01-01 up to (not including) 2200-01-01 UTC, which also leaves room for the span
// between it and this computer's own time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "base/error/error.h"

namespace tarnwick::base {

enum class OutsideTimeCode {
  beforeRange,  // before 1970-01-01
  afterRange,   // 2200-01-01 or later
};
using OutsideTimeError = Error<OutsideTimeCode>;

inline constexpr std::string_view kOutsideTimeOutOfRange = "time value out of range";

// The first instant that is no longer accepted: 2200-01-01T00:00:00Z.
inline constexpr std::int64_t kOutsideTimeEndSeconds = 7258118400;
std::chrono::system_clock::time_point outsideTimeEnd();

// Milliseconds since the Unix epoch.
std::expected<std::chrono::system_clock::time_point, OutsideTimeError> outsideTimeFromMillis(std::int64_t ms);
// Seconds since the Unix epoch and nanoseconds within that second (0 to 999,999,999).
std::expected<std::chrono::system_clock::time_point, OutsideTimeError> outsideTimeFromSeconds(std::int64_t seconds, std::int64_t nanos = 0);

}  // namespace tarnwick::base
