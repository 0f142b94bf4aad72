/*
 * Installs, stops, restarts and removes the two Windows services of a Host, and ends native Host
 * processes left running. Installing verifies the native program first, then creates and starts
 * its service and after it the agent's. Before an update, prepareInstall() stops the services and
 * then the remaining processes, and resumeServices() starts the installed services again. Failed
 * service calls are turned into the agent's errors, with a few codes such as "already running"
 * accepted as the wanted state.
 */
#include "host/service_install.h"

#include "base/strings/ascii.h"

#include <algorithm>

#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/install_repair.h"
#include "host/native_host.h"
#include "host/server_clock.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/process_list.h"

namespace tarnwick::host {
namespace {

constexpr auto kStopLimit = std::chrono::seconds(30);
constexpr auto kProfileLimit = std::chrono::seconds(30);

Result<> setRecovery(platform::services::ServiceManager& manager, std::string_view name) {
  auto r = manager.setRecovery(name, {{platform::services::RecoveryAction::Kind::restart, std::chrono::seconds(30)}}, std::chrono::seconds(86400));
  if (!r) return std::unexpected(fromService(r.error()));
  return {};
}

// The service must exist before recovery can be set, and recovery is set before the start so that
// it covers the first run too. An existing matching service or one already running is accepted, so
// installing can be repeated.
Result<> installOne(platform::services::ServiceManager& manager, const ServiceSettings& settings, const std::string& program, const std::string& argument) {
  if (auto e = ensureService(manager, settings, program, {argument}); !e) return e;
  if (auto r = setRecovery(manager, settings.name); !r) return r;
  return startInstalledService(manager, settings.name);
}

// Ends the process only if its full image path is the given program; one with the same file name
// from another folder counts as done and keeps running.
Result<> stopOpenedHostProcess(pid_t pid, const std::filesystem::path& program) {
  if (platform::process::processEnded(pid)) return {};
  auto image = platform::process::processImagePath(pid);
  if (!image) {
    // The path may be unreadable because the process is just ending, so it gets 5 s to disappear
    // before this becomes a failure.
    if (platform::process::waitForProcessEnd(pid, std::chrono::milliseconds(5000))) return {};
    return std::unexpected(wrap("identify Host process " + std::to_string(pid) + ": %w", makeError(image.error().message)));
  }
  // Both paths are normalized and lowercased, so /a/../b/Host.exe equals /b/host.exe.
  if (base::asciiLower(std::filesystem::path(*image).lexically_normal().string()) != base::asciiLower(program.lexically_normal().string())) return {};
  if (auto t = platform::process::terminateProcess(pid); !t) {
    // Termination can fail on a process that is already closing; what counts is whether it is gone
    // within 30 s.
    if (platform::process::waitForProcessEnd(pid, std::chrono::milliseconds(30000))) return {};
    return std::unexpected(wrap("stop Host process " + std::to_string(pid) + ": %w", makeError(t.error().message)));
  }
  if (platform::process::waitForProcessEnd(pid, std::chrono::milliseconds(30000))) return {};
  return fail("the Host process did not close; setup has not replaced any files");
}

void writePrepareLog(const Result<>& outcome) {
  // If the directory cannot be protected, no log is written. The log is only a record, and its
  // failure does not change the outcome of the preparation.
  if (!protectDirectory(dataDir())) return;
  // Whole seconds, so the stamp carries no fraction.
  auto stamp = formatRfc3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::string line = stamp + " " + (outcome ? std::string("Host services stopped safely") : outcome.error().message) + "\n";
  (void)writeStateFile(dataDir(), "update-prepare.log", line);
}

// The services are stopped before stray processes are ended, because installOne() gives them a
// restart as recovery and a process ended under a running service could come back. The first
// failure ends the preparation.
Result<> prepareSteps(platform::services::ServiceManager& manager, base::Clock& clock) {
  if (auto p = prepareHostInstallDirectory(manager, clock); !p) return p;
  for (auto name : {kServiceName, kNativeHostServiceName}) {
    auto record = manager.query(name);
    if (!record) {
      // A service that was never installed has nothing to stop, as on a first installation.
      if (record.error().code == platform::services::kErrorServiceDoesNotExist) continue;
      return std::unexpected(fromService(record.error()));
    }
    if (auto s = stopInstalledService(manager, name, clock); !s) return s;
  }
  return stopHostProcesses(hostExecutable());
}

}  // namespace

Error fromService(const platform::services::ServiceError& e) { return makeError(e.message); }

ServiceSettings nativeHostServiceSettings() {
  return {std::string(kNativeHostServiceName), "Tarnwick Host", "Unattended remote support; accepts authorized technicians only."};
}

ServiceSettings agentServiceSettings() {
  return {std::string(kServiceName), "Tarnwick Host Enrollment", "Reports this PC's support availability. Cannot access other customer PCs."};
}

// Null pointers and successes are skipped. Failures "a" and "b" give the text "a", a line break
// and "b", with the kind and status of the first failure, which is also attached as the cause.
Result<> joinFailures(std::initializer_list<const Result<>*> results) {
  std::string text;
  for (const auto* r : results) {
    if (r == nullptr || *r) continue;
    if (!text.empty()) text += "\n";
    text += r->error().message;
  }
  if (text.empty()) return {};
  for (const auto* r : results) {
    if (r != nullptr && !*r) {
      Error e = r->error();
      Error joined = makeError(text, e.kind);
      joined.status = e.status;
      // Moves e away, so its kind and status have to be read before this.
      joined.cause = std::make_shared<const Error>(std::move(e));
      return std::unexpected(joined);
    }
  }
  return fail(text);
}

// An existing service is only compared, never changed: its display name, description and start
// type stay as they are.
Result<> ensureService(platform::services::ServiceManager& manager, const ServiceSettings& settings, const std::string& program, const std::vector<std::string>& arguments) {
  platform::services::ServiceConfig config;
  config.name = settings.name;
  config.displayName = settings.displayName;
  config.description = settings.description;
  config.program = program;
  config.arguments = arguments;
  config.startType = platform::services::StartType::automatic;
  config.errorControl = platform::services::ErrorControl::ignore;
  auto created = manager.create(config);
  if (created) return {};
  if (created.error().code != platform::services::kErrorServiceExists) return std::unexpected(fromService(created.error()));
  auto existing = manager.query(settings.name);
  if (!existing) return std::unexpected(fromService(existing.error()));
  // Both command lines are composed by the same function, so quoting cannot make equal commands
  // differ. Case is ignored, as Windows does in paths.
  auto expected = platform::services::composeCommandLine(program, arguments);
  auto actual = platform::services::composeCommandLine(existing->config.program, existing->config.arguments);
  if (base::asciiLower(expected) == base::asciiLower(actual)) return {};
  return fail("existing " + settings.name + " service has an unexpected program path");
}

Result<> startInstalledService(platform::services::ServiceManager& manager, std::string_view name) {
  auto r = manager.start(name);
  if (r || r.error().code == platform::services::kErrorServiceAlreadyRunning) return {};
  return std::unexpected(fromService(r.error()));
}

Result<> stopInstalledService(platform::services::ServiceManager& manager, std::string_view name, base::Clock& clock) {
  // A service that is not running is no failure; the loop below then finds it stopped.
  if (auto s = manager.stop(name); !s && s.error().code != platform::services::kErrorServiceNotActive) return std::unexpected(fromService(s.error()));
  auto end = clock.monotonic() + kStopLimit;
  for (;;) {
    auto status = manager.status(name);
    if (!status) return std::unexpected(fromService(status.error()));
    // The state is tested before the time limit, so a service that stops during the last 250 ms
    // pause still succeeds.
    if (status->state == platform::services::ServiceState::stopped) return {};
    if (clock.monotonic() >= end) return fail("timed out stopping " + std::string(name) + "; setup has not replaced any files");
    clock.sleepFor(std::chrono::milliseconds(250), {});
  }
}

Result<> stopHostProcesses(std::string_view programPath) {
  auto program = hostPath(programPath);
  if (!program) return std::unexpected(program.error());
  auto snapshot = platform::process::processSnapshot();
  if (!snapshot) return fail(snapshot.error().message);
  // The file name is a cheap first filter over the snapshot; the full path is compared for each
  // match afterwards. The first process that cannot be ended stops the search.
  auto wanted = base::asciiLower(program->filename().string());
  for (const auto& p : *snapshot) {
    if (base::asciiLower(p.exeName) != wanted) continue;
    if (auto s = stopOpenedHostProcess(p.pid, *program); !s) return s;
  }
  return {};
}

Result<> installService(base::Clock& clock) {
  platform::services::ServiceManager manager;
  if (auto p = prepareHostInstallDirectory(manager, clock); !p) return p;
  // The program must run and identify itself before any service is registered for it. A failed
  // start, a non-zero exit status or other output ends the installation here.
  auto profile = runNativeHost("--fathomline-profile", kProfileLimit);
  if (!profile) return std::unexpected(wrap("the native Host could not start for verification: %w", profile.error()));
  if (profile->exitCode != 0) {
    return std::unexpected(wrap("the native Host could not start for verification: %w", makeError("exit status " + std::to_string(profile->exitCode))));
  }
  if (base::asciiTrim(profile->standardOutput) != "fathomline-host-v1") return fail("the native application is not a verified Tarnwick Host build");
  // Steps are not undone: if the agent's service fails later, the native Host service stays
  // installed.
  if (auto h = installOne(manager, nativeHostServiceSettings(), hostExecutable(), "--service"); !h) return h;
  auto self = platform::process::ownExecutable();
  if (self.empty()) return fail("could not find the agent's own program");
  return installOne(manager, agentServiceSettings(), self, "service");
}

Result<> uninstallService() {
  (void)stopHost();
  platform::services::ServiceManager manager;
  // The remote-access service goes first; its removal failing is reported, not hidden.
  // Only a service that does not exist counts as not installed; a record that cannot be
  // read is a failure like any other.
  Result<> hostRemoval;
  // The stop result is ignored, since the service may not be running; only the removal counts. A
  // failure is kept rather than returned, so the agent's service is still attempted.
  if (auto record = manager.query(kNativeHostServiceName); record) {
    (void)manager.stop(kNativeHostServiceName);
    if (auto r = manager.remove(kNativeHostServiceName); !r) hostRemoval = std::unexpected(fromService(r.error()));
  } else if (record.error().code != platform::services::kErrorServiceDoesNotExist) {
    hostRemoval = std::unexpected(fromService(record.error()));
  }
  Result<> agentRemoval;
  // A missing agent service is reported as a failure, whereas a missing native Host service is
  // passed over.
  if (auto record = manager.query(kServiceName); !record) {
    agentRemoval = std::unexpected(fromService(record.error()));
  } else {
    (void)manager.stop(kServiceName);
    if (auto r = manager.remove(kServiceName); !r) agentRemoval = std::unexpected(fromService(r.error()));
  }
  return joinFailures({&hostRemoval, &agentRemoval});
}

// The log is written for success and failure alike, and the outcome is returned unchanged.
Result<> prepareInstall(base::Clock& clock) {
  platform::services::ServiceManager manager;
  auto outcome = prepareSteps(manager, clock);
  writePrepareLog(outcome);
  return outcome;
}

// Starts in the reverse of the order in which prepareSteps() stops. Services that do not exist are
// skipped, and the start is requested without waiting for the running state.
Result<> resumeServices() {
  platform::services::ServiceManager manager;
  for (auto name : {kNativeHostServiceName, kServiceName}) {
    auto record = manager.query(name);
    if (!record) {
      if (record.error().code == platform::services::kErrorServiceDoesNotExist) continue;
      return std::unexpected(fromService(record.error()));
    }
    if (auto s = startInstalledService(manager, name); !s) return s;
  }
  return {};
}

}  // namespace tarnwick::host
