/*
 * Turns the service's module configuration into the engine's and starts early cycles when that
 * configuration changes. loadDunmere fetches the module, publishes its entry in the status file
 * under dunmerePublicMu, and then fills the engine's configuration, using discovery to find a
 * folder when none is set. A sync-configuration command takes the other path: a detached thread
 * runs accept, which reads the configuration again and offers a signal to the trigger only if it
 * confirms the command. The busy flag and the accepted scopes are shared between those threads
 * under mu_.
 */
#include "host/dunmere_worker_config.h"

#include <algorithm>
#include <thread>

#include "base/clock/outside_time.h"
#include "base/strings/ascii.h"
#include "host/dunmere_failures.h"
#include "host/dunmere_service_calls.h"
#include "host/dunmere_status.h"
#include "host/host_config.h"
#include "host/server_clock.h"

namespace tarnwick::host {
namespace {

base::Json policyJson(const dunmereRetentionPolicy& p) {
  return base::Json{{"daily", p.daily}, {"weekly", p.weekly}, {"monthly", p.monthly}, {"timeZone", p.timeZone}};
}

dunmere::WorkerConfig failed(Failure f) { return dunmere::WorkerConfig{{}, "", std::move(f)}; }

}  // namespace

// The result replaces the whole modules list with this one entry. Only the status is taken from
// previous; the settings and the site come from the module.
base::Json dunmerePublicEntry(const dunmereHostModule& m, const base::Json& previous) {
  const auto& s = m.settings;
  base::Json settings = {{"searchRevision", s.searchRevision}, {"folder", s.folder},         {"searchPaths", s.searchPaths},
                         {"autoStartEntraPass", s.autoStartEntraPass}, {"processCheckMinutes", s.processCheckMinutes},
                         {"localKeep", s.localKeep},           {"overdueHours", s.overdueHours}};
  base::Json site = {{"enabled", m.enabled}, {"id", m.siteId}, {"epoch", m.epoch}, {"revision", m.revision},
                     {"localPolicy", policyJson(m.localPolicy)}, {"remotePolicy", policyJson(m.remotePolicy)}};
  base::Json entry = {{"id", "dunmere"}, {"name", "Dunmere"}, {"supported", true}, {"settings", settings}, {"site", site},
                      {"status", previousDunmereStatus(previous, m.siteId, m.epoch)}};
  return base::Json{{"modules", base::Json::array({entry})}};
}

std::optional<std::chrono::system_clock::time_point> dunmereSyncNotBeforeAhead(std::int64_t syncNotBefore, const LocalTime& local) {
  auto notBefore = base::outsideTimeFromMillis(syncNotBefore);
  // A time before the accepted range has passed, so there is nothing to wait for. Any other
  // conversion failure counts as the end of the range.
  if (!notBefore && notBefore.error().code == base::OutsideTimeCode::beforeRange) return std::nullopt;
  const auto until = notBefore ? *notBefore : base::outsideTimeEnd();
  // The wait is measured on the service clock and then added to the local one. With the service at
  // 10:05, local time 10:00 and a limit of 10:15, ten minutes remain and the result is 10:10
  // local.
  const auto serviceNow = serverClock().supportServerTime(local);
  if (until <= serviceNow) return std::nullopt;
  // Both lie within the accepted range, so the span fits; the local time it lands on is
  // kept within what the clock holds.
  const auto ahead = until - serviceNow;
  // Compared by subtraction because the sum itself could overflow. The span is positive here, so
  // the subtraction cannot.
  if (local.wall > std::chrono::system_clock::time_point::max() - ahead) return std::chrono::system_clock::time_point::max();
  return local.wall + ahead;
}

dunmere::WorkerConfig loadDunmere(const dunmere::Context& ctx) {
  auto c = readConfig();
  if (!c) return failed(dunmereFailure(c.error()));
  auto fetched = fetchDunmereConfiguration(configurationContextOf(ctx), false);
  if (!fetched) return failed(dunmereConfigurationFailure(fetched.error()));
  // No module is not a failure: the worker gets a default configuration without an error.
  if (!*fetched) return {};
  const dunmereHostModule& m = **fetched;
  {
    std::lock_guard lock(dunmerePublicMu());
    (void)writeDunmerePublic(base::dumpCompact(dunmerePublicEntry(m, publicDunmere())));
  }
  // Tested after the write above, so a module in automatic setup still appears in the status file
  // although the worker gets an empty configuration.
  if (m.AutoSetup) return {};

  dunmere::WorkerConfig out;
  auto& cfg = out.Config;
  cfg.Enabled = m.enabled && m.uploadAvailable;
  cfg.SiteID = m.siteId;
  cfg.HostID = c->DeviceID;
  cfg.Epoch = m.epoch;
  cfg.Recipients = m.recipients;
  cfg.Settle = kDunmereSettle;
  if (m.enabled) cfg.Activity = dunmere::ActivityAuthority{m.revision, m.activityGeneration};
  auto& clock = ctx.clock();
  // Until that time the configuration is disabled and carries the time in NextAllowed. The folder
  // is still resolved below.
  if (auto until = dunmereSyncNotBeforeAhead(m.syncNotBefore, LocalTime{clock.now(), clock.monotonic()})) {
    cfg.NextAllowed = *until;
    cfg.Enabled = false;
  }
  // Tests the module's own flag, since cfg.Enabled is already false when uploads are unavailable
  // and could not tell this case from a disabled module.
  if (m.enabled && !m.uploadAvailable) {
    out.Err = errDunmereStorage();
    return out;
  }
  if (m.enabled && base::asciiTrim(m.settings.folder).empty()) {
    const auto found = requestDunmereDiscovery(*c, m, false, "");
    // A search that is still running also ends here. It travels as a failure, which
    // dunmereCheckPhase later reports as discovering.
    if (found.state != "complete" || found.candidateCount == 0) {
      out.Err = dunmereDiscoveryFailure(DunmereDiscoveryError{found, m.settings.searchRevision, m.DiscoveryProtocol});
      return out;
    }
    // Drops repeated paths but keeps the order in which discovery listed them.
    std::vector<std::string> paths;
    for (const auto& p : found.candidatePaths)
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    auto chosen = selectDunmereFolder(paths);
    if (!chosen) {
      out.Err = chosen.error();
      return out;
    }
    out.Folder = *chosen;
    return out;
  }
  out.Folder = m.settings.folder;
  return out;
}

void dunmereConfigurationWakes::accept(std::stop_token stop, const dunmereFolderCommand& command, const Loader& loader, base::SignalQueue& trigger,
                                       base::Clock& clock) {
  if (command.kind != "sync-configuration" || command.siteId.size() != 36 || command.id != command.siteId || command.epoch == 0 ||
      command.revision < 1 || dunmereCommandLifetime(command, clock.now(), kLifetime) <= std::chrono::milliseconds(0))
    return;
  {
    std::lock_guard lock(mu_);
    if (busy_) return;
    dunmereConfigurationScope have;
    if (auto it = accepted_.find(command.siteId); it != accepted_.end()) have = it->second;
    // With epoch 3, revision 7 accepted, epoch 3 revision 8 and epoch 4 revision 1 are newer,
    // while a repeat of revision 7 is dropped. An unknown site compares against zeros.
    const bool newer = command.epoch > have.epoch || (command.epoch == have.epoch && command.revision > have.revision);
    if (!newer) return;
    busy_ = true;
  }
  // Clears the busy flag on every return below. Until then other wakes are dropped, not queued.
  struct Release {
    dunmereConfigurationWakes& w;
    ~Release() {
      std::lock_guard lock(w.mu_);
      w.busy_ = false;
    }
  } release{*this};

  const auto deadline = clock.monotonic() + kCheckTime;
  auto read = loader(ConfigurationContext{stop, deadline, &clock});
  // An answer that arrives at or after the deadline is dropped even if it was read successfully.
  if (!read || clock.monotonic() >= deadline || stop.stop_requested() || !*read) return;
  const auto& m = **read;
  if (!m.enabled || m.AutoSetup || m.siteId != command.siteId || m.epoch != command.epoch || m.revision != command.revision ||
      base::asciiTrim(m.settings.folder).empty())
    return;
  if (!trigger.trySend(base::Signal{})) return;  // a cycle is already requested: record nothing
  // Declared after release, so it is destroyed first and mu_ is free when the destructor of
  // release locks it.
  std::lock_guard lock(mu_);
  // Forgetting the scopes bounds the map. A forgotten command could start one more cycle, but only
  // if the configuration still confirms it.
  if (accepted_.size() >= kMaxSites) accepted_.clear();
  accepted_[command.siteId] = {command.epoch, command.revision};
}

dunmereConfigurationWakes& dunmereConfigurationRequests() {
  static dunmereConfigurationWakes wakes;
  return wakes;
}

void processDunmereConfigurationWake(std::stop_token stop, const dunmereFolderCommand& command, base::SignalQueue& trigger) {
  // The thread copies the stop token and the command but refers to trigger, which must therefore
  // outlive it.
  std::thread([stop, command, &trigger] {
    dunmereConfigurationRequests().accept(stop, command, fetchDunmereModule, trigger, base::systemClock());
  }).detach();
}

}  // namespace tarnwick::host
