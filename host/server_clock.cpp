/*
 * Estimates the web service's time from the times it sends, and reads and writes the date formats
 * this needs. An observation stores a server time together with the local time at which it was
 * received; supportServerTime() later adds the local time elapsed since then. Observations,
 * queries and logger changes share one mutex. Until there is an observation, the local wall time
 * is returned unchanged.
 */
#include "host/server_clock.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/clock/outside_time.h"
#include "base/json/strict_json.h"

namespace tarnwick::host {
namespace {

// The skew is tolerated in both directions, and exactly 120 s still counts as correct.
constexpr auto kMaxSkew = std::chrono::seconds(120);
constexpr auto kLogEvery = std::chrono::seconds(3600);

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kEarliestDateSeconds = -62167219200;
constexpr std::int64_t kLatestDateSeconds = 253402300799;

std::optional<std::int64_t> parseWith(std::string_view text, const char* format) {
  std::tm tm{};
  std::string s(text);
  const char* end = ::strptime(s.c_str(), format, &tm);
  // The format must consume the whole text; a valid date with anything after it is refused.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, whatever the computer's time zone.
  time_t t = ::timegm(&tm);
  // -1 is also 23:59:59 on the last day of 1969, which no server sends.
  if (t == static_cast<time_t>(-1) || t < kEarliestDateSeconds || t > kLatestDateSeconds) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

LocalTime localNow() { return LocalTime{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

std::string formatRfc3339(std::chrono::system_clock::time_point t) {
  // Rounding down keeps the fraction non-negative before 1970: half a second before the epoch
  // becomes second -1 plus 500000000 ns, printed as 23:59:59.5.
  auto secs = floor<std::chrono::seconds>(t);
  auto frac = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    // Nine digits keep the leading zeros: 250000000 ns gives ".250000000", trimmed to ".25". The
    // trimming stops at a non-zero digit, which the test above guarantees.
    std::snprintf(f, sizeof(f), ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  return out + "Z";
}

std::optional<std::int64_t> parseHttpDateSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    if (auto t = parseWith(text, format)) return t;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  auto t = parseHttpDateSeconds(text);
  if (!t) return std::nullopt;
  auto at = base::outsideTimeFromSeconds(*t);
  if (!at) return std::nullopt;
  return *at;
}

ServerClock::ServerClock(Logger logger) : logger_(std::move(logger)) {}

void ServerClock::setLogger(Logger logger) {
  std::lock_guard lock(mu_);
  logger_ = std::move(logger);
}

void ServerClock::observeServerClock(std::string_view dateHeader, const LocalTime& received) {
  if (auto t = parseHttpDate(dateHeader)) observeAuthenticatedServerTime(*t, received);
}

void ServerClock::observeAuthenticatedServerTime(std::chrono::system_clock::time_point serverTime, const LocalTime& received) {
  // A default time point stands for an unset time, so such an observation is dropped and the
  // earlier one stays.
  if (serverTime == std::chrono::system_clock::time_point{} || received.wall == std::chrono::system_clock::time_point{}) return;
  auto offset = serverTime - received.wall;
  bool incorrect = offset > kMaxSkew || offset < -kMaxSkew;
  std::lock_guard lock(mu_);
  lastServer_ = serverTime;
  lastReceived_ = received;
  bool first = lastLogged_ == std::chrono::system_clock::time_point{};
  auto sinceLog = received.wall - lastLogged_;
  // A line is due for the first observation, an hour after the last line, or at once when the
  // verdict changes. The new times are already stored by now, so skipping the line loses nothing.
  if (!first && sinceLog < kLogEvery && incorrect == lastIncorrect_) return;
  base::Json line = base::Json::object();
  line["clockIncorrect"] = incorrect;
  line["localTime"] = formatRfc3339(received.wall);
  line["offsetSeconds"] = duration_cast<std::chrono::seconds>(offset).count();
  line["serverTime"] = formatRfc3339(serverTime);
  // The logger runs with mu_ held, so it must not call back into this clock.
  if (logger_) logger_("support-server clock observation: " + base::dumpCompact(line));
  lastLogged_ = received.wall;
  lastIncorrect_ = incorrect;
}

std::chrono::system_clock::time_point ServerClock::supportServerTime(const LocalTime& local) const {
  std::lock_guard lock(mu_);
  if (lastServer_ == std::chrono::system_clock::time_point{} || lastReceived_.wall == std::chrono::system_clock::time_point{}) return local.wall;
  // Monotonic readings are preferred because they ignore changes to the wall clock. If the server
  // said 12:00:00 and 90 s have passed, the result is 12:01:30 even if the user has since reset
  // the clock.
  if (local.monotonic && lastReceived_.monotonic) {
    return lastServer_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(*local.monotonic - *lastReceived_.monotonic);
  }
  return lastServer_ + (local.wall - lastReceived_.wall);
}

ServerClock& serverClock() {
  static ServerClock clock;
  return clock;
}

}  // namespace tarnwick::host
