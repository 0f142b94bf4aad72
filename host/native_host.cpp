/*
 * Asks the native Host program short questions by running it with one flag, and controls its
 * service. The questions share one path: resolve the program, check it, run it, then accept the
 * answer only on exit code 0 and trimmed output of the expected form. Stopping and starting use
 * the service manager and do not run the program directly.
 */
#include "host/native_host.h"

#include <algorithm>
#include <cerrno>

#include "base/strings/ascii.h"
#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {

bool isCorvexaId(std::string_view text) {
  // Compares with '0' to '9' directly, so signs and inner spaces fail: "123456" passes, "123 456"
  // does not.
  return text.size() >= 6 && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<platform::process::ProcessResult> runNativeHost(const std::string& flag, std::chrono::milliseconds timeout, std::stop_token stop) {
  auto program = hostPath(hostExecutable());
  if (!program) return std::unexpected(program.error());
  // Without this check a missing program would only show as the exit status of a start
  // that failed.
  if (auto runnable = platform::process::checkRunnable(program->string()); !runnable) {
    if (runnable.error().code == ENOENT) return fail("the native Host program is missing: " + program->string(), ErrorKind::notFound);
    return fail("the native Host program cannot be run: " + program->string());
  }
  platform::process::ProcessOptions options;
  options.timeout = timeout;
  options.stop = std::move(stop);
  options.maxOutputBytes = 64 * 1024;
  auto r = platform::process::runProcess(program->string(), {flag}, options);
  // A program that ran and exited with an error is still a result here, which is why the callers
  // test exitCode.
  if (!r) return fail(r.error().message, r.error().code == ECANCELED ? ErrorKind::canceled : ErrorKind::generic);
  return *r;
}

std::optional<std::string> nativeHostId(std::chrono::milliseconds timeout, std::stop_token stop) {
  auto r = runNativeHost("--get-id", timeout, std::move(stop));
  if (!r || r->exitCode != 0) return std::nullopt;
  std::string id(base::asciiTrim(r->standardOutput));
  if (!isCorvexaId(id)) return std::nullopt;
  return id;
}

bool nativeHostReady(std::stop_token stop) {
  auto r = runNativeHost("--fathomline-ready", std::chrono::seconds(3), std::move(stop));
  return r && r->exitCode == 0 && base::asciiTrim(r->standardOutput) == "ready";
}

bool nativeHostProfileMatches(std::chrono::milliseconds timeout) {
  auto r = runNativeHost("--fathomline-profile", timeout);
  return r && r->exitCode == 0 && base::asciiTrim(r->standardOutput) == "fathomline-host-v1";
}

Result<> stopHost() {
  platform::services::ServiceManager manager;
  auto r = manager.stop(kNativeHostServiceName);
  if (!r) return fail(r.error().message);
  return {};
}

Result<> restartHost(base::Clock& clock, std::stop_token stop) {
  (void)stopHost();
  platform::services::ServiceManager manager;
  // The stop result above is ignored, so a service that could not be stopped still gets its start
  // attempts.
  for (int attempt = 0; attempt < 15; ++attempt) {
    if (manager.start(kNativeHostServiceName)) return {};
    // A false from sleepFor ends the retries early, with the same error as fifteen failed starts.
    if (!clock.sleepFor(std::chrono::seconds(1), stop)) break;
  }
  return fail("could not restart the unattended Host service");
}

}  // namespace tarnwick::host
