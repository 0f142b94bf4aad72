/*
 * Checks for, stages and installs releases of the Host through a separate update program, and
 * reports progress to the web service. beginUpdate claims the single operation slot and starts a
 * thread; operate works there without holding the lock for its whole run, and complete publishes
 * the result and frees the slot. The thread shares ownership of the core, so it may outlive the
 * hostUpdate object. Receipts in the data folder carry a staged release and the outcome of an
 * install over a restart, where recoverUpdate picks them up.
 */
#include "host/host_update.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files/atomic_file.h"
#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"

namespace tarnwick::host {

namespace {

constexpr std::size_t kOutputLimit = 8192;
// Receipts are read from fewer bytes than the output limit: "under 8192 bytes".
constexpr std::size_t kReceiptLimit = 8191;
// The ready receipt keeps a staged release, the pending one names an install that was begun, and
// the failed one tells that an install ended in error.
constexpr std::string_view kReadyFile = "update-ready.json";
constexpr std::string_view kPendingFile = "update-pending.json";
constexpr std::string_view kFailedFile = "update-failed.json";
constexpr std::string_view kRunnerFile = "update-runner";
// 512 shifted left by 20 bits is 536,870,912 bytes, the most that is read when the update program
// is copied.
constexpr std::size_t kProgramLimit = std::size_t{512} << 20;
constexpr std::string_view kStatusPath = "/api/hosts/update-status";

Result<std::string> readDataFile(std::string_view name, std::size_t limit) {
  auto path = hostPath(dataFile(name));
  if (!path) return std::unexpected(path.error());
  auto text = base::readFileLimited(*path, limit);
  if (!text) return std::unexpected(fileError(text.error()));
  return *text;
}

Result<> removeDataFile(std::string_view name) {
  auto path = hostPath(dataFile(name));
  if (!path) return std::unexpected(path.error());
  if (auto removed = base::removeFileIfExists(*path); !removed) return std::unexpected(fileError(removed.error()));
  return {};
}

// A receipt's object, or nothing when it is missing, too large or does not decode.
std::optional<base::Json> readReceipt(std::string_view name) {
  auto text = readDataFile(name, kReceiptLimit);
  if (!text) return std::nullopt;
  base::StrictJsonOptions options;
  options.maxBytes = kReceiptLimit;
  auto j = base::parseStrict(*text, options);
  if (!j) return std::nullopt;
  return *j;
}

// Equal JSON values of the same kind (a text never equals a number).
bool sameMember(const base::Json& a, const base::Json& b, const char* key) {
  // A key missing on either side is no match, so a receipt without a version or build never passes
  // for the pending install.
  auto x = a.find(key);
  auto y = b.find(key);
  if (x == a.end() || y == b.end()) return false;
  if (x->is_string() != y->is_string() || x->is_number() != y->is_number()) return false;
  return *x == *y;
}

bool namesPending(const base::Json& receipt, const base::Json& pending) {
  return sameMember(receipt, pending, "version") && sameMember(receipt, pending, "build");
}

}  // namespace

// The stage goes into the ready receipt, where a later install needs it, but is kept out of the
// snapshot.
base::Json updateStateToJson(const updateState& s, bool withStage) {
  base::Json j = base::Json::object();
  j["phase"] = s.Phase;
  j["version"] = s.Version;
  j["build"] = s.Build;
  if (withStage && !s.Stage.empty()) j["stage"] = s.Stage;
  if (!s.Message.empty()) j["message"] = s.Message;
  return j;
}

Result<updateState> decodeUpdateState(std::string_view text) {
  base::StrictJsonOptions options;
  options.maxBytes = kOutputLimit;
  auto j = base::parseStrict(text, options);
  if (!j) return fail("invalid update response");
  updateState s;
  auto text_ = [&](const char* key, std::string& into) {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text_("phase", s.Phase) || !text_("version", s.Version) || !text_("stage", s.Stage) || !text_("message", s.Message)) {
    return fail("invalid update response");
  }
  if (auto it = j->find("build"); it != j->end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("invalid update response");
    // Without this test a number such as 9223372036854775808 would turn negative in the signed
    // conversion below.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fail("invalid update response");
    s.Build = it->get<std::int64_t>();
  }
  return s;
}

// Only the action is required. A missing build becomes 0, which beginUpdate takes as no particular
// build: an install then uses the build it already knows.
std::optional<updateCommand> decodeUpdateCommand(const base::Json& member) {
  if (!member.is_object()) return std::nullopt;
  updateCommand command{replyText(member, "id"), replyText(member, "action"), replyInteger(member, "build").value_or(0)};
  if (command.Action.empty()) return std::nullopt;
  return command;
}

// Compares number by number, so "1.10" is newer than "1.9". The shorter list is padded with zeros,
// which makes "1.2" and "1.2.0" equal and neither newer. A version that does not parse on either
// side gives false, so it never counts as an upgrade.
bool versionNewer(std::string_view candidate, std::string_view running) {
  auto parts = [](std::string_view v) -> std::optional<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    if (v.empty()) return std::nullopt;
    for (;;) {
      auto dot = v.find('.');
      auto piece = v.substr(0, dot);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // from_chars stops at the first character that is not a digit, so the end test is what
      // refuses "2b". An overflowing number and a ninth part are refused too.
      if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || out.size() >= 8) return std::nullopt;
      out.push_back(n);
      if (dot == std::string_view::npos) return out;
      v.remove_prefix(dot + 1);
    }
  };
  auto a = parts(candidate);
  auto b = parts(running);
  if (!a || !b) return false;
  a->resize(std::max(a->size(), b->size()));
  b->resize(a->size());
  return *a > *b;
}

std::string updaterExecutable() {
  return (std::filesystem::path(platform::process::ownExecutable()).parent_path() / std::string(updaterProgramName())).string();
}

// The mutex guards state, busy and checked; options are set once, before an operation can start.
// Only the thread that set busy may run operate and complete, and the slow work between them is
// done without the lock so that snapshots stay quick.
struct hostUpdate::Core {
  HostUpdateOptions options;
  std::mutex mu;
  std::condition_variable idle;
  updateState state;
  bool busy = false;
  // When the last operation of any kind ended, failed ones included. Empty means that the next
  // check need not wait.
  std::optional<std::chrono::steady_clock::time_point> checked;

  // Posts phase, build and version (and the job when given) to the web service.
  Result<> reportUpdate(const updateState& s, const std::string& job) {
    // Read anew for each report, so the server and token saved at that moment are used.
    auto c = readConfig();
    if (!c) return std::unexpected(c.error());
    base::Json body = base::Json::object();
    body["phase"] = s.Phase;
    body["build"] = s.Build;
    body["version"] = s.Version;
    if (!job.empty()) body["jobId"] = job;
    return post({}, options.client, c->Server, kStatusPath, c->HostToken, body);
  }

  // One run of the update program with `verb` and "host"; its output read strictly.
  Result<updateState> runUpdater(const std::string& verb) {
    platform::process::ProcessOptions run;
    run.timeout = options.programLimit;
    run.maxOutputBytes = kOutputLimit;
    auto result = platform::process::runProcess(options.updater, {verb, "host"}, run);
    if (!result) return fail("the update program did not run: " + result.error().message);
    if (result->exitCode != 0) return fail("the update program failed");
    // Cut output is refused before parsing, since what is left of it could not be trusted to be
    // the whole answer.
    if (result->outputCut || result->standardOutput.size() > kOutputLimit) return fail("invalid update response");
    return decodeUpdateState(result->standardOutput);
  }

  // The order matters. The service is told first, and if that fails nothing is installed. The
  // pending receipt is on disk before the runner starts, because reportRecoveredUpdate can settle
  // the outcome only from that record if this process does not live to see it.
  Result<> applyHostUpdate(const updateState& staged, const std::string& job) {
    updateState installing = staged;
    installing.Phase = "installing";
    installing.Message.clear();
    if (auto reported = reportUpdate(installing, job); !reported) return reported;
    {
      std::lock_guard lock(mu);
      state = installing;
    }
    if (auto p = protectDirectory(dataDir()); !p) return p;
    // A failure left by an earlier try of the same version and build would otherwise make
    // reportRecoveredUpdate call this new install failed.
    if (auto removed = removeDataFile(kFailedFile); !removed) return removed;
    base::Json pending = base::Json::object();
    pending["build"] = staged.Build;
    pending["jobId"] = job;
    // Written in advance as the body of the final report; reportRecoveredUpdate replaces the phase
    // with the real outcome before sending it.
    pending["phase"] = "completed";
    pending["version"] = staged.Version;
    if (auto w = writeStateFile(dataDir(), kPendingFile, base::dumpCompact(pending)); !w) return w;
      auto bytes = base::readFileLimited(options.updater, kProgramLimit);
    if (!bytes) return std::unexpected(fileError(bytes.error()));
    auto runnerPath = hostPath(dataFile(kRunnerFile));
    if (!runnerPath) return std::unexpected(runnerPath.error());
    // The install runs from this copy in the data folder, not from the update program's own file.
    // Mode 0700 lets only the owner read, write and run it.
    if (auto w = base::writeFileAtomic(*runnerPath, *bytes, 0700); !w) return std::unexpected(fileError(w.error()));
    // Run through the descriptor held from here on, never by its name again.
    auto runner = platform::fs::openForReading(runnerPath->string(), "update runner", platform::fs::FinalLink::refuse);
    if (!runner) return fail(runner.error().message());
    platform::process::ProcessOptions run;
    run.timeout = options.applyLimit;
    run.programFd = runner->fd();
    auto applied = platform::process::runProcess(runnerPath->string(), {"apply", "host", staged.Stage, "", "0"}, run);
    if (!applied) return fail("the update runner did not finish: " + applied.error().message);
    if (applied->exitCode != 0) return fail("the update runner failed");
    return {};
  }

  // Works on the state as it was before beginUpdate changed the phase. With build 41 staged and 42
  // approved, an install runs the "stage" verb again: if that yields 42 it is reported and
  // applied, and if it yields 43 the operation fails.
  void operate(updateState previous, std::int64_t build, std::string action, std::string job) {
    updateState result = previous;
    Result<> outcome;
    // Only the release the service approved is installed; a stage of another build is
    // staged over first, and the stage must then yield the approved build.
    bool applyStaged = action == "restart" || (action == "install" && previous.Phase == "ready" && (build == 0 || previous.Build == build));
    if (applyStaged) {
      result.Phase = "installing";
      outcome = applyHostUpdate(previous, job);
    } else {
      auto output = runUpdater(action == "check" ? "check" : "stage");
      if (!output) {
        outcome = std::unexpected(output.error());
      } else {
        result = *output;
        if (build != 0 && result.Build != build) {
          outcome = fail("the approved release changed");
        } else if (action != "check" && result.Phase == "ready") {
          outcome = reportUpdate(result, job);
          if (outcome && action == "install") {
            outcome = applyHostUpdate(result, job);
            if (outcome) result.Phase = "installing";
          }
        }
      }
    }
    complete(std::move(result), outcome, build, action, job);
  }

  void complete(updateState result, const Result<>& outcome, std::int64_t build, const std::string& action, const std::string& job) {
    bool reportError = false;
    {
      std::lock_guard lock(mu);
      busy = false;
      // Set after failures too, so a failing check is also held to the spacing.
      checked = options.clock->monotonic();
      if (!outcome) {
        // When the update program gave no build, the approved one stands in, so that the failure
        // can still be reported against it.
        if (result.Build == 0) result.Build = build;
        result.Phase = "error";
        result.Message = std::string(kUpdateCouldNotFinish);
        // A failed check shows only in the local state; other failures are sent to the service
        // when a build is known.
        reportError = action != "check" && result.Build > 0;
      }
      state = result;
      // Written under the lock, as reportRecoveredUpdate deletes receipts under it too and the two
      // must not interleave. A failed write is let pass: the stage stays usable in this process
      // but is not found after a restart.
      if (state.Phase == "ready") (void)writeStateFile(dataDir(), kReadyFile, base::dumpCompact(updateStateToJson(state, true)));
    }
    idle.notify_all();
    if (reportError) {
      // Its own task, so that a slow service does not hold the next operation back.
      std::thread([self = this->self(), result, job] { (void)self->reportUpdate(result, job); }).detach();
    }
  }

  std::shared_ptr<Core> self();
  // Weak because a shared pointer to itself would keep the core alive for good. self() lends a
  // strong one to the reporting thread.
  std::weak_ptr<Core> weak;
};

std::shared_ptr<hostUpdate::Core> hostUpdate::Core::self() { return weak.lock(); }

hostUpdate::hostUpdate(HostUpdateOptions options) : core_(std::make_shared<Core>()) {
  if (options.updater.empty()) options.updater = updaterExecutable();
  core_->options = std::move(options);
  core_->weak = core_;
}

// Does not wait for a running operation; its thread holds its own share of the core.
hostUpdate::~hostUpdate() = default;

// Success means that the operation was started, or that a check was skipped as too soon; how it
// ends is seen in updateSnapshot. The test of busy and its setting share one lock, so of two
// callers only one gets the slot.
Result<> hostUpdate::beginUpdate(const std::string& action, std::int64_t build, const std::string& job) {
  auto& c = *core_;
  updateState previous;
  {
    std::lock_guard lock(c.mu);
    if (c.busy) return fail("an update operation is already running");
    // Pins the install to the build known now, so that a different release found while staging is
    // refused by operate.
    if (action == "install" && build == 0) {
      build = c.state.Build;
      if (build < 1) return fail("check for an update before approving it");
    }
    if (action == "restart" && (c.state.Phase != "ready" || (build != 0 && c.state.Build != build))) return fail("the update is not ready to restart");
    if (action == "check" && c.checked && c.options.clock->monotonic() - *c.checked < c.options.checkSpacing) return {};
    if (action != "check" && action != "stage" && action != "restart" && action != "install") return fail("invalid update action");
    c.busy = true;
    // Copied before the phase is overwritten: operate looks for "ready" in this copy to decide
    // whether the stage can be applied.
    previous = c.state;
    c.state.Phase = action == "check" ? "checking" : action == "restart" ? "installing" : "downloading";
  }
  std::thread([core = core_, previous, build, action, job] { core->operate(previous, build, action, job); }).detach();
  return {};
}

base::Json hostUpdate::updateSnapshot() {
  std::lock_guard lock(core_->mu);
  updateState s = core_->state;
  if (s.Phase.empty()) s.Phase = "current";
  return updateStateToJson(s, false);
}

// Takes up a staged release from the ready receipt, unless an operation is already running, and
// then settles an install that was begun earlier.
void hostUpdate::recoverUpdate(const config& c) {
  if (auto ready = readReceipt(kReadyFile)) {
    // Dumped back to text so that the receipt passes the same field checks as the update program's
    // output.
    auto state = decodeUpdateState(ready->dump());
    // Only a release newer than the one running is kept: an older stage would be a downgrade.
    if (state && state->Phase == "ready" && versionNewer(state->Version, kAgentVersion)) {
      std::lock_guard lock(core_->mu);
      if (!core_->busy) core_->state = *state;
    }
  }
  reportRecoveredUpdate(c);
}

// Settles a begun install from its receipts. With 2.4.0 pending, a failed receipt for the same
// version and build means "error"; without one, running 2.4.0 means "completed"; otherwise nothing
// is reported yet. The receipts are removed only after the service took the report, so a failed
// post is tried again on the next call.
void hostUpdate::reportRecoveredUpdate(const config& c) {
  auto pendingBytes = readDataFile(kPendingFile, kReceiptLimit);
  if (!pendingBytes) return;
  base::StrictJsonOptions options;
  options.maxBytes = kReceiptLimit;
  auto pending = base::parseStrict(*pendingBytes, options);
  if (!pending) return;
  std::string outcome;
  auto failed = readReceipt(kFailedFile);
  if (failed && failed->value("phase", base::Json()) == "error" && namesPending(*failed, *pending)) {
    outcome = "error";
  } else if (pending->value("version", base::Json()) == std::string(kAgentVersion)) {
    outcome = "completed";
  } else {
    return;  // not ended yet, or ended without a receipt: looked at again after the next heartbeat
  }
  auto& core = *core_;
  {
    // clearRecoveredUpdateState
    std::lock_guard lock(core.mu);
    auto version = pending->find("version");
    auto build = pending->find("build");
    // The state is touched only while it still offers this same release as ready; a newer stage or
    // a running operation is left alone.
    if (!core.busy && core.state.Phase == "ready" && version != pending->end() && version->is_string() && *version == core.state.Version &&
        build != pending->end() && build->is_number_integer() && build->get<std::int64_t>() == core.state.Build) {
      if (outcome == "error") {
        core.state.Phase = "error";
        core.state.Stage.clear();
        core.state.Message = std::string(kUpdateDidNotFinish);
      } else {
        core.state = updateState{};
      }
      // Lets the next check run at once instead of waiting out the spacing.
      core.checked.reset();
    }
  }
  base::Json report = *pending;
  report["phase"] = outcome;
  if (!post({}, core.options.client, c.Server, kStatusPath, c.HostToken, report)) return;
  // clearRecoveredUpdateReceipts
  std::lock_guard lock(core.mu);
  // The lock was free during the post, so an operation may have started since; its receipts must
  // not be removed.
  if (core.busy) return;
  auto again = readDataFile(kPendingFile, kReceiptLimit);
  if (!again || *again != *pendingBytes) return;  // a newer install wrote it meanwhile
  // The pending receipt goes first. If it cannot be removed, the failed one stays beside it and
  // the next call reaches the same verdict.
  if (!removeDataFile(kPendingFile)) return;
  for (auto name : {kReadyFile, kFailedFile}) {
    // A ready receipt for another release is kept, since it may name a newer stage.
    if (auto receipt = readReceipt(name); receipt && namesPending(*receipt, *pending)) (void)removeDataFile(name);
  }
}

// False means that the time ran out. True covers the operation only: an error report on its own
// thread may still be under way.
bool hostUpdate::waitUntilIdleForTesting(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mu);
  return core_->idle.wait_for(lock, limit, [&] { return !core_->busy; });
}

updateState hostUpdate::stateForTesting() {
  std::lock_guard lock(core_->mu);
  return core_->state;
}

}  // namespace tarnwick::host
