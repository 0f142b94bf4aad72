/*
 * Replaces a settings folder that is not private with a fresh one, keeping the old folder's
 * content. prepareHostInstallDirectory drives the sequence: once the folder is found insecure and
 * neither Host service is registered, it pauses the viewer-update service, looks for running
 * installers, moves the folder aside and resumes the service. Pausing comes first so that the
 * service is not working in the folder while it moves. The folder is inspected before and after
 * the move, since its content can change in between, and a failed second look moves it back.
 */
#include "host/install_repair.h"

#include "base/strings/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "host/agent_constants.h"
#include "host/control_pipe.h"
#include "host/data_dir.h"
#include "host/service_install.h"
#include "host/service_request.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "platform/pipes/named_pipe.h"
#include "platform/process/process_list.h"
#include "platform/security/security_descriptor.h"

namespace tarnwick::host {
namespace {

constexpr std::string_view kViewerService = "TarnwickViewerUpdates";
constexpr std::string_view kViewerPipe = "\\\\.\\pipe\\TarnwickViewerUpdates";

// A function-local static, so it is ready at first use whatever the order of static
// initialisation. It stays empty until setAfterRecoveryMoveHookForTesting fills it.
std::function<void()>& afterRecoveryMoveHook() {
  static std::function<void()> hook;
  return hook;
}

// An unlisted phase counts as busy and stops the install, so a new idle phase has to be added
// here.
bool isIdlePhase(const std::string& phase) {
  return phase == "current" || phase == "available" || phase == "ready" || phase == "failed" || phase == "error";
}

// Matches the whole name without regard to ASCII case: "Update.EXE" matches, "updater.exe" does
// not.
bool isUpdateInstaller(const std::string& exeName) {
  auto n = base::asciiLower(exeName);
  return n == "update.exe" || n == "update" || n == "service-update-runner.exe" || n == "service-update-runner";
}

// "D:\Data\Host" gives "D:\Data"; a path without a backslash comes back whole.
std::string parentOf(std::string_view windowsPath) {
  auto slash = windowsPath.rfind('\\');
  return std::string(slash == std::string_view::npos ? windowsPath : windowsPath.substr(0, slash));
}

// Refuses an existing target, so neither the move aside nor the move back can overwrite a folder
// created meanwhile.
Result<> moveDirectoryWithoutReplacing(std::string_view source, std::string_view target) {
  auto from = hostPath(source);
  if (!from) return std::unexpected(from.error());
  auto to = hostPath(target);
  if (!to) return std::unexpected(to.error());
  if (auto moved = platform::fs::renameNoReplace(from->string(), to->string()); !moved) {
    return fail("move " + std::string(source) + ": " + moved.error().message());
  }
  return {};
}

// Asks the viewer-update service for its phase over its own pipe, after proving that the
// pipe belongs to it. Gives the server's process id.
Result<pid_t> confirmViewerIdle() {
  auto conn = platform::pipes::connectPipe(kViewerPipe, std::chrono::milliseconds(5000));
  if (!conn) return fail(conn.error().message);
  // One fixed point in time for the request and its reads together, so a reply arriving in small
  // pieces cannot stretch the wait.
  conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (auto v = verifyServiceControlPeer(*conn, kViewerService); !v) return std::unexpected(v.error());
  auto pid = conn->serverProcessId();
  if (!pid) return fail(pid.error().message);
  if (auto w = conn->writeAll("{\"action\":\"status\"}\n"); !w) return fail(w.error().message);
  std::string buffer;
  // A reply may come in pieces: reading ends when the JSON is complete, a read brings nothing or
  // 8192 bytes are held. Each read asks only for the room left.
  while (buffer.size() < 8192 && classifyJsonPrefix(buffer) != JsonPrefix::complete) {
    auto chunk = conn->readSome(8192 - buffer.size());
    if (!chunk) return fail(chunk.error().message);
    if (chunk->empty()) break;
    buffer += *chunk;
  }
  base::Json reply;
  try {
    // Takes the first line only; without a newline, find gives npos and the whole buffer is
    // parsed. An empty or cut-off reply throws and becomes a failure.
    reply = base::Json::parse(buffer.substr(0, buffer.find('\n')));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  auto phase = replyText(reply, "phase");
  if (!isIdlePhase(phase)) return fail("a Viewer update is in progress; finish it before installing Host");
  return *pid;
}

}  // namespace

// Fails when an installer runs from below `root`; one running from elsewhere does not count.
Result<> checkNoUpdateRunner(std::string_view root) {
  auto rootPath = hostPath(root);
  if (!rootPath) return std::unexpected(rootPath.error());
  auto prefix = base::asciiLower(rootPath->lexically_normal().string());
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // The closing slash makes the match stop at whole folder names: "/srv/data/" covers
  // "/srv/data/updates/update.exe" but not "/srv/database/update.exe".
  prefix += "/";
  auto snapshot = platform::process::processSnapshot();
  if (!snapshot) return fail(snapshot.error().message);
  for (const auto& p : *snapshot) {
    if (!isUpdateInstaller(p.exeName)) continue;
    // Here the right to query a process is checked when its image path is read, so a
    // refusal there is the failed open: it leaves unknown where the installer runs from,
    // which is not the same as knowing that it runs from the settings folder.
    auto image = platform::process::processImagePath(p.pid);
    if (!image) {
      // The process ended after the snapshot was taken, so it can no longer touch the folder.
      if (image.error().code == ESRCH) continue;
      if (image.error().code == EACCES || image.error().code == EPERM) return fail("could not confirm an update has finished; try Host setup later");
      return fail("a Viewer update installer is running; let it finish before installing Host");
    }
    if (base::asciiLower(std::filesystem::path(*image).lexically_normal().string()).starts_with(prefix)) {
      return fail("a Viewer update installer is running; let it finish before installing Host");
    }
  }
  return {};
}

// Accepts an empty folder or one holding just a real Updates directory; what lies inside Updates
// is not examined.
Result<> inspectUnusedHostDirectory(std::string_view path) {
  auto host = hostPath(path);
  if (!host) return std::unexpected(host.error());
  auto opened = platform::security::OpenedPath::open(*host);
  if (!opened) return fail(opened.error().message);
  if (opened->isReparsePoint() || !opened->isDirectory()) return fail("setup will not repair a redirected Host settings folder");
  auto descriptor = opened->descriptor();
  if (!descriptor) return fail(descriptor.error().message);
  if (descriptor->owner != platform::security::kSidLocalSystem && descriptor->owner != platform::security::kSidAdministrators) {
    return fail("setup will not adopt a Host settings folder owned by another user");
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    auto item = platform::security::OpenedPath::open(entry.path());
    if (!item) return fail(item.error().message);
    // A junction-marked Updates is a reparse point like a link.
    if (!platform::fs::equalsIgnoreCase(entry.path().filename().string(), "Updates") || !item->isDirectory() || item->isReparsePoint()) {
      return fail("existing Host settings need administrator repair; setup will not replace registration or other data");
    }
  }
  // When the folder cannot be listed, the iterator starts at its end and the loop is skipped.
  // Without this check such a folder would pass as empty.
  if (ec) return fail(ec.message());
  return {};
}

void setAfterRecoveryMoveHookForTesting(std::function<void()> hook) { afterRecoveryMoveHook() = std::move(hook); }

// The recovery folder is a sibling of the settings folder. For "D:\Data\Host" it is
// "D:\Data\Tarnwick-InstallRecovery-" plus 32 hex digits from 16 random bytes, and the old folder
// becomes "Previous" inside it.
RecoveredHostDirectory recoverUnusedHostDirectory(std::string_view settings) {
  if (auto i = inspectUnusedHostDirectory(settings); !i) return {{}, i};
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {{}, fail("the random source failed")};
  auto recovery = platform::fs::joinWindows(parentOf(settings),
                                            "Tarnwick-InstallRecovery-" + base::hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), 16)));
  if (auto p = protectDirectory(recovery); !p) return {{}, p};
  auto previous = platform::fs::joinWindows(recovery, "Previous");
  if (auto m = moveDirectoryWithoutReplacing(settings, previous); !m) {
    // Nothing was moved, so the new recovery folder is dropped. A failure to remove it is ignored
    // and the caller gets the error of the move.
    if (auto r = hostPath(recovery)) (void)platform::fs::removePath(r->string());
    return {{}, m};
  }
  if (afterRecoveryMoveHook()) afterRecoveryMoveHook()();
  // From here on the folder has been moved, so the recovery path goes with every failure:
  // when the move back fails too, it is the only record of where the old folder now lies.
  if (auto i = inspectUnusedHostDirectory(previous); !i) {
    // The folder no longer passes, so it returns to its old place and the caller gets both
    // outcomes.
    auto back = moveDirectoryWithoutReplacing(previous, settings);
    return {recovery, joinFailures({&i, &back})};
  }
  // The settings path is vacant since the move, so the private folder is set up anew here instead
  // of changing the old one.
  if (auto p = protectDirectory(settings); !p) {
    auto back = moveDirectoryWithoutReplacing(previous, settings);
    return {recovery, joinFailures({&p, &back})};
  }
  return {recovery, {}};
}

// On success the caller must run the returned action once its work is done; it does nothing when
// the service was absent or already stopped. On failure there is nothing to resume: either the
// service was not touched, or a restart was already tried here.
Result<ResumeAction> pauseViewerUpdatesForRecovery(platform::services::ServiceManager& manager, base::Clock& clock) {
  ResumeAction nothing = []() -> Result<> { return {}; };
  auto record = manager.query(kViewerService);
  if (!record) {
    if (record.error().code == platform::services::kErrorServiceDoesNotExist) return nothing;
    return std::unexpected(fromService(record.error()));
  }
  auto status = manager.status(kViewerService);
  if (!status) return std::unexpected(fromService(status.error()));
  if (status->state == platform::services::ServiceState::stopped) return nothing;
  if (status->state != platform::services::ServiceState::running) return fail("Viewer update service is changing state; try Host setup again shortly");
  auto server = confirmViewerIdle();
  if (!server) return std::unexpected(wrap("could not confirm that Viewer updates are idle: %w", server.error()));
  auto restart = [&manager]() { return startInstalledService(manager, kViewerService); };
  // Even a failed stop may have taken the service down, so a restart is tried and its error joins
  // the first.
  if (auto s = stopInstalledService(manager, kViewerService, clock); !s) {
    auto again = restart();
    return std::unexpected(joinFailures({&s, &again}).error());
  }
  // A service can report itself stopped while its process still runs and holds files, so the
  // process id learned over the pipe is waited for as well.
  if (!platform::process::waitForProcessEnd(*server, std::chrono::milliseconds(5000))) {
    Result<> closing = fail("Viewer update service is still closing; try Host setup again");
    auto again = restart();
    return std::unexpected(joinFailures({&closing, &again}).error());
  }
  if (auto c = checkNoUpdateRunner(dataDir()); !c) {
    auto again = restart();
    return std::unexpected(joinFailures({&c, &again}).error());
  }
  return ResumeAction(restart);
}

Result<> prepareHostInstallDirectory(platform::services::ServiceManager& manager, base::Clock& clock) {
  auto settings = dataDir();
  auto protectedDir = protectDirectory(settings);
  // Success and every other kind of error go straight back; only an insecure folder leads on to
  // the repair.
  if (protectedDir || !protectedDir.error().is(ErrorKind::insecureHostDirectory)) return protectedDir;
  for (auto name : {kServiceName, kNativeHostServiceName}) {
    // Both names must be reported as not existing. Any other query error ends the repair too,
    // since it leaves open whether Host is installed.
    auto record = manager.query(name);
    if (record) return fail("existing Host settings need administrator repair; setup has preserved the installation");
    if (record.error().code != platform::services::kErrorServiceDoesNotExist) return std::unexpected(fromService(record.error()));
  }
  auto resume = pauseViewerUpdatesForRecovery(manager, clock);
  if (!resume) return std::unexpected(resume.error());
  // Needed although pausing checks too: that path returns early, without looking for installers,
  // when the service is absent or stopped.
  Result<> step = checkNoUpdateRunner(settings);
  std::string recovery;
  if (step) {
    auto moved = recoverUnusedHostDirectory(settings);
    recovery = std::move(moved.recovery);
    step = std::move(moved.result);
  }
  // Runs whether or not the repair worked, so that a failed repair does not leave viewer updates
  // stopped.
  auto resumed = (*resume)();
  if (step) std::cerr << "Prepared private Host settings; previous update downloads preserved in " << recovery << std::endl;
  return joinFailures({&step, &resumed});
}

}  // namespace tarnwick::host
