#pragma once
// A point in time with the zone offset it was taken in, as the backup records write
// it: RFC 3339 with up to nine fractional digits, trailing zeros dropped, "Z" in UTC.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::dunmere {

struct TimeValue {
  std::int64_t seconds = kZeroSeconds;  // since the Unix epoch, UTC
  std::int32_t nanos = 0;               // 0 to 999,999,999
  std::int32_t offsetSeconds = 0;       // zone offset east of UTC; 0 is UTC

  // The zero time: 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // Same instant (zone ignored).
  bool sameInstant(const TimeValue& o) const { return seconds == o.seconds && nanos == o.nanos; }
  // Same instant and same zone.
  bool operator==(const TimeValue&) const = default;
  bool before(const TimeValue& o) const { return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos); }

  TimeValue utc() const { return {seconds, nanos, 0}; }
  std::int64_t unixMillis() const { return seconds * 1000 + nanos / 1'000'000; }

  static TimeValue fromSystem(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point toSystem() const;
};

// RFC 3339 text of t in its own zone.
std::string formatRfc3339(const TimeValue& t);

// Reads what formatRfc3339 writes (any zone offset, up to nine fractional digits).
std::optional<TimeValue> parseRfc3339(std::string_view text);

}  // namespace tarnwick::dunmere
