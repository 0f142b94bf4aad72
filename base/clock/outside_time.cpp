/*
 * Turns second and millisecond counts from outside into system clock points, refusing those before
 * the epoch or at or past the accepted end. Milliseconds are split and passed on to the seconds
 * conversion, so both forms share one range check.
 */
#include "base/clock/outside_time.h"

#include <string>

namespace tarnwick::base {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::unexpected<OutsideTimeError> outOfRange(OutsideTimeCode code) { return failure(code, std::string(kOutsideTimeOutOfRange)); }

}  // namespace

std::chrono::system_clock::time_point outsideTimeEnd() {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(kOutsideTimeEndSeconds)));
}

std::expected<std::chrono::system_clock::time_point, OutsideTimeError> outsideTimeFromSeconds(std::int64_t seconds, std::int64_t nanos) {
  // Whole seconds first, so that nothing is multiplied before it is known to fit.
  if (nanos < 0 || nanos >= kNanosPerSecond) return outOfRange(nanos < 0 ? OutsideTimeCode::beforeRange : OutsideTimeCode::afterRange);
  if (seconds < 0) return outOfRange(OutsideTimeCode::beforeRange);
  if (seconds >= kOutsideTimeEndSeconds) return outOfRange(OutsideTimeCode::afterRange);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

std::expected<std::chrono::system_clock::time_point, OutsideTimeError> outsideTimeFromMillis(std::int64_t ms) {
  const std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division rounds toward zero, so -1 gives 0 seconds and a rest of -1 and is refused here; -1000
  // gives -1 and 0 and is refused by the seconds check.
  if (rest < 0) return outOfRange(OutsideTimeCode::beforeRange);
  // 1765000000123 becomes 1765000000 seconds and 123,000,000 nanoseconds; the rest is at most 999,
  // so the product stays below one second.
  return outsideTimeFromSeconds(seconds, rest * 1'000'000);
}

}  // namespace tarnwick::base
