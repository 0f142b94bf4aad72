/*
 * Registers, stops, removes and runs the Windows service that performs viewer updates.
 * ViewerService() picks the path by action: "install", "prepare" and "uninstall" talk to the
 * service manager from outside, while "run" is the command line stored in the registration and
 * enters the dispatcher, which calls execute(). There the pipe server works on one thread while
 * another handles control requests, and either side can end the other. Service manager errors are
 * passed on as plain message strings.
 */
#include "updater/viewer_service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"
#include "updater/program_names.h"
#include "updater/viewer_update_server.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::chrono::milliseconds kStopPollInterval{250};
constexpr std::chrono::seconds kStopLimit{30};
constexpr std::chrono::seconds kRestartDelay{10};
constexpr std::chrono::seconds kFailureResetPeriod{86400};

std::string serviceError(const platform::services::ServiceError& e) { return e.message; }

std::expected<std::filesystem::path, std::string> serviceProgram() {
  auto dir = viewerInstallDir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(kViewerServiceProgram);
}

// Must use the same arguments as registration(), or install() would refuse the service that it has
// just created.
std::string expectedCommandLine(const std::string& program) { return platform::services::composeCommandLine(program, {"viewer-service", "run"}); }

platform::services::ServiceConfig registration(const std::string& program) {
  platform::services::ServiceConfig c;
  c.name = std::string(kViewerUpdateServiceName);
  c.displayName = "Tarnwick Viewer Updates";
  c.description = "Installs verified Tarnwick Viewer releases after local approval.";
  c.program = program;
  c.arguments = {"viewer-service", "run"};
  c.startType = platform::services::StartType::automatic;
  c.errorControl = platform::services::ErrorControl::ignore;
  return c;
}

// Can be repeated: it creates the service if it is absent, checks it, sets recovery and makes sure
// that it is running.
std::expected<void, std::string> install(platform::services::ServiceManager& manager) {
  auto program = serviceProgram();
  if (!program) return std::unexpected(program.error());
  std::string path = displayPath(*program);
  auto record = manager.query(kViewerUpdateServiceName);
  // Only "does not exist" leads on to creation; after another error it is unknown whether a
  // service is there.
  if (!record && record.error().code != platform::services::kErrorServiceDoesNotExist) return std::unexpected(serviceError(record.error()));
  if (!record) {
    if (auto made = manager.create(registration(path)); !made) return std::unexpected(serviceError(made.error()));
    // Read back so that a new registration passes the same check as one found in place.
    record = manager.query(kViewerUpdateServiceName);
    if (!record) return std::unexpected(serviceError(record.error()));
  }
  // A service of this name may belong to another program. The check comes before recovery and
  // start, so such a service is neither changed nor launched. Case is ignored, as Windows paths do
  // not depend on it.
  if (!platform::fs::equalsIgnoreCase(platform::services::composeCommandLine(record->config.program, record->config.arguments), expectedCommandLine(path)))
    return std::unexpected("unexpected Viewer update service path");
  if (auto set = manager.setRecovery(kViewerUpdateServiceName, {{platform::services::RecoveryAction::Kind::restart, kRestartDelay}}, kFailureResetPeriod); !set)
    return std::unexpected(serviceError(set.error()));
  auto started = manager.start(kViewerUpdateServiceName);
  if (!started && started.error().code != platform::services::kErrorServiceAlreadyRunning) return std::unexpected(serviceError(started.error()));
  return {};
}

// Returns success only once the state is stopped, since a stop request is accepted before the
// service has ended. With a 250 ms pause and a 30 second limit that is about 120 polls.
std::expected<void, std::string> stopService(const Context& ctx, platform::services::ServiceManager& manager) {
  auto stopped = manager.stop(kViewerUpdateServiceName);
  if (!stopped && stopped.error().code != platform::services::kErrorServiceNotActive) return std::unexpected(serviceError(stopped.error()));
  auto deadline = ctx.clock.monotonic() + kStopLimit;
  while (true) {
    auto status = manager.status(kViewerUpdateServiceName);
    if (!status) return std::unexpected(serviceError(status.error()));
    if (status->state == platform::services::ServiceState::stopped) return {};
    // Checked after the state, so a service that stops just at the limit still counts as stopped.
    if (ctx.clock.monotonic() >= deadline) return std::unexpected("Viewer update service did not stop");
    ctx.clock.sleepFor(kStopPollInterval, {});
  }
}

std::expected<void, std::string> prepareOrUninstall(const Context& ctx, platform::services::ServiceManager& manager, bool uninstall) {
  auto record = manager.query(kViewerUpdateServiceName);
  if (!record) {
    if (record.error().code != platform::services::kErrorServiceDoesNotExist) return std::unexpected(serviceError(record.error()));
    // With no service, uninstalling is already done, but preparing still has to close the viewers.
    return uninstall ? std::expected<void, std::string>{} : stopViewerProcesses();
  }
  // The service is stopped before viewers are closed or the registration is removed. Preparing
  // keeps the registration, and uninstalling leaves viewers open.
  if (auto stopped = stopService(ctx, manager); !stopped) return stopped;
  if (!uninstall) return stopViewerProcesses();
  if (auto removed = manager.remove(kViewerUpdateServiceName); !removed) return std::unexpected(serviceError(removed.error()));
  return {};
}

std::expected<void, std::string> runService(const Context& ctx) {
  viewerUpdateService handler(ctx, platform::process::ownExecutable());
  auto ran = platform::services::runServiceDispatcher(kViewerUpdateServiceName, handler);
  if (!ran) return std::unexpected(serviceError(ran.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> ViewerService(const Context& ctx, std::string_view action) {
  if (action == "run") return runService(ctx);
  // Unknown actions are refused before a service manager is opened.
  if (action != "install" && action != "prepare" && action != "uninstall") return std::unexpected("unsupported Viewer service action");
  platform::services::ServiceManager manager;
  if (action == "install") return install(manager);
  return prepareOrUninstall(ctx, manager, action == "uninstall");
}

// Stays in this call for the life of the service and returns its exit status.
platform::services::ServiceExit viewerUpdateService::execute(const std::vector<std::string>&, platform::services::ServiceControlRequests& requests, platform::services::ServiceStatusSink& status) {
  status.report(platform::services::ServiceState::startPending, false);
  auto service = ViewerUpdateService::create(ctx_, updaterProgram_);
  // Declared before the server thread, whose lambda uses it by reference; the thread is joined
  // first when the function returns.
  std::stop_source serverEnded;
  std::jthread server([&](std::stop_token stop) {
    (void)service->serveViewerUpdates(stop);
    // Wakes the control loop when serving ends by itself, so the service does not stay "running"
    // without a pipe.
    serverEnded.request_stop();
  });
  status.report(platform::services::ServiceState::running, true);
  while (true) {
    auto request = requests.next(serverEnded.get_token());
    // No request means that the server has ended, so the service exits with code 1 and not as a
    // normal stop.
    if (!request) {
      server.request_stop();
      return {true, 1};
    }
    if (*request == platform::services::ServiceControl::interrogate) {
      status.report(platform::services::ServiceState::running, true);
      continue;
    }
    // Every request other than interrogate is treated as a stop. The thread's destructor then
    // waits for the server loop, so the exit status is returned only after serving has ended.
    status.report(platform::services::ServiceState::stopPending, false);
    server.request_stop();
    return {false, 0};
  }
}

}  // namespace tarnwick::updater
