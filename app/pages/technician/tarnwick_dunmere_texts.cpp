/*
 * Formats sizes, times and ages from status records. The size and time functions take raw JSON and
 * answer with a fixed placeholder when the value is unusable, whereas the age function expects
 * plain numbers from its caller.
 */
#include "app/pages/technician/tarnwick_dunmere_texts.h"

#include <cmath>
#include <cstdio>

#include <QDateTime>

#include "app/pages/technician/tarnwick_dunmere_discovery.h"

namespace tarnwick::app {
namespace {

constexpr double kMiB = 1'048'576.0;
constexpr double kLatestMs = 8.64e15;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string dunmereSize(const base::Json& x) {
  if (!x.is_number()) return "—";
  const double bytes = x.get<double>();
  if (!std::isfinite(bytes)) return "—";
  // A "GB" here is 1000 of the 1,048,576-byte units: 1500 of them read "1.50 GB", while exactly
  // 1000 still read "1000.0 MB".
  if (bytes / kMiB > 1000) return fixed(bytes / (kMiB * 1000), 2) + " GB";
  return fixed(bytes / kMiB, 1) + " MB";
}

std::string dunmereStamp(const base::Json& t) {
  if (!t.is_number()) return "Not reported";
  const double ms = t.get<double>();
  // The range check keeps the cast defined and the date valid, which the month index below relies
  // on.
  if (!std::isfinite(ms) || ms <= 0 || ms > kLatestMs) return "Not reported";
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
  const int hour = at.time().hour();
  // Hour 0 and hour 12 both show as 12; 13 shows as 1.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02d", at.time().minute());
  return std::string(months[at.date().month() - 1]) + " " + std::to_string(at.date().day()) + ", " + std::to_string(h12) + ":" +
         minutes + (hour < 12 ? " AM" : " PM");
}

std::string dunmereLastCheckText(const base::Json& s) {
  if (dunmere_json::isTrue(s, "awaitingFirstCheck")) return "Not checked yet";
  const base::Json* received = dunmere_json::member(s, "lastCheckReceivedAt");
  if (!received) received = dunmere_json::member(s, "lastCheckCompletedAt");
  const base::Json* at = dunmere_json::member(s, "lastCheckAt");
  const bool atPositive = at && at->is_number() && at->get<double>() > 0;
  // A receipt or completion time shows that a check took place, but `lastCheckAt` is the time
  // displayed when it is positive.
  if (received && received->is_number() && received->get<double>() > 0) return dunmereStamp(atPositive ? *at : *received);
  if (!at || !at->is_number()) return "Not checked yet";
  const base::Json* next = dunmere_json::member(s, "nextCheckAt");
  // Without such proof, a `lastCheckAt` equal to `nextCheckAt` is not taken as a finished check.
  if (atPositive && !(next && *next == *at)) return dunmereStamp(*at);
  return "Not checked yet";
}

std::string dunmereBackupAge(double lastBackupAt, double nowMs) {
  // Counts whole 24-hour spans, not calendar days: 47 hours gives "1 day old". A backup time ahead
  // of `nowMs` goes negative and reads "today".
  const double days = std::floor((nowMs - lastBackupAt) / 86'400'000.0);
  if (days < 1) return "today";
  const long long n = static_cast<long long>(days);
  return std::to_string(n) + (n == 1 ? " day" : " days") + " old";
}

}  // namespace tarnwick::app
