/*
 * Takes the module from an unconfigured computer to its first automatic backup through a series of
 * service calls. An attempt fetches the configuration, reports the program's presence and fetches
 * again when no site is assigned, asks for the folder search, and posts the newest folder found.
 * It ends either conclusively or with a delay, after which the loop starts over from the first
 * fetch. No progress is kept between attempts here, so the steps before a failure are repeated.
 */
#include "host/dunmere_auto_setup.h"

#include "base/clock/outside_time.h"
#include "host/dunmere/discovery/folder_scan.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere_entrapass.h"
#include "host/dunmere_worker_config.h"
#include "host/server_clock.h"
#include "host/service_request.h"

namespace tarnwick::host {
namespace {

// A 409 from the service ends the setup, while other post failures lead to another attempt.
bool conflict(const Error& e) {
  const Error* api = e.find(ErrorKind::api);
  return api != nullptr && api->status == 409;
}

// Only a JSON true counts; a missing key, the string "true" or a reply that is not an object reads
// as false.
bool flag(const base::Json& reply, const char* key) {
  if (!reply.is_object()) return false;
  auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

DunmereModuleResult fetchFor(const DunmereAutoSetupDeps& deps, const ConfigurationContext& ctx, bool discovery) {
  return deps.fetch ? deps.fetch(ctx, discovery) : fetchDunmereConfiguration(ctx, discovery);
}

}  // namespace

// Both bounds are included, and a value outside them is replaced rather than clamped: 500 gives 60
// s, not 1 s.
std::chrono::milliseconds dunmereAutoSetupRetry(std::optional<std::int64_t> retryAfterMs) {
  if (retryAfterMs && *retryAfterMs >= kDunmereRetryAfterMin.count() && *retryAfterMs <= kDunmereRetryAfterMax.count()) return std::chrono::milliseconds(*retryAfterMs);
  return kDunmereAutoSetupAttempt;
}

std::optional<base::Json> dunmereAutoSetupPayload(const platform::fs::Context& ctx, const dunmereHostModule& module, dunmere::DiscoveryResult observation) {
  std::string folder;
  dunmere::Inventory inventory;
  // A complete search without candidates skips the scan and is reported with an empty folder and a
  // default inventory.
  if (observation.State == "complete" && observation.CandidateCount > 0) {
    // The service's own time when it is one the clock holds, else this computer's on the
    // service clock.
    const auto serviceNow = base::outsideTimeFromMillis(module.ServerNow);
    const auto now = dunmere::TimeValue::fromSystem(serviceNow ? *serviceNow : serverClock().supportServerTime(LocalTime{ctx.clock().now(), ctx.clock().monotonic()}));
    auto chosen = dunmere::NewestFolder(ctx, dunmereDiscoveryPaths(observation), now);
    if (chosen) {
      folder = chosen->folder;
      inventory = chosen->inventory;
    } else {
      // When no folder can be chosen, the observation is no longer complete, which also decides
      // below whether a report is made at all.
      observation.State = "blocked";
      observation.Reasons = {"filesystem-error"};
    }
  }
  // Without the discovery protocol the report cannot carry the search state, so only a complete
  // observation is sent; the caller turns none into another attempt.
  if (module.DiscoveryProtocol <= 0 && observation.State != "complete") return std::nullopt;
  base::Json report = {{"folder", folder},
                       {"localSets", inventory.Sets},
                       {"localBytes", 0},
                       {"lastBackupAt", inventory.LatestBackupAt},
                       {"backupVersion", inventory.BackupVersion},
                       {"backupEdition", inventory.BackupEdition}};
  if (module.DiscoveryProtocol > 0) report["discovery"] = dunmereDiscoveryWire(observation, module.settings.searchRevision);
  return report;
}

void waitDunmereAutoSync(std::stop_token stop, std::chrono::system_clock::time_point deadline, base::SignalQueue& trigger, base::Clock& clock) {
  const auto left = deadline - clock.now();
  // A deadline that has passed skips the sleep and goes straight to the trigger.
  if (left > std::chrono::nanoseconds(0) && !clock.sleepFor(left, stop)) return;
  if (stop.stop_requested()) return;
  // The trigger has room for one signal; a pending one is the Worker's still to take.
  while (!trigger.trySend(base::Signal{})) {
    if (!clock.sleepFor(std::chrono::seconds(1), stop) || stop.stop_requested()) return;
  }
}

void resumeDunmereAutoSync(std::stop_token stop, const dunmereHostModule& module, base::SignalQueue& trigger, base::Clock& clock) {
  if (!module.enabled || module.syncNotBefore <= 0) return;
  // When no time ahead comes back, the deadline becomes now and the trigger is offered at once.
  const auto until = dunmereSyncNotBeforeAhead(module.syncNotBefore, LocalTime{clock.now(), clock.monotonic()});
  waitDunmereAutoSync(std::move(stop), until.value_or(clock.now()), trigger, clock);
}

dunmereAutoSetupOutcome dunmereAutoSetupAttempt(std::stop_token stop, DunmereQueues& queues, const DunmereAutoSetupDeps& deps) {
  base::Clock& clock = *deps.clock;
  const dunmereAutoSetupOutcome again{false, kDunmereAutoSetupAttempt};
  // One 60 s deadline covers both fetches and the folder scan below; the posts use their own 10 s
  // timeout.
  ConfigurationContext budget{stop, clock.monotonic() + kDunmereAutoSetupAttempt, &clock};
  auto fetched = fetchFor(deps, budget, true);
  if (!fetched || !*fetched) return again;
  dunmereHostModule module = **fetched;
  // With automatic setup off, this call can last until the not-before time, and the attempt is
  // then conclusive.
  if (!module.AutoSetup) {
    resumeDunmereAutoSync(stop, module, queues.dunmereAutomaticRequests, clock);
    return {true, std::chrono::milliseconds(0)};
  }
  auto c = readConfig();
  if (!c) return again;
  const HttpClient client{duration_cast<std::chrono::milliseconds>(kDunmereAutoSetupReport), serviceClient().caFile};
  // An empty site also covers the stub that the fetch returns when the reply lists no module.
  if (module.siteId.empty()) {
    auto present = deps.presence ? deps.presence(stop) : quickDunmerePresence(stop);
    if (!present) return again;
    base::Json reply;
    auto sent = post(stop, client, c->Server, kDunmerePresencePath, c->HostToken, base::Json{{"present", *present}}, &reply);
    if (!sent) return conflict(sent.error()) ? dunmereAutoSetupOutcome{true, std::chrono::milliseconds(0)} : again;
    if (!flag(reply, "enabled")) return {true, std::chrono::milliseconds(0)};
    // The first copy was fetched before the service had the presence report, so the module is read
    // again.
    fetched = fetchFor(deps, budget, true);
    if (!fetched || !*fetched) return again;
    module = **fetched;
  }
  auto observation = deps.request ? deps.request(module, *c) : requestDunmereDiscoveryFor(module, false, std::nullopt, *c);
  const platform::fs::Context ctx(stop, *budget.deadline, &clock);
  auto report = dunmereAutoSetupPayload(ctx, module, std::move(observation.result));
  if (!report) return again;
  base::Json reply;
  auto sent = post(stop, client, c->Server, kDunmereAutoSetupPath, c->HostToken, *report, &reply);
  if (!sent) return conflict(sent.error()) ? dunmereAutoSetupOutcome{true, std::chrono::milliseconds(0)} : again;
  // The folder search belongs to the configuration just replaced, so it is reconciled with no
  // module before anything else happens.
  if (flag(reply, "configurationChanged")) reconcileDunmereDiscoveryFor(nullptr, *c);
  if (flag(reply, "retry")) return {false, dunmereAutoSetupRetry(replyInteger(reply, "retryAfterMs"))};
  // The attempt's budget may be used up by now, so this fetch gets a fresh 10 s. Its result is
  // dropped because the default fetch publishes the module itself, ahead of the trigger below.
  ConfigurationContext latest{stop, clock.monotonic() + kDunmereAutoSetupReport, &clock};
  (void)fetchFor(deps, latest, false);
  (void)queues.dunmereProcessRequests.trySend(base::Signal{});
  if (flag(reply, "enabled")) waitDunmereAutoSync(stop, clock.now(), queues.dunmereAutomaticRequests, clock);
  return {true, std::chrono::milliseconds(0)};
}

void runDunmereAutoSetup(std::stop_token stop, DunmereQueues& queues, const DunmereAutoSetupDeps& deps) {
  while (!stop.stop_requested()) {
    const auto outcome = dunmereAutoSetupAttempt(stop, queues, deps);
    if (outcome.conclusive) return;
    if (!deps.clock->sleepFor(outcome.delay, stop)) return;
  }
}

}  // namespace tarnwick::host
