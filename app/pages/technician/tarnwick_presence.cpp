/*
 * Decides whether a device record counts as online, offline or still being checked. received()
 * pairs the service's time with the local clock at each reply, and status() judges records against
 * the service time derived from that pair, so a wrong local date does not matter while replies
 * carry a time.
 */
#include "app/pages/technician/tarnwick_presence.h"

#include <cmath>
#include <optional>

#include "base/json/json_numbers.h"

namespace tarnwick::app {
namespace {

// A missing member or one of another type, such as 1 or "true", is not true; isFalse() is just as
// strict, so a record without "online" is not ruled out by it.
bool presenceIsTrue(const base::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool isFalse(const base::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && !it->get<bool>();
}

std::optional<double> presenceNumber(const base::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

TarnwickPresence::TarnwickPresence(std::function<std::int64_t()> clock, std::function<std::int64_t()> wallClock)
    : _clock(std::move(clock)), _wallClock(std::move(wallClock)) {}

void TarnwickPresence::received(const base::Json& reply) {
  auto member = reply.is_object() ? reply.find("serverTime") : reply.end();
  auto time = member != reply.end() ? base::truncatedInteger(*member) : std::nullopt;
  // Past the dates a clock can hold the time is no time, and serverNow's sum could overflow.
  constexpr std::int64_t kLatestTimeMs = 8640000000000000;
  // A reply without a usable time falls back to the local wall clock.
  serverTime = time && *time >= -kLatestTimeMs && *time <= kLatestTimeMs ? *time : _wallClock();
  _receivedAt = _clock();
  _received = true;
}

// A record must carry "revoked" as the number 0; without it the device is offline.
bool TarnwickPresence::onlineAt(const base::Json& record, std::int64_t serviceTime) {
  if (!record.is_object() || presenceIsTrue(record, "paused") || isFalse(record, "online")) return false;
  auto revoked = presenceNumber(record, "revoked");
  if (!revoked || *revoked != 0) return false;
  std::optional<double> horizon;
  // When "onlineUntil" is present it decides alone, even if it is not a number; "lastSeen" plus
  // the grace time is used only without it.
  if (record.contains("onlineUntil")) horizon = presenceNumber(record, "onlineUntil");
  else if (auto lastSeen = presenceNumber(record, "lastSeen")) horizon = *lastSeen + kLastSeenGraceMs;
  return horizon && static_cast<double>(serviceTime) < *horizon;
}

TarnwickStatus TarnwickPresence::status(const base::Json& record) const {
  if (!record.is_object() || presenceIsTrue(record, "paused")) return TarnwickStatus::offline;
  auto revoked = presenceNumber(record, "revoked");
  if (!revoked || *revoked != 0) return TarnwickStatus::offline;
  // Comes after the paused and revoked checks, so those devices show offline even when the
  // inventory is old.
  if (!_received || ageMilliseconds() >= kInventoryStaleMs) return TarnwickStatus::checking;
  if (!reportedOnline(record)) return TarnwickStatus::offline;
  // Reported online but past its time gives checking, not offline, until a newer reply settles it.
  return onlineAt(record, serverNow()) ? TarnwickStatus::online : TarnwickStatus::checking;
}

}  // namespace tarnwick::app
