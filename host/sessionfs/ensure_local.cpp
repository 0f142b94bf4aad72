/*
 * Makes a cloud-held backup set local by starting a helper process as the console user and waiting
 * for it to exit. Paths that need no user access to a cloud folder succeed without a launch. The
 * program and deadline can be overridden through settings guarded by one mutex.
 */
#include "host/sessionfs/ensure_local.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/fs/windows_paths.h"
#include "platform/session/console_session.h"
#include "platform/session/user_process.h"

namespace tarnwick::sessionfs {

using platform::fs::fail;

namespace {

std::mutex settingsMu;
std::string programOverride;
std::chrono::nanoseconds deadlineOverride{0};

// An override wins; otherwise the link to the running executable is read. An unreadable link gives
// an empty string, which EnsureLocal turns into NotFound.
std::string hydrationProgram() {
  std::lock_guard lock(settingsMu);
  if (!programOverride.empty()) return programOverride;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::chrono::nanoseconds hydrationDeadline() {
  std::lock_guard lock(settingsMu);
  // Zero or a negative override selects the default of 600 seconds.
  return deadlineOverride.count() > 0 ? deadlineOverride : std::chrono::nanoseconds(kHydrationDeadline);
}

}  // namespace

const Failure& ErrCloudHydrationFailed() {
  static const Failure f("cloud backup download failed; keep the owning Dropbox desktop signed in and retry");
  return f;
}

void setHydrationProgramForTesting(std::string hostPath) {
  std::lock_guard lock(settingsMu);
  programOverride = std::move(hostPath);
}

void setHydrationDeadlineForTesting(std::chrono::nanoseconds deadline) {
  std::lock_guard lock(settingsMu);
  deadlineOverride = deadline;
}

Status EnsureLocal(const platform::fs::Context& ctx, std::string_view path) {
  if (!profileCloudAccess(path)) return {};
  const auto& s = platform::session::sessions();
  // The session and token are looked up anew because the strategy object from the check above is
  // not kept.
  const auto id = s.activeConsoleSessionId();
  if (id == 0 || id == platform::session::kNoConsoleSession) return fail(FailureKind::NotFound);
  auto token = s.queryUserToken(id);
  if (!token) return fail(token.error());
  const std::string program = hydrationProgram();
  if (program.empty()) return fail(FailureKind::NotFound);
  auto windowsDir = s.windowsDirectory();
  if (!windowsDir) return fail(windowsDir.error());
  auto profile = s.userProfileDirectory(*token);
  platform::session::UserProcessLaunch launch;
  launch.program = program;
  launch.arguments = {"--dunmere-hydrate-set", std::string(path)};
  // Beside the two Windows variables the child needs the mapping of Windows paths and
  // its user's profile folder, which Windows would derive from the token.
  launch.environment = {"SystemRoot=" + *windowsDir, "WINDIR=" + *windowsDir,
                      "TARNWICK_SYSTEM_ROOT=" + platform::fs::systemRoot().string()};
  // A missing profile folder does not stop the launch; the variable is just left out.
  if (profile) launch.environment.push_back("TARNWICK_PROFILE=" + *profile);
  launch.workingDirectory = std::filesystem::path(program).parent_path().string();
  // The time allowed starts here, after the lookups, and is measured on the context's monotonic
  // clock.
  const auto deadline = ctx.clock().monotonic() + hydrationDeadline();
  auto exit = platform::session::runAsUser(*token, launch, ctx.withDeadline(deadline));
  // A launch that gives no exit code and a nonzero exit both end in the same fixed failure, so the
  // caller cannot tell them apart.
  if (!exit || *exit != 0) return fail(ErrCloudHydrationFailed());
  return {};
}

}  // namespace tarnwick::sessionfs
