/*
 * Runs the backup worker until the service stops, beside background threads for folder commands,
 * automatic setup and the process watch. The worker calls back through adapters: Begin names the
 * current action, while Status and Progress turn phases and byte counts into observations on a
 * small bounded queue. A pump thread takes them off and sends them one by one, so a slow send
 * holds up the worker only once the queue is full. The module class at the end forwards the
 * service's calls to the free functions and adds the latest process check to the public state.
 */
#include "host/dunmere_runner.h"

#include <thread>

#include "host/data_dir.h"
#include "host/dunmere/examine/admission.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere/worker/worker.h"
#include "host/dunmere_activity_reporter.h"
#include "host/dunmere_commands.h"
#include "host/dunmere_auto_setup.h"
#include "host/dunmere_diagnostics.h"
#include "host/dunmere_entrapass.h"
#include "host/dunmere_discovery.h"
#include "host/dunmere_folders.h"
#include "host/dunmere_service_calls.h"
#include "host/dunmere_status.h"
#include "host/dunmere_worker_config.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::host {
namespace {

using platform::fs::Failure;

}  // namespace

// The wait returns the value of its predicate, so an item is still queued after `stop` has fired
// as long as there is room; false means the queue was full at that moment.
bool dunmereReportQueue::put(observation item, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!changed_.wait(lock, stop, [&] { return items_.size() < kCapacity; })) return false;
  items_.push_back(std::move(item));
  // Writers waiting for room and the reader waiting for an item share this one condition, so all
  // are woken. Waking a single thread could pick another writer and leave the reader asleep.
  changed_.notify_all();
  return true;
}

bool dunmereReportQueue::offer(observation item) {
  std::lock_guard lock(mu_);
  if (items_.size() >= kCapacity) return false;
  items_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

// Items already queued are still handed out after `stop` fires; nullopt comes only when the queue
// is empty as well. A reader looping on this therefore works through the backlog before it ends.
std::optional<observation> dunmereReportQueue::take(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!changed_.wait(lock, stop, [&] { return !items_.empty(); })) return std::nullopt;
  observation item = std::move(items_.front());
  items_.pop_front();
  changed_.notify_all();
  return item;
}

std::size_t dunmereReportQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void dunmereActionAdapters::begin(const std::string& requestId) {
  action_ = requestId;
  // Forgetting the last report time lets the first progress of the new action through at once,
  // even if the previous action reported a moment ago.
  lastProgress_.reset();
}

// Maps the worker's phases onto those that are reported: "retaining" becomes "verifying", and both
// waiting phases become "complete". For example, "waiting-for-backup" is sent as "complete" with
// the outcome "waiting-for-backup", whatever `outcome` holds.
void dunmereActionAdapters::status(const std::string& workerPhase, const std::string& outcome) {
  std::string phase = workerPhase;
  std::optional<base::Json> extra;
  if (phase == "retaining") phase = "verifying";
  if (phase == "waiting-for-backup") {
    phase = "complete";
    extra = base::Json{{"outcome", "waiting-for-backup"}};
  } else {
    // The rename must come before the next test, so that a "waiting" phase also carries its
    // outcome.
    if (phase == "waiting") phase = "complete";
    if (phase == "complete" && !outcome.empty()) extra = base::Json{{"outcome", outcome}};
  }
  // A cycle that no request started has no id to report under, so nothing is queued for it.
  if (action_.empty()) return;
  (void)queue_.put(observation{action_, phase, extra}, stop_);
}

void dunmereActionAdapters::progress(std::int64_t received, std::int64_t total) {
  const auto now = clock_.monotonic();
  // With the gap of two seconds, reports at 0 s and 2 s pass and one at 1.5 s is dropped. The call
  // where `received` equals `total` passes regardless, so the end of an upload is not held back by
  // the gap.
  if (lastProgress_ && now - *lastProgress_ < kDunmereProgressGap && received != total) return;
  lastProgress_ = now;
  if (action_.empty()) return;
  (void)queue_.offer(observation{action_, "uploading", base::Json{{"received", received}, {"total", total}}});
}

// Blocks for as long as the worker runs. The locals then go in reverse order of declaration, and
// each jthread is joined on the way, so whatever a thread or callback refers to must be declared
// before it or belong to the caller.
void runDunmere(std::stop_token stop, DunmereQueues& queues, const DunmereRunOptions& options) {
  base::Clock& clock = *options.clock;
  startDunmereDiscovery(stop, clock);
  // The module's own tasks end with the service or when the worker returns.
  auto task = [stop](auto body) {
    return std::jthread([stop, body = std::move(body)](std::stop_token own) {
      // The body takes one token but has two reasons to end, so both feed this source. A
      // stop_callback runs at once if its token has already fired, so a stop that comes before the
      // thread gets here is not lost.
      std::stop_source both;
      std::stop_callback fromOwn(own, [&both] { both.request_stop(); });
      std::stop_callback fromService(stop, [&both] { both.request_stop(); });
      body(both.get_token());
    });
  };
  std::jthread folderCommands = task([&queues, &clock](std::stop_token s) { runDunmereFolderCommands(s, queues, clock); });
  setDunmereSerialNumbers([](std::stop_token s) { return boundedDunmereSerialNumbers(std::move(s), kDunmereProbeBudget, quickDunmereSerialNumbers); });
  std::jthread autoSetup = task([&queues, &clock](std::stop_token s) {
    DunmereAutoSetupDeps deps;
    deps.clock = &clock;
    runDunmereAutoSetup(s, queues, deps);
  });
  std::jthread processWatch = task([&queues, &clock](std::stop_token s) {
    DunmereProcessDeps deps;
    deps.clock = &clock;
    runDunmereProcess(s, queues, deps);
  });

  // Declared ahead of the pump and the adapters because both keep references to it.
  dunmereReportQueue reports;
  std::jthread pump([&reports, stop](std::stop_token) {
    while (auto item = reports.take(stop)) reportDunmereAction(stop, item->id, item->phase, item->extra);
  });

  dunmereActivityReporter reporter(stop, sendDunmereActivity, saveDunmereFinalCheck, clock);
  reporter.setProgress(saveDunmereInspectionProgress);

  dunmereActionAdapters actions(reports, stop, clock);
  HostDunmereBroker broker;
  dunmere::Worker worker;
  worker.SelectUploads = selectDunmereUploads;
  worker.Root = platform::fs::joinWindows(dataDir(), kDunmereJobsFolder);
  worker.Config = [settle = options.settle](const dunmere::Context& ctx) {
    auto read = loadDunmere(ctx);
    // The override replaces only a non-zero settle time; a configuration that asks for zero keeps
    // zero.
    if (settle && read.Config.Settle != std::chrono::nanoseconds(0)) read.Config.Settle = *settle;
    return read;
  };
  worker.Completion = [](const dunmere::Context& ctx, std::string_view folder) {
    return dunmere::inspectAdmission(ctx, folder, dunmere::TimeValue::fromSystem(ctx.clock().now()).utc(), std::chrono::nanoseconds(0));
  };
  worker.Broker = &broker;
  // `worker` is captured by reference so that each call reads the Outcome of that moment; a copy
  // would keep the value from before the run.
  worker.Status = [&actions, &worker](const std::string& phase, const std::optional<Failure>&) { actions.status(phase, worker.Outcome); };
  worker.Checked = [](std::chrono::system_clock::time_point checkedAt, std::chrono::system_clock::time_point, const std::optional<Failure>& err) {
    // A pending result is not recorded as a failure, and neither is a check without an error.
    if (err && !dunmere::isPending(*err)) writeDunmereFailure(checkedAt, err);
  };
  worker.Inventory = [stop, &queues](const dunmere::PrepareConfig& cfg, const std::string& folder, const dunmere::Inventory& inv) {
    reportDunmereInventory(stop, folder, cfg, inv);
    queues.dunmereProcessRequests.trySend(base::Signal{});
  };
  worker.Interval = kDunmereInterval;
  worker.ErrorInterval = kDunmereErrorInterval;
  worker.Trigger = &queues.dunmereSyncRequests;
  worker.AutomaticTrigger = &queues.dunmereAutomaticRequests;
  worker.Begin = [&actions](const std::string& id) { actions.begin(id); };
  worker.Progress = [&actions](std::int64_t received, std::int64_t total) { actions.progress(received, total); };
  worker.Activity = [&reporter](dunmere::CycleActivity a) { reporter.Observe(std::move(a)); };
  worker.Cleanup = cleanupDunmere;
  worker.Upload = options.upload;

  (void)worker.Run(dunmere::Context(stop, std::nullopt, &clock));
}

// The `host::` prefix is needed here and in the methods below: without it the name would find the
// member itself.
void AgentDunmereModule::runDunmere(std::stop_token stop) { host::runDunmere(std::move(stop), queues_, options_); }

void AgentDunmereModule::processDunmereFolders(std::stop_token stop, const std::optional<base::Json>& folderCommand, const config& c) {
  std::optional<dunmereFolderCommand> command;
  // A command that is missing or not a JSON object is passed on as no command, and the call still
  // goes ahead with the configuration.
  if (folderCommand && folderCommand->is_object()) command = decodeDunmereFolderCommand(*folderCommand);
  host::processDunmereFolders(std::move(stop), command, c, queues_);
}

base::Json AgentDunmereModule::publicDunmere() {
  auto pub = host::publicDunmere();
  // The process watch's latest check lives in this process only.
  if (auto seen = latestDunmereProcess(); seen && pub.contains("modules") && pub["modules"].is_array()) {
    for (auto& entry : pub["modules"]) {
      if (!entry.is_object() || entry.value("id", base::Json()) != "dunmere" || !entry.contains("site") || !entry["site"].is_object()) continue;
      const auto& site = entry["site"];
      // The check is shown only on the entry for the same site and epoch. One made under epoch 3
      // is left out once the entry says epoch 4, so a result from an earlier assignment is not
      // shown as current.
      if (site.value("id", base::Json()) != seen->Site || !site.contains("epoch") || site["epoch"] != seen->Epoch) continue;
      // Fields can be set only on an object, so a missing or odd status is replaced by an empty
      // one; an existing object keeps its other fields.
      if (!entry.contains("status") || !entry["status"].is_object()) entry["status"] = base::Json::object();
      entry["status"]["processState"] = seen->State;
      entry["status"]["processLastCheckAt"] = seen->Last;
      entry["status"]["processNextCheckAt"] = seen->Next;
    }
  }
  return pub;
}

bool AgentDunmereModule::platformDunmerePresence() { return host::platformDunmerePresence(); }

std::vector<std::string> AgentDunmereModule::platformDunmereSerialNumbers() { return host::platformDunmereSerialNumbers(); }

Result<> AgentDunmereModule::hydrateSet(const std::string& setPath) {
  auto done = dunmere::HydrateSet(setPath);
  if (!done) return fail(done.error().message());
  return {};
}

}  // namespace tarnwick::host
