#pragma once
// The service control manager on Linux: a small supervisor that keeps one JSON record per
// service (name, program, arguments, start type, recovery actions) in its database folder
// under the system root, starts a service as a real child process, sends it stop requests
// and answers status queries from the state that the service process itself reports.
//
// A service process reaches the manager only through runServiceDispatcher (below), as a
// Windows service reaches its control manager through its dispatcher.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tarnwick::platform::services {

// Windows error numbers that callers test for; other failures carry errno-based codes.
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorServiceRequestTimeout = 1053;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorProcessAborted = 1067;

struct ServiceError {
  int code = 0;
  std::string message;
};

enum class StartType { automatic, demand, disabled };
enum class ErrorControl { ignore, normal };
enum class ServiceState { stopped, startPending, stopPending, running };

struct RecoveryAction {
  enum class Kind { none, restart, reboot, runCommand };
  Kind kind = Kind::restart;
  std::chrono::milliseconds delay{0};
};

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  // The program: a Windows path (mapped under the system root when started) or an
  // absolute host path.
  std::string program;
  std::vector<std::string> arguments;
  StartType startType = StartType::demand;
  ErrorControl errorControl = ErrorControl::normal;
  std::string account;  // empty: Local System
};

struct ServiceRecord {
  ServiceConfig config;
  std::vector<RecoveryAction> recovery;
  std::chrono::seconds recoveryResetPeriod{0};
  bool deletePending = false;
};

struct ServiceStatus {
  ServiceState state = ServiceState::stopped;
  pid_t processId = 0;  // 0 unless the process is alive
  bool acceptsStop = false;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
};

// The command line of a program and its arguments, each quoted by the Windows rules
// (CommandLineToArgvW) where needed, as the manager reports it.
std::string composeCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// The database folder: <system root>/ServiceManager.
std::filesystem::path defaultDatabaseDir();

class ServiceManager {
 public:
  explicit ServiceManager(std::filesystem::path databaseDir = defaultDatabaseDir());

  // Fails with kErrorServiceExists when a service of the name (any case) is recorded.
  std::expected<void, ServiceError> create(const ServiceConfig& config);
  // kErrorServiceDoesNotExist when there is no such service.
  std::expected<ServiceRecord, ServiceError> query(std::string_view name) const;
  std::expected<void, ServiceError> changeConfig(const ServiceConfig& config);
  std::expected<void, ServiceError> setRecovery(std::string_view name, const std::vector<RecoveryAction>& actions, std::chrono::seconds resetPeriod);
  // Starts the program as a child process and waits (up to 30 s) until it has connected
  // through its dispatcher. kErrorServiceAlreadyRunning when it runs.
  std::expected<void, ServiceError> start(std::string_view name);
  // Sends the stop request; the status turns stopped once the process has said so or has
  // ended. kErrorServiceNotActive when it is not running.
  std::expected<ServiceStatus, ServiceError> stop(std::string_view name);
  std::expected<ServiceStatus, ServiceError> status(std::string_view name) const;
  // Deletes a stopped service at once and marks a running one for deletion when it stops.
  std::expected<void, ServiceError> remove(std::string_view name);
  std::vector<std::string> list() const;

  // Blocks until the service process has ended or `timeout` passes; gives the final status.
  std::expected<ServiceStatus, ServiceError> waitUntilStopped(std::string_view name, std::chrono::milliseconds timeout) const;

  const std::filesystem::path& databaseDir() const { return dir_; }

 private:
  std::filesystem::path recordPath(std::string_view name) const;
  std::filesystem::path statePath(std::string_view name) const;
  std::filesystem::path dir_;
};

// ---- The service side ----

enum class ServiceControl { stop, shutdown, interrogate };

// Control requests for a running service, in arrival order.
class ServiceControlRequests {
 public:
  virtual ~ServiceControlRequests() = default;
  // Waits for the next request; nullopt when `stop` fires first.
  virtual std::optional<ServiceControl> next(std::stop_token stop) = 0;
};

// Where a running service reports its state to the manager.
class ServiceStatusSink {
 public:
  virtual ~ServiceStatusSink() = default;
  virtual void report(ServiceState state, bool acceptsStop) = 0;
};

struct ServiceExit {
  bool serviceSpecific = false;
  std::uint32_t exitCode = 0;
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual ServiceExit execute(const std::vector<std::string>& arguments, ServiceControlRequests& requests, ServiceStatusSink& status) = 0;
};

// Runs `handler` as the service `name` when this process was started by the manager for
// that service; reports stopped with the handler's exit when it returns. Fails with
// kErrorFailedServiceControllerConnect when the process was not started as that service.
// SIGTERM becomes a stop request and SIGHUP an interrogate request while it runs.
std::expected<void, ServiceError> runServiceDispatcher(std::string_view name, ServiceHandler& handler);

}  // namespace tarnwick::platform::services
