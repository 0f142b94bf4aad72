#pragma once
// Enrollment of this computer with the web service, the recovery of an enrollment whose
// answer was lost, and enrollment from an approved migration job.
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock/clock.h"
#include "host/agent_error.h"
#include "host/host_config.h"
#include "host/service_request.h"

namespace tarnwick::host {

struct enrollmentRequest {
  std::string Server;
  std::string Code;
  std::string SiteName;
  std::string PCName;
};

struct enrollmentRecovery {
  std::string Server;
  std::string Key;
};

// What enrollment uses of the world; tests replace the clock and the native restart.
struct EnrollDeps {
  base::Clock* clock = &base::systemClock();
  HttpClient client = serviceClient();
  std::function<Result<>()> restartHost;  // empty: the native Host service is restarted
};

// A command-line path: an absolute host path as it is, else a Windows path.
Result<std::filesystem::path> commandLinePath(std::string_view path);

// Reads and decodes a request file (at most 8,192 bytes; a byte-order mark is skipped).
Result<enrollmentRequest> readEnrollmentRequest(const std::filesystem::path& path);

// What the service's enrollment answers must hold before they are saved: the info reply
// names the site asked for and the connection infrastructure (it takes the server and PC
// name asked with), the enroll reply a Host credential, and a recovery the same site and
// PC with a full credential and a device id.
Result<config> enrollmentInfoSettings(config info, std::string_view siteName, std::string_view server, std::string_view pcName);
Result<config> enrolledSettings(config enrolled, std::string_view server);
Result<config> recoveredSettings(config recovered, const config& current, std::string_view server);
Result<> enroll(std::string_view requestPath, EnrollDeps deps = {});
Result<> migrationEnroll(std::string_view jobId, EnrollDeps deps = {});
// Succeeds only for a usable enrollment.
Result<> enrollmentStatus();

std::string recoveryFile();
Result<enrollmentRecovery> readRecovery();
// Gives the recovery key for `server`, creating the record when there is none.
Result<std::string> prepareRecovery(std::string_view server);
// Completes an enrollment from the recovery record; `current` holds no host token.
Result<> recoverEnrollment(std::stop_token stop, const config& current, EnrollDeps deps = {});

// The forms of tokens and identifiers that enrollment checks.
bool isRecoveryKey(std::string_view key);
bool isFullHostToken(std::string_view token);
bool isMigrationJobId(std::string_view id);

}  // namespace tarnwick::host
