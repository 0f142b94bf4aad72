#include "host/dunmere/time_value.h"

#include <cstdio>

namespace tarnwick::dunmere {

TimeValue TimeValue::fromSystem(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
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

}  // namespace tarnwick::dunmere
