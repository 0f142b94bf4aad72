/*
 * Turns sizes, names and durations into display text, going through QString where characters
 * rather than bytes matter.
 */
#include "app/shell/text_format.h"

#include <cstdio>

#include <QString>

namespace tarnwick::app {
namespace {

std::string twoDecimals(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  return buf;
}

}  // namespace

std::string readableFileSize(double size) {
  if (size < 1024) return twoDecimals(size, "B");
  // Units step by 1024, so 1536 gives "1.50 KB". Rounding comes after the unit is chosen: 1048575
  // gives "1024.00 KB".
  if (size < 1048576) return twoDecimals(size / 1024, "KB");
  if (size >= 1073741824) return twoDecimals(size / 1073741824, "GB");
  return twoDecimals(size / 1048576, "MB");
}

std::string nonBreaking(const std::string& text) {
  return QString::fromStdString(text).replace(QChar(0x20), QChar(0xA0)).toStdString();
}

std::string toCapitalized(const std::string& text) {
  if (text.empty()) return text;
  auto q = QString::fromStdString(text);
  // Upper-case the first character, which may be a surrogate pair.
  const int n = q.at(0).isHighSurrogate() && q.size() > 1 ? 2 : 1;
  return (q.left(n).toUpper() + q.mid(n)).toStdString();
}

std::string formatDurationToTime(std::chrono::seconds duration) {
  // A negative duration is shown as 00:00:00.
  const long long total = duration.count() < 0 ? 0 : duration.count();
  char buf[64];
  // Hours are not wrapped at a day. For 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 =
  // 5.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  return buf;
}

}  // namespace tarnwick::app
