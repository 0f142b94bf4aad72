/*
 * Converts between the system clock, a seconds-and-nanoseconds value with a zone offset, and RFC
 * 3339 text. Seconds are kept in UTC: formatting adds the offset to get local time, and parsing
 * subtracts it again. Times before 1970 are rounded down to a whole second or day, so the
 * remainder is not negative.
 */
#include "host/dunmere/time_value.h"

#include <cstdio>

namespace tarnwick::dunmere {

TimeValue TimeValue::fromSystem(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division truncates towards zero, so -1 ns gives 0 and -1; the adjustment turns that into
  // second -1 with 999,999,999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return {secs, static_cast<std::int32_t>(rem), 0};
}

std::chrono::system_clock::time_point TimeValue::toSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                      std::chrono::nanoseconds(nanos)));
}

std::string formatRfc3339(const TimeValue& t) {
  using namespace std::chrono;
  const std::int64_t local = t.seconds + t.offsetSeconds;
  std::int64_t days = local / 86400;
  std::int64_t secOfDay = local % 86400;
  // A local time of -1 becomes day -1 and second 86399, which is 1969-12-31T23:59:59.
  if (secOfDay < 0) {
    secOfDay += 86400;
    days -= 1;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60), static_cast<int>(secOfDay % 60));
  std::string out = buf;
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    // Nine digits first, then zeros off the end: 120000000 becomes .12. Nanos is not zero here, so
    // a digit stops the loop.
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TimeValue> parseRfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // The length test must come before the separators are indexed; 20 is the shortest form, a whole
  // second followed by Z.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t n = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
      if (n >= 9) return std::nullopt;
      nanos = nanos * 10 + (s[i] - '0');
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: after .12 the value 12 is multiplied by ten seven times, giving
    // 120000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    int oh, om;
    // Exactly six characters must remain, which also keeps the indexing that follows in range.
    if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' || !digits(s, i + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != s.size()) return std::nullopt;
  // Subtracting a negative offset adds: 17:13:20-05:00 is stored as 22:13:20 UTC.
  const std::int64_t local = sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} + h * 3600 + mi * 60 + sec;
  return TimeValue{local - offset, nanos, offset};
}

}  // namespace tarnwick::dunmere
