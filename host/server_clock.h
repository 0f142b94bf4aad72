#pragma once
// The web service's time as learnt from its replies, so that schedules and reports can be
// stated in server time when this computer's clock is wrong.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::host {

// A local time with the monotonic reading taken with it, when there is one.
struct LocalTime {
  std::chrono::system_clock::time_point wall{};
  std::optional<std::chrono::steady_clock::time_point> monotonic;
};

LocalTime localNow();

// RFC 3339 in UTC with as many fractional digits as needed.
std::string formatRfc3339(std::chrono::system_clock::time_point t);
// Parses the three HTTP date forms (IMF-fixdate, RFC 850, asctime) into Unix seconds;
// years 0 to 9999.
std::optional<std::int64_t> parseHttpDateSeconds(std::string_view text);
// The same as a time on the system clock: none outside what base::outsideTimeFromSeconds takes.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

class ServerClock {
 public:
  using Logger = std::function<void(const std::string&)>;
  // Without a logger the observations are kept but not logged.
  explicit ServerClock(Logger logger = {});
  // Where the observation lines go from now on; the service sets its log.
  void setLogger(Logger logger);

  void observeServerClock(std::string_view dateHeader, const LocalTime& received);
  void observeAuthenticatedServerTime(std::chrono::system_clock::time_point serverTime, const LocalTime& received);
  std::chrono::system_clock::time_point supportServerTime(const LocalTime& local) const;

 private:
  mutable std::mutex mu_;
  Logger logger_;
  std::chrono::system_clock::time_point lastServer_{};
  LocalTime lastReceived_{};
  std::chrono::system_clock::time_point lastLogged_{};
  bool lastIncorrect_ = false;
};

// The program-wide clock that `post` feeds. It logs only once the service has given it its
// log: a verb's standard error carries its failure and nothing else.
ServerClock& serverClock();

}  // namespace tarnwick::host
