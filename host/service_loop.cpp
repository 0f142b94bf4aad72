/*
 * Runs the agent as a Windows service: a loop sends heartbeats and carries out the commands in
 * their replies, while detached tasks serve the other duties. The service handler runs the loop on
 * its own thread and answers the service manager meanwhile. Each pass reads the configuration and
 * access policy afresh, sends one heartbeat, and then waits for the next tick, a requested
 * heartbeat or a stop. The loop ends on a stop request or when the service answers 403, and either
 * way the tasks are told to stop.
 */
#include "host/service_loop.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/access_policy.h"
#include "host/agent_state.h"
#include "host/data_dir.h"
#include "host/host_update.h"
#include "host/module_seams.h"
#include "host/native_host.h"

namespace tarnwick::host {
namespace {

constexpr auto kIdleTick = std::chrono::seconds(30);

// A ticker that a heartbeat can reset to its own interval.
class Ticker {
 public:
  Ticker(base::Clock& clock, std::chrono::nanoseconds period) : clock_(clock), period_(period), next_(clock.monotonic() + period) {}
  // Counts the new period from now, not from the earlier tick.
  void reset(std::chrono::nanoseconds period) {
    period_ = period;
    next_ = clock_.monotonic() + period;
  }
  // An overdue tick gives zero rather than a negative wait.
  std::chrono::nanoseconds untilTick() const { return std::max(std::chrono::nanoseconds(0), duration_cast<std::chrono::nanoseconds>(next_ - clock_.monotonic())); }
  // Called when the wait ended: moves the schedule on once the tick time has come.
  void advanceIfDue() {
    auto now = clock_.monotonic();
    // The wait also ends early for a requested heartbeat; the schedule then stays as it is.
    if (now < next_) return;
    next_ += period_;
    // Missed ticks are dropped, not caught up. With a 30 s period and a tick due at 30, waking at
    // 31 sets the next to 60, but waking at 95 sets it to 125.
    if (next_ <= now) next_ = now + period_;
  }

 private:
  base::Clock& clock_;
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

void logTo(const ServiceDeps& deps, const std::string& line) {
  if (deps.logError) deps.logError(line);
}

void initializePolicyAtStart(const ServiceDeps& deps) {
  // A failure means the setting could not be read, true that it was missing; false needs no
  // message.
  auto started = initializeHostAccessPolicy(*deps.state);
  if (!started) {
    logTo(deps, "Remote access paused: saved access setting unavailable. Open Host to restore access explicitly.");
  } else if (*started) {
    logTo(deps, "Remote access paused: saved access setting was missing. Open Host and choose Resume remote access.");
  }
}

// The tasks are not awaited when the service stops (a pairing request may hold the pipe
// for 20 s), so each owns copies of what it uses and is let go.
void startTasks(std::stop_token stop, const ServiceDeps& deps) {
  std::thread([stop, module = sharedDunmereModule()] { module->runDunmere(stop); }).detach();
  if (deps.runDdns) std::thread([stop, runDdns = deps.runDdns] { runDdns(stop); }).detach();
  if (deps.servePipe) {
    std::thread([stop, servePipe = deps.servePipe, logError = deps.logError] {
      auto served = servePipe(stop);
      // Once, with the cause: nothing else tells why every verb then finds no server.
      if (!served && !stop.stop_requested() && logError) logError("Local update approval is unavailable: " + served.error().message);
    }).detach();
  }
}

// A reply that is not an object, a missing key and a null all give no value, so callers have one
// case to handle. The result is a copy.
std::optional<base::Json> member(const base::Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  return *it;
}

void carryOutCommands(const std::stop_token& stop, HostPresence& presence, const base::Json& reply, bool paused, const config& c) {
  hostUpdates().reportRecoveredUpdate(c);
  // Called even when the reply has no folder command; the module then receives an empty optional.
  dunmereModule().processDunmereFolders(stop, member(reply, "folderCommand"), c);
  if (auto wake = member(reply, "wakeCommand")) presence.processWake(stop, *wake, paused, c);
  if (auto update = member(reply, "updateCommand")) {
    // A command that does not decode is dropped, and the result of starting the update does not
    // affect the loop.
    if (auto command = decodeUpdateCommand(*update)) (void)hostUpdates().beginUpdate(command->Action, command->Build, command->ID);
  }
}

// One pass; gives a failure only when the enrollment was revoked.
Result<> servicePass(const std::stop_token& stop, ServiceDeps& deps, HostPresence* presence, Ticker& ticker) {
  auto c = readConfig();
  if (c && c->HostToken.empty() && deps.recoverEnrollment) {
    // Recovery may have saved a new token, so the configuration is read again before deciding.
    if (deps.recoverEnrollment(stop)) c = readConfig();
  }
  if (!c || c->HostToken.empty() || presence == nullptr) return {};
  auto policy = readAccessPolicy(dataFile(kAccessPolicyFile));
  // A policy that cannot be read counts as paused, so an error never reports the host as open.
  bool paused = !policy || policy->Paused;
  bool ready = deps.nativeHostReady ? deps.nativeHostReady(stop) : false;
  auto reply = presence->heartbeat(stop, paused, ready, *c);
  // Done after failures too, because the heartbeat may have changed the protocol and with it the
  // interval: 5, 10 or 30 s for protocols 2, 1 and 0.
  ticker.reset(presence->interval());
  if (reply) {
    carryOutCommands(stop, *presence, *reply, paused, *c);
    return {};
  }
  // Only 403 means revoked. Other failures, such as a lost connection, fall through to success so
  // that the loop tries again at the next tick.
  if (const Error* api = reply.error().find(ErrorKind::api); api != nullptr && api->status == 403) {
    if (deps.stopHost) deps.stopHost();
    return fail("Host enrollment revoked; remote support stopped");
  }
  return {};
}

}  // namespace

// Sets only these three callbacks. run() also dereferences state and clock, which must be set by
// the time it is called.
ServiceDeps defaultServiceDeps() {
  ServiceDeps deps;
  deps.nativeHostReady = [](std::stop_token stop) { return host::nativeHostReady(std::move(stop)); };
  deps.stopHost = [] { (void)host::stopHost(); };
  deps.logError = [](const std::string& line) { std::cerr << line << std::endl; };
  return deps;
}

Result<> run(std::stop_token outer, ServiceDeps& deps) {
  initializePolicyAtStart(deps);
  // A source of its own lets run() stop the tasks when it ends by itself, without requesting a
  // stop on the caller's source.
  std::stop_source derived;
  std::stop_callback cancelWithOuter(outer, [&derived] { derived.request_stop(); });
  auto stop = derived.get_token();
  startTasks(stop, deps);

  // Done before the first pass, so that a recovered update can be reported with the first accepted
  // heartbeat.
  if (auto c = readConfig()) hostUpdates().recoverUpdate(*c);
  Ticker ticker(*deps.clock, kIdleTick);
  std::unique_ptr<HostPresence> presence = deps.makePresence ? deps.makePresence(deps.client) : nullptr;

  Result<> result;
  auto& state = *deps.state;
  while (!stop.stop_requested()) {
    result = servicePass(stop, deps, presence.get(), ticker);
    if (!result) break;
    state.heartbeatRequested.receiveFor(*deps.clock, ticker.untilTick(), stop);
    ticker.advanceIfDue();
  }
  // The loop has ended, so no later heartbeat can announce the host as present again.
  if (presence) presence->offline();
  derived.request_stop();
  return result;
}

platform::services::ServiceExit handler::execute(const std::vector<std::string>&, platform::services::ServiceControlRequests& requests, platform::services::ServiceStatusSink& status) {
  std::stop_source context;
  status.report(platform::services::ServiceState::startPending, false);
  // Wakes the control loop below when run() ends without being asked to.
  std::stop_source runEnded;
  std::optional<Result<>> outcome;
  std::jthread body([&](std::stop_token) {
    auto r = run(context.get_token(), deps_);
    // Stored before the wake-up and read only after join(), so the two threads need no lock for
    // it.
    outcome = std::move(r);
    runEnded.request_stop();
  });
  status.report(platform::services::ServiceState::running, true);
  for (;;) {
    auto request = requests.next(runEnded.get_token());
    if (!request) break;  // run ended by itself
    // A status query only repeats the running state; any other control is treated as a stop.
    if (*request == platform::services::ServiceControl::interrogate) {
      status.report(platform::services::ServiceState::running, true);
      continue;
    }
    status.report(platform::services::ServiceState::stopPending, false);
    context.request_stop();
    // The thread refers to locals of this function, so it must end before they go. A requested
    // stop exits cleanly whatever run() returned.
    body.join();
    return platform::services::ServiceExit{};
  }
  body.join();
  // Reached only when run() ended by itself; its failure, such as a revoked enrollment, becomes a
  // failing service exit.
  if (outcome && !*outcome) return platform::services::ServiceExit{true, 1};
  return platform::services::ServiceExit{};
}

}  // namespace tarnwick::host
