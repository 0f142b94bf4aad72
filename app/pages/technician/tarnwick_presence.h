#pragma once
// Presence of a computer judged on the service clock: the service time of the last
// inventory reply plus the local monotonic time elapsed since it arrived.
#include <cstdint>
#include <functional>

#include "base/json/strict_json.h"

namespace tarnwick::app {

enum class TarnwickStatus { online, checking, offline };

inline constexpr std::int64_t kLastSeenGraceMs = 75'000;
inline constexpr std::int64_t kInventoryStaleMs = 15'000;

class TarnwickPresence {
 public:
  // `clock`: monotonic milliseconds; `wallClock`: milliseconds since the epoch, used when
  // a reply carries no serverTime.
  TarnwickPresence(std::function<std::int64_t()> clock, std::function<std::int64_t()> wallClock);

  void received(const base::Json& reply);
  void forget() { _received = false; }

  bool hasReceived() const { return _received; }
  std::int64_t elapsed() const { return _clock(); }
  std::int64_t ageMilliseconds() const { return _received ? _clock() - _receivedAt : 0; }
  std::int64_t serverNow() const { return _received ? serverTime + (_clock() - _receivedAt) : serverTime; }

  static bool onlineAt(const base::Json& record, std::int64_t serviceTime);
  bool reportedOnline(const base::Json& record) const { return onlineAt(record, serverTime); }
  TarnwickStatus status(const base::Json& record) const;
  bool online(const base::Json& record) const { return status(record) == TarnwickStatus::online; }
  bool checking(const base::Json& record) const { return status(record) == TarnwickStatus::checking; }

  std::int64_t serverTime = 0;

 private:
  std::function<std::int64_t()> _clock;
  std::function<std::int64_t()> _wallClock;
  std::int64_t _receivedAt = 0;
  bool _received = false;
};

}  // namespace tarnwick::app
