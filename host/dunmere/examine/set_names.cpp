/*
 * Recognises dated set names by their shape and turns them into a time. The pattern tests only
 * that digits stand where digits belong, so the conversion tests the ranges itself, and it needs
 * the match first because it reads the groups at fixed offsets.
 */
#include "host/dunmere/examine/set_names.h"

#include <re2/re2.h>

#include <ctime>
#include <string>

namespace tarnwick::dunmere {

namespace {

const RE2& dataNamePattern() {
  static const RE2 re("^D_[0-9]{4}_[0-9]{2}_[0-9]{2}-[0-9]{2}_[0-9]{2}_[0-9]{2}$");
  return re;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
  return v;
}

}  // namespace

bool dataName(std::string_view name) { return RE2::FullMatch(name, dataNamePattern()); }

bool isDatedBackupDirectory(std::string_view name) {
  const std::string up = upper(name);
  if (dataName(up)) return true;
  return up.starts_with("A_") && dataName("D_" + up.substr(2));
}

std::optional<std::int64_t> datedSetTimeMillis(std::string_view name) {
  if (!dataName(name)) return std::nullopt;
  std::tm tm{};
  // In D_2024_01_02-03_04_05 the year starts at offset 2, the month at 7 and the hour at 13.
  tm.tm_year = number(name, 2, 4) - 1900;
  tm.tm_mon = number(name, 7, 2) - 1;
  tm.tm_mday = number(name, 10, 2);
  tm.tm_hour = number(name, 13, 2);
  tm.tm_min = number(name, 16, 2);
  tm.tm_sec = number(name, 19, 2);
  // A negative value lets the C library decide whether daylight saving applies.
  tm.tm_isdst = -1;
  // mktime rewrites its argument, so the groups as named are kept for the comparison.
  const std::tm asked = tm;
  if (asked.tm_mon > 11 || asked.tm_mday < 1 || asked.tm_hour > 23 || asked.tm_min > 59 || asked.tm_sec > 59)
    return std::nullopt;
  const std::time_t t = std::mktime(&tm);
  // mktime normalises out-of-range days (30 February becomes 2 March): such a name has no time.
  if (tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday || tm.tm_year != asked.tm_year) return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000;
}

}  // namespace tarnwick::dunmere
