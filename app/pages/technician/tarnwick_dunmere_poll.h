#pragma once
// A technician's Dunmere action ("sync" or "discover") on one Host: the request to the
// service, then its state read every few seconds until the Host reports it finished,
// riding out a flaky connection with back-off and the service's Retry-After, and never
// claiming more than it knows when it stops early.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/service/tarnwick_api.h"

namespace tarnwick::app {

inline constexpr std::chrono::seconds kDunmerePollInterval{3};
inline constexpr std::chrono::seconds kDunmereSyncDeadline{5400};
inline constexpr std::chrono::seconds kDunmereDiscoverDeadline{60};
inline constexpr std::chrono::seconds kDunmereDiscoverExtension{90};
inline constexpr std::chrono::seconds kDunmereFailureBudget{300};
inline constexpr std::chrono::seconds kDunmereMaxBackoff{60};

namespace dunmere_poll_text {
inline constexpr std::string_view kPanelClosed = "Panel closed";
inline constexpr std::string_view kExpired = "The progress request expired. Refresh status to check the Host.";
}  // namespace dunmere_poll_text

// A failed action: the service's own error, or a state error (the caller or its listener
// went away) that carries only its message.
struct DunmereActionError {
  std::string message;
  std::optional<TarnwickError> service;
};
using DunmereActionResult = TarnwickExpected<base::Json, DunmereActionError>;
// Takes every status the poll learns; a message stops the poll with that state error.
using DunmereActionListener = std::function<std::optional<std::string>(const base::Json& status)>;
// GET without a body, POST with one, through the console's client.
using TarnwickRequestFn = std::function<QCoro::Task<TarnwickResult<base::Json>>(std::string path, std::optional<base::Json> body)>;

// The poll's sense of time: a monotonic clock and a wait on the window's timers.
struct DunmerePollClock {
  std::function<std::chrono::milliseconds()> now;
  // False when the window went before the wait ended.
  std::function<QCoro::Task<bool>(std::chrono::milliseconds)> wait;
};

// 36 characters, each a hexadecimal digit (either case) or "-".
bool dunmereRequestIdValid(const base::Json& id);

// The delay before the next poll after `earlierFailures` failures in a run, with the
// Retry-After seconds of a 429 (none: 60) taking over when larger.
std::chrono::seconds dunmereBackoff(int earlierFailures, bool tooMany, std::optional<int> retryAfter);

// Asks for the action and follows it; the final status object. `isClosed` is asked before
// every hand-over to `listener`.
QCoro::Task<DunmereActionResult> pollDunmereAction(DunmerePollClock clock, std::function<bool()> isClosed, std::string kind,
                                                   std::string path, DunmereActionListener listener, TarnwickRequestFn request,
                                                   std::string actionsPath);

}  // namespace tarnwick::app
