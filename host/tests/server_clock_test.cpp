/*
 * Checks how the clock compares server time with local time, when it logs the result, and how it
 * later turns local readings into server time. Time is passed in by the caller as a wall reading
 * with an optional monotonic one, so no test waits or depends on the machine's clock. An
 * observation has to come first for the mapping to have an effect. The HTTP date parser and the
 * RFC 3339 formatter are tested beside it.
 */
#include "host/server_clock.h"

#include <gtest/gtest.h>

namespace tarnwick::host {
namespace {

// A fixed instant on a whole second, so its formatted form has no fraction.
const std::chrono::system_clock::time_point kLocal = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);

// The logger keeps a pointer to this object, so a Lines must outlive the clock that uses it and
// must not be moved; the tests declare it first.
struct Lines {
  std::vector<std::string> lines;
  ServerClock::Logger logger() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(ServerClock, SkewOf120SecondsIsCorrectAndOneNanosecondMoreIsNot) {
  struct Case {
    std::chrono::nanoseconds offset;
    bool incorrect;
  } cases[] = {{std::chrono::seconds(120), false}, {-std::chrono::seconds(120), false}, {std::chrono::seconds(120) + std::chrono::nanoseconds(1), true}, {-std::chrono::seconds(120) - std::chrono::nanoseconds(1), true}};
  for (const auto& c : cases) {
    Lines log;
    ServerClock clock(log.logger());
    // The cast matters where the system clock ticks more coarsely than a nanosecond: the extra
    // nanosecond would be cut off and the offset would be exactly 120 seconds again.
    clock.observeAuthenticatedServerTime(kLocal + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.offset), LocalTime{kLocal, std::nullopt});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(c.incorrect ? "\"clockIncorrect\":true" : "\"clockIncorrect\":false"), std::string::npos) << log.lines[0];
  }
}

TEST(ServerClock, LogsOncePerHourUnlessTheVerdictChanges) {
  Lines log;
  ServerClock clock(log.logger());
  for (int i = 0; i < 3; ++i) clock.observeAuthenticatedServerTime(kLocal + std::chrono::minutes(i), LocalTime{kLocal + std::chrono::minutes(i), std::nullopt});
  EXPECT_EQ(log.lines.size(), 1u);
  // Server time is 10 minutes on and local time 3, an offset of 7 minutes. The verdict turns to
  // incorrect, so a line is due although the hour is not over.
  clock.observeAuthenticatedServerTime(kLocal + std::chrono::minutes(10), LocalTime{kLocal + std::chrono::minutes(3), std::nullopt});
  EXPECT_EQ(log.lines.size(), 2u);
  clock.observeAuthenticatedServerTime(kLocal + std::chrono::hours(2), LocalTime{kLocal + std::chrono::hours(2), std::nullopt});
  EXPECT_EQ(log.lines.size(), 3u);
  auto at = formatRfc3339(kLocal);
  EXPECT_EQ(log.lines[0], "support-server clock observation: {\"clockIncorrect\":false,\"localTime\":\"" + at +
                              "\",\"offsetSeconds\":0,\"serverTime\":\"" + at + "\"}");
}

TEST(ServerClock, MapsLocalTimeOntoTheLastObservation) {
  ServerClock clock([](const std::string&) {});
  auto mono = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Before the first observation the local wall time is returned unchanged.
  EXPECT_EQ(clock.supportServerTime(LocalTime{kLocal, mono}), kLocal);
  clock.observeAuthenticatedServerTime(kLocal + std::chrono::minutes(5), LocalTime{kLocal, mono});
  // The monotonic reading wins over a wall clock that jumped.
  EXPECT_EQ(clock.supportServerTime(LocalTime{kLocal + std::chrono::hours(9), mono + std::chrono::seconds(30)}), kLocal + std::chrono::minutes(5) + std::chrono::seconds(30));
  // Without a monotonic reading the wall clock measures the time since the observation: 5 minutes
  // of offset plus 7 seconds.
  EXPECT_EQ(clock.supportServerTime(LocalTime{kLocal + std::chrono::seconds(7), std::nullopt}), kLocal + std::chrono::minutes(5) + std::chrono::seconds(7));
}

TEST(ServerClock, ReadsTheThreeHttpDateForms) {
  auto expected = std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} + std::chrono::hours(8) + std::chrono::minutes(49) + std::chrono::seconds(37);
  // The same instant in the RFC 1123, RFC 850 and asctime forms; the second has a two-digit year
  // and the third pads the day with a blank.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    auto t = parseHttpDate(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, expected) << text;
  }
  EXPECT_FALSE(parseHttpDate(""));
  EXPECT_FALSE(parseHttpDate("yesterday"));
  // Years the system clock cannot hold are no server time (they wrapped to 2189 and 1816).
  for (const char* far : {"Sat, 01 Jan 0026 00:00:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT", "Wed, 01 Jan 2200 00:00:00 GMT"})
    EXPECT_FALSE(parseHttpDate(far)) << far;
  // The variant that returns plain seconds has no such limit and still reads the year 9999.
  EXPECT_EQ(parseHttpDateSeconds("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799);
  // The last second of 2199 is accepted, one second before the refused start of 2200.
  EXPECT_EQ(*parseHttpDate("Tue, 31 Dec 2199 23:59:59 GMT"), std::chrono::sys_days{std::chrono::year{2199} / 12 / 31} + std::chrono::hours(24) - std::chrono::seconds(1));
  // Trailing zeros of the fraction are dropped: 120 milliseconds become .12.
  EXPECT_EQ(formatRfc3339(expected + std::chrono::milliseconds(120)), "1994-11-06T08:49:37.12Z");
}

}  // namespace
}  // namespace tarnwick::host
