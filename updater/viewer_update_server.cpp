/*
 * Runs viewer update operations behind a named pipe, where a connection carries one small JSON
 * request and gets at most one reply. A request other than "status" first claims the phase under
 * the mutex, then a detached thread does the slow work without it and stores the outcome. Replies
 * are built from that shared phase, manifest and stage folder, so clients follow progress by
 * asking again. An install needs a stage that is ready, and it is carried out by a separate copy
 * of the updater program.
 */
#include "updater/viewer_update_server.h"

#include <fcntl.h>

#include <vector>

#include "platform/fs/host_files.h"

#include <nlohmann/json.hpp>

#include "platform/services/service_manager.h"
#include "updater/private_dir.h"
#include "updater/check.h"
#include "updater/first_json_value.h"
#include "updater/install.h"
#include "updater/installed_release.h"
#include "updater/program_names.h"
#include "updater/stage_cache.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::string_view kViewer = "technician";
constexpr std::size_t kConnectionsPerAccount = 4;
constexpr std::size_t kConnectionsInAll = 64;

bool isRunningPhase(std::string_view phase) { return phase == "checking" || phase == "downloading" || phase == "installing"; }

std::string rejection() { return R"({"phase":"rejected"})"; }

// Reads until the first JSON object is complete, the peer stops, or the limit is reached.
std::expected<std::string, std::string> readFirstObject(platform::pipes::PipeConnection& connection, std::size_t limit) {
  auto text = connection.readUntil(limit, [](std::string_view t) { return endOfFirstObject(t).has_value(); });
  if (!text) return std::unexpected(text.error().message);
  return *text;
}

// Copies `program` into a new owner-only executable file of the held folder and gives it
// open for reading, ready to be run from its descriptor.
std::expected<platform::fs::OpenFile, std::string> copyProgram(const std::filesystem::path& program, const platform::fs::HeldFolder& folder, const std::string& name) {
  auto source = platform::fs::openForReading(program.string(), program.filename().string());
  if (!source) return std::unexpected("copy " + displayPath(program) + ": " + source.error().message());
  auto target = folder.openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0700);
  if (!target) return std::unexpected(target.error().message());
  std::vector<char> buf(1 << 16);
  while (true) {
    auto got = source->read(buf.data(), buf.size());
    if (got.failure && got.failure->kind() == platform::fs::FailureKind::EndOfData) break;
    if (got.failure) return std::unexpected("copy " + displayPath(program) + ": " + got.failure->message());
    if (auto put = target->writeAll(std::string_view(buf.data(), got.count)); !put) return std::unexpected("copy " + displayPath(program) + ": " + put.error().message());
  }
  // A write can fail as late as the flush or the close, so both are checked before the copy counts
  // as complete.
  if (auto synced = target->sync(); !synced) return std::unexpected("copy " + displayPath(program) + ": " + synced.error().message());
  if (auto closed = target->close(); !closed) return std::unexpected("copy " + displayPath(program) + ": " + closed.error().message());
  // Running a file that is still open for writing fails, so it is opened again to be run.
  auto runnable = folder.openFile(name, O_RDONLY);
  if (!runnable) return std::unexpected(runnable.error().message());
  return std::move(*runnable);
}

}  // namespace

ViewerUpdateService::ViewerUpdateService(const Context& ctx, std::filesystem::path updaterProgram)
    : ctx_(ctx), updaterProgram_(std::move(updaterProgram)) {}

// The constructor is private so that instances made here are owned by a shared_ptr; without such
// an owner, shared_from_this in startViewerUpdate would throw.
std::shared_ptr<ViewerUpdateService> ViewerUpdateService::create(const Context& ctx, std::filesystem::path updaterProgram) {
  return std::shared_ptr<ViewerUpdateService>(new ViewerUpdateService(ctx, std::move(updaterProgram)));
}

void ViewerUpdateService::waitForOperationsForTesting() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::expected<void, std::string> ViewerUpdateService::startViewerUpdate(std::string_view action) {
  if (action != "check" && action != "stage" && action != "apply") return std::unexpected("unsupported Viewer update action");
  std::filesystem::path folder;
  {
    std::lock_guard lock(mu_);
    // A request during a running operation succeeds without starting anything, and the caller then
    // sees the phase of the one under way: "check" during a download is normally answered with
    // "downloading".
    if (isRunningPhase(phase_)) return {};
    if (action == "apply" && (phase_ != "ready" || folder_.empty())) return std::unexpected("Viewer update is not ready");
    phase_ = action == "check" ? "checking" : action == "stage" ? "downloading" : "installing";
    folder = folder_;
    // Counted before the thread exists, so a wait that begins right after this call cannot miss
    // the operation.
    ++running_;
  }
  std::thread([self = shared_from_this(), a = std::string(action), folder] {
    self->runOperation(a, folder);
    std::lock_guard lock(self->mu_);
    --self->running_;
    self->idle_.notify_all();
  }).detach();
  return {};
}

// The slow work runs without the mutex, so status requests are answered during a long download.
// The folder is the copy taken when the phase was claimed.
void ViewerUpdateService::runOperation(std::string action, std::filesystem::path folder) {
  if (action == "apply") {
    // On success the phase stays "installing" until the install restarts the service.
    if (!apply(folder)) {
      std::lock_guard lock(mu_);
      phase_ = "error";
    }
    return;
  }
  finish(action == "check" ? check() : stage());
}

// The order matters: a saved failure is taken and reported before anything else, then a release
// already in the stage cache counts as ready without a new lookup, and only then is Check asked.
std::expected<OperationOutcome, std::string> ViewerUpdateService::check() {
  if (TakeFailure(kViewer)) return OperationOutcome{"failed", {}, {}, true};
  auto staged = Cached(ctx_, kViewer);
  if (!staged.folder.empty()) return OperationOutcome{"ready", staged.manifest, staged.folder};
  auto found = Check(kViewer, ctx_.settings, ctx_.clock);
  if (!found) return std::unexpected(found.error());
  if (found->document.empty()) return OperationOutcome{"current", {}, {}};
  return OperationOutcome{"available", found->manifest, {}};
}

std::expected<OperationOutcome, std::string> ViewerUpdateService::stage() {
  (void)TakeFailure(kViewer);
  auto staged = Stage(ctx_, kViewer);
  if (!staged) return std::unexpected(staged.error());
  if (staged->folder.empty()) return OperationOutcome{"current", {}, {}};
  return OperationOutcome{"ready", staged->manifest, staged->folder};
}

void ViewerUpdateService::finish(const std::expected<OperationOutcome, std::string>& outcome) {
  std::lock_guard lock(mu_);
  if (!outcome) {
    phase_ = "error";
    return;
  }
  phase_ = outcome->phase;
  // A phase-only outcome keeps the manifest and folder, as an error does above. Other outcomes
  // overwrite both, so "available" or "current" also clears the folder of an earlier stage.
  if (outcome->phaseOnly) return;
  manifest_ = outcome->manifest;
  folder_ = outcome->folder;
}

std::expected<void, std::string> ViewerUpdateService::apply(const std::filesystem::path& folder) {
  // The runner is written into the held release folder and started from its own
  // descriptor, so no folder path is trusted between the copy and the start.
  auto rootPath = CacheRoot();
  if (!rootPath) return std::unexpected(rootPath.error());
  // Only a direct child of the cache root is accepted: with root C, the folder C/r1 passes and
  // C/r1/x does not, since its parent is C/r1.
  if (!samePath(folder.parent_path(), *rootPath)) return std::unexpected("invalid update stage");
  auto root = privateDir(*rootPath);
  if (!root) return std::unexpected(root.error());
  auto release = root->openFolder(folder.filename().string());
  if (!release) return std::unexpected(release.error().message);
  if (auto ok = secureDirectory(*release); !ok) return std::unexpected(ok.error());
  const std::string runnerName(kServiceUpdateRunner);
  // An earlier attempt may have left a runner, which would make the exclusive create in
  // copyProgram fail; finding none is fine.
  if (auto gone = release->removeFile(runnerName); !gone && !gone.error().hasKind(platform::fs::FailureKind::NotFound))
    return std::unexpected(gone.error().message());
  auto runner = copyProgram(updaterProgram_, *release, runnerName);
  if (!runner) return std::unexpected(runner.error());
  // Success means only that the runner was started. Its result shows up later, through the
  // installed build or the pending failure that the snapshot looks at.
  auto started = ctx_.processes.startDetached(release->path() / runnerName, {"service-apply", std::string(kViewer), displayPath(folder)}, runner->fd());
  if (!started) return std::unexpected(started.error());
  return {};
}

base::Json ViewerUpdateService::viewerUpdateSnapshot() {
  std::lock_guard lock(mu_);
  if (phase_.empty()) phase_ = "current";
  // Tested before the completion rule below, so a pending failure wins over a recorded build, and
  // the manifest and folder stay. Other phases, such as "ready", are left alone.
  if ((phase_ == "current" || phase_ == "installing") && failurePending(kViewer)) phase_ = "error";
  const auto installed = installedRelease(kViewer);
  // The installer has recorded the release it was to install: the install is over, and the
  // service stands where a service started on the new release would.
  if (phase_ == "installing" && manifest_.Build > 0 && installed.build >= manifest_.Build) {
    phase_ = "current";
    manifest_ = {};
    folder_.clear();
  }
  base::Json out = base::Json::object();
  out["build"] = manifest_.Build;
  out["installedBuild"] = installed.build;
  out["installedVersion"] = installed.version;
  out["phase"] = phase_;
  out["version"] = manifest_.Version;
  return out;
}

void ViewerUpdateService::serveConnection(platform::pipes::PipeConnection& connection) {
  auto text = readFirstObject(connection, kMaxViewerRequestBytes);
  if (!text) return;
  auto request = parseFirstObject(*text, kMaxViewerRequestBytes);
  // Malformed input, an unknown key or a non-text action ends the exchange with no reply. A
  // missing action stays empty, which startViewerUpdate refuses, so that client gets a rejection.
  if (!request || !base::checkKnownKeys(*request, {"action"})) return;
  std::string action;
  if (auto it = request->find("action"); it != request->end()) {
    if (!it->is_string()) return;
    action = it->get<std::string>();
  }
  std::string reply;
  if (action != "status" && !startViewerUpdate(action)) reply = rejection();
  else reply = base::dumpCompact(viewerUpdateSnapshot());
  (void)connection.writeAll(reply + "\n");
}

std::expected<void, std::string> ViewerUpdateService::serveViewerUpdates(std::stop_token stop) {
  auto security = platform::pipes::PipeSecurity::fromSddl(kViewerUpdatePipeSddl);
  if (!security) return std::unexpected(security.error().message);
  auto server = platform::pipes::PipeServer::create(kViewerUpdatePipe, *security, ctx_.clock);
  if (!server) return std::unexpected(server.error().message);
  // Closing the server is how a stop request reaches the serve call below. The callback runs at
  // once if stop was already requested, and it is destroyed before the server it refers to.
  std::stop_callback closeOnStop(stop, [&server] { (*server)->close(); });
  // Connections are served side by side, a few of one account at a time, and the whole
  // exchange gets five seconds on the service's clock: a silent client is dropped then and
  // holds up nobody else meanwhile.
  const platform::pipes::ServeLimits limits{.perAccount = kConnectionsPerAccount, .total = kConnectionsInAll, .exchange = kExchangeDeadline};
  auto ended = (*server)->serve(limits, [this](platform::pipes::PipeConnection& connection, const platform::pipes::PeerCredentials&) { serveConnection(connection); });
  (*server)->close();
  // The function has no success value: even a requested stop comes back as an error, so a caller
  // tells the two apart by its stop token.
  return std::unexpected(ended.message);
}

std::expected<void, std::string> verifyViewerPeer(const platform::pipes::PipeConnection& connection) {
  if (!connection.valid()) return std::unexpected("Viewer update service identity unavailable");
  auto serverPid = connection.serverProcessId();
  if (!serverPid) return std::unexpected(serverPid.error().message);
  platform::services::ServiceManager manager;
  auto status = manager.status(kViewerUpdateServiceName);
  if (!status) return std::unexpected(status.error().message);
  // The process at the pipe's end must be the one the service manager lists as running. Zero is
  // refused by itself, as two missing ids would otherwise compare equal.
  if (*serverPid == 0 || *serverPid != status->processId || status->state != platform::services::ServiceState::running)
    return std::unexpected("Viewer update service identity rejected");
  return {};
}

}  // namespace tarnwick::updater
