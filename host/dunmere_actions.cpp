/*
 * Carries out the folder commands sent to the host. A sync goes into the worker's queue, while a
 * folder check or a discovery runs on a task of its own and posts its progress.
 * processDunmereAction drops expired and repeated commands before either starts. A discovery then
 * goes round a loop of asking for the search, posting a report, renewing its lease, waiting and
 * reading the configuration again, until a final report, a failed step, a changed configuration,
 * the end of the lease or a stop. Its observer is released once the loop ends.
 */
#include "host/dunmere_actions.h"

#include <thread>

#include "host/dunmere/discovery/folder_scan.h"
#include "host/dunmere_folders.h"
#include "host/dunmere_worker_config.h"
#include "host/service_request.h"

namespace tarnwick::host {
namespace {

// The thread is detached and never joined, so `work` must own what it uses; the callers here
// capture by value.
void spawnDetached(const DunmereActionDeps& deps, std::function<void()> work) {
  if (deps.spawn) deps.spawn(std::move(work));
  else std::thread(std::move(work)).detach();
}

DunmereModuleResult fetchWithStub(const DunmereActionDeps& deps, std::stop_token stop) {
  ConfigurationContext ctx{stop, std::nullopt, deps.clock};
  ctx.deadline = deps.clock->monotonic() + kConfigurationBudget;
  return deps.fetch ? deps.fetch(ctx) : fetchDunmereConfiguration(ctx, true);
}

DunmereDiscoveryAnswer requestFor(const DunmereActionDeps& deps, const dunmereHostModule& m, bool force, const dunmereDiscoveryOwner& owner,
                                  const config& c) {
  return deps.request ? deps.request(m, force, owner, c) : requestDunmereDiscoveryFor(m, force, owner, c);
}

base::Json summaryJson(const dunmere::FolderSummary& s) {
  return base::Json{{"path", s.Path}, {"itemCount", s.ItemCount}, {"newestItemAt", s.NewestItemAt}, {"available", s.Available}, {"complete", s.Complete}};
}

// Waits for the first of: `d`, the search's done signal, `stop`; false when `stop` fired.
bool waitPass(std::stop_token stop, const std::shared_ptr<const dunmere::DiscoveryDone>& done, std::chrono::nanoseconds d) {
  // One stop source gathers the caller's stop and the timer, so that a single wait on the done
  // signal also ends for either of them.
  std::stop_source pass;
  std::stop_callback onStop(stop, [&pass] { pass.request_stop(); });
  std::jthread timer([&pass, d](std::stop_token own) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is always false, so a spurious wakeup does not end the wait; only the time `d`
    // or the timer's own stop does.
    cv.wait_for(lock, own, d, [] { return false; });
    pass.request_stop();
  });
  if (done) done->wait(pass.get_token());
  timer.request_stop();
  return !stop.stop_requested();
}

}  // namespace

bool dunmereSeenActions::accept(const std::string& id, std::chrono::system_clock::time_point received, std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mu_);
  // Expired entries go first, which makes room before the limit is tested. With a lifetime of 30
  // seconds, a repeat after 29 seconds is refused and one after 30 is accepted.
  std::erase_if(seen_, [&](const auto& entry) { return entry.second <= received; });
  if (seen_.contains(id)) return false;
  // A full table refuses the new command and does not evict an old one, since an evicted id could
  // be run a second time within its lifetime.
  if (seen_.size() >= kDunmereSeenActionLimit) return false;
  seen_.emplace(id, received + lifetime);
  return true;
}

dunmereSeenActions& dunmereSeenActionMap() {
  // Never deleted, so it stays valid for detached threads that still run while statics are
  // destroyed at exit.
  static auto* seen = new dunmereSeenActions;
  return *seen;
}

void processDunmereAction(std::stop_token stop, const dunmereFolderCommand& command, const config& c, DunmereQueues& queues,
                          const DunmereActionDeps& deps) {
  // Handled before the id, lifetime and repeat checks, which apply only to the other kinds.
  if (command.kind == "sync-configuration") {
    processDunmereConfigurationWake(std::move(stop), command, queues.dunmereAutomaticRequests);
    return;
  }
  const auto received = deps.clock->now();
  const auto lifetime = dunmereCommandLifetime(command, received, kDunmereActionLifetime);
  if (command.id.size() != 36 || lifetime <= std::chrono::milliseconds(0)) return;
  // Tested before accept, so that unknown kinds take up no room among the seen ids.
  if (command.kind != "sync" && command.kind != "discover") return;
  if (!deps.seen->accept(command.id, received, lifetime)) return;

  if (command.kind == "sync") {
    // When the queue does not take the request, the command is reported as "error". The report is
    // posted on its own task, so the network does not hold up the caller.
    const bool queued = queues.dunmereSyncRequests.trySend(command.id);
    spawnDetached(deps, [stop, id = command.id, queued] { reportDunmereAction(stop, id, queued ? "checking" : "error", std::nullopt); });
    return;
  }
  spawnDetached(deps, [stop, command, received, c, deps] {
    std::stop_source limited;
    std::stop_callback onStop(stop, [&limited] { limited.request_stop(); });
    const platform::fs::Context ctx(limited.get_token(), std::chrono::steady_clock::now() + kDunmereDiscoverTime);
    reportDunmereAction(limited.get_token(), command.id, "checking", std::nullopt);
    // A command with a path only checks that this folder can be listed; one without a path starts
    // a search.
    if (!command.path.empty()) {
      auto listed = platformDunmereFolders(ctx, command.path);
      if (listed) reportDunmereAction(stop, command.id, "complete", base::Json{{"folder", command.path}});
      else reportDunmereAction(stop, command.id, "error", std::nullopt);
    } else {
      runDunmereDiscoveryAction(stop, command, received, c, deps);
    }
    limited.request_stop();
  });
}

std::expected<dunmereDiscoveryReply, Error> postDunmereDiscoveryAction(std::stop_token stop, const std::string& requestId, const std::string& phase,
                                                                      const base::Json& extra, const config& c) {
  base::Json body = extra.is_object() ? extra : base::Json::object();
  // Set after `extra` is copied, so these two win over members of the same name in it.
  body["requestId"] = requestId;
  body["phase"] = phase;
  base::Json reply;
  if (auto sent = post(std::move(stop), serviceClient(), c.Server, kDunmereActionsPath, c.HostToken, body, &reply); !sent)
    return std::unexpected(sent.error());
  if (!reply.is_object()) return std::unexpected(fail("discovery reply is not an object").error());
  dunmereDiscoveryReply out;
  for (auto [key, flag] : {std::pair{"ok", &out.ok}, std::pair{"retry", &out.retry}, std::pair{"configurationChanged", &out.configurationChanged}}) {
    auto it = reply.find(key);
    // A missing or null member keeps its default, while one of the wrong type rejects the whole
    // reply.
    if (it == reply.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(fail("discovery reply has a malformed member").error());
    *flag = it->get<bool>();
  }
  for (auto [key, number] : {std::pair{"expires", &out.expires}, std::pair{"serverTime", &out.serverTime}}) {
    auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) continue;
    auto value = replyInteger(reply, key);
    if (!value) return std::unexpected(fail("discovery reply has a malformed member").error());
    *number = *value;
  }
  return out;
}

dunmereDiscoveryReport dunmereDiscoveryActionReport(const dunmere::DiscoveryResult& result, const dunmereHostModule& module, std::stop_token stop,
                                                    base::Clock& clock) {
  dunmereDiscoveryReport report;
  const bool protocol = module.DiscoveryProtocol > 0;
  if (protocol) report.extra["discovery"] = dunmereDiscoveryWire(result, module.settings.searchRevision);
  if (result.State == "searching") {
    report.phase = "checking";
  } else {
    auto paths = dunmereDiscoveryPaths(result);
    if (paths.empty()) {
      // Finding nothing is a valid answer only from a finished search.
      report.phase = result.State == "complete" ? "complete" : "error";
    } else if (paths.size() == 1 && result.State == "complete") {
      report.phase = "complete";
      report.extra["folder"] = paths.front();
    } else {
      if (paths.size() > kDunmereReportedFolders) paths.resize(kDunmereReportedFolders);
      report.extra["folders"] = paths;
      report.extra["outcome"] = "multiple-folders";
      report.extra["searchIncomplete"] = result.State != "complete";
      base::Json details = base::Json::array();
      const auto all = clock.monotonic() + kDunmereSummariesTime;
      for (const auto& p : paths) {
        // Each folder gets its own time, cut short by the time for the whole list. Once that has
        // run out, the remaining folders are still summarized, but with a deadline already past,
        // so folderDetails keeps one entry per listed folder.
        const auto own = std::min(clock.monotonic() + kDunmereSummaryTime, all);
        const platform::fs::Context ctx(stop, own, &clock);
        auto summary = dunmere::summarizeFolder(ctx, p, kDunmereSummaryEntries);
        summary.Path = p;
        details.push_back(summaryJson(summary));
      }
      report.extra["folderDetails"] = std::move(details);
      report.phase = "complete";
    }
  }
  // Without the discovery protocol, an incomplete search becomes a plain error, and folders
  // already put in the report are dropped.
  if (!protocol && result.State != "searching" && result.State != "complete") {
    report.phase = "error";
    report.extra = base::Json::object();
  }
  return report;
}

void runDunmereDiscoveryAction(std::stop_token stop, const dunmereFolderCommand& command, std::chrono::system_clock::time_point received, const config& c,
                               const DunmereActionDeps& deps) {
  base::Clock& clock = *deps.clock;
  const std::string& id = command.id;
  auto deadline = dunmereDiscoveryObserverDeadline(command, received);
  if (!deadline) return;
  auto lease = deadline->lease;
  const auto hard = deadline->hard;
  auto fetched = fetchWithStub(deps, stop);
  if (!fetched || !*fetched) {
    (void)postDunmereDiscoveryAction(stop, id, "error", base::Json::object(), c);
    return;
  }
  dunmereHostModule module = **fetched;
  const std::string key = dunmereDiscoveryKey(module, c);
  // Only the first request is forced; later rounds ask again with this off.
  bool force = true;
  for (;;) {
    const auto now = clock.now();
    if (stop.stop_requested() || now >= lease || now >= hard) break;
    auto answer = requestFor(deps, module, force, dunmereDiscoveryOwner{id, lease}, c);
    auto report = dunmereDiscoveryActionReport(answer.result, module, stop, clock);
    // Read before the post, so that the renewal is given a time that does not include the round
    // trip.
    const auto sent = clock.now();
    auto reply = postDunmereDiscoveryAction(stop, id, report.phase, report.extra, c);
    // Only "checking" keeps the loop going; any other phase was the final report.
    if (!reply || reply->configurationChanged || reply->retry || report.phase != "checking") break;
    if (module.DiscoveryProtocol > 0) {
      // Without the protocol the lease is never renewed, so the loop ends at the first one at the
      // latest.
      auto next = renewDunmereDiscoveryLease(*reply, sent, hard);
      if (!next) break;
      lease = *next;
      updateDunmereDiscoveryObserver(key, id, lease, false);
    }
    const auto left = lease - clock.now();
    // A lease that ran out during the post makes `left` negative; it is raised to zero, and the
    // test at the top of the loop then ends the search.
    if (!waitPass(stop, answer.done, std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), std::min<std::chrono::nanoseconds>(left, kDunmereObservePass)))) break;
    auto again = fetchWithStub(deps, stop);
    if (!again || !*again) break;
    // A different key means the search belongs to an older configuration, so it is given up and
    // not carried over.
    if (dunmereDiscoveryKey(**again, c) != key) break;
    module = **again;
    force = false;
  }
  // The loop is left by break and not by return, so that the observer is released on each way out.
  updateDunmereDiscoveryObserver(key, id, std::chrono::system_clock::time_point{}, true);
}

}  // namespace tarnwick::host
