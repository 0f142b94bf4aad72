// The service side of the manager: a process started for a service connects here, turns
// signals into control requests and reports its state into the manager's database.
#include <cerrno>

#include "base/strings/ascii.h"
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/services/service_manager.h"
#include "platform/services/service_state_file.h"

namespace tarnwick::platform::services {
namespace {

// Turns pending signals into control requests. The signals behind the descriptor must already be
// blocked in every thread, or their default action could run instead. The descriptor is borrowed:
// the dispatcher closes it after the handler returns.
class SignalRequests final : public ServiceControlRequests {
 public:
  explicit SignalRequests(int signalFd) : signalFd_(signalFd) {}

  // Blocks until a known signal arrives or `stop` is requested. It returns nullopt on a stop
  // request, and also when the eventfd or poll fails.
  std::optional<ServiceControl> next(std::stop_token stop) override {
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return std::nullopt;
    std::optional<ServiceControl> result;
    {
      // The callback runs in the thread that requests the stop, and its write wakes the poll
      // below. The enclosing block destroys it before `wake` is closed, so it can't write to a
      // closed or reused descriptor.
      std::stop_callback onStop(stop, [wake] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof(one));
      });
      while (!stop.stop_requested()) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // The wake-up wins when both are ready; the unread signal then stays pending for a later
        // call.
        if (r < 0 || fds[1].revents != 0) break;
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof(info)) != sizeof(info)) continue;
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
          result = ServiceControl::stop;
        } else if (info.ssi_signo == SIGHUP) {
          result = ServiceControl::interrogate;
        } else {
          continue;
        }
        break;
      }
    }
    ::close(wake);
    return result;
  }

 private:
  int signalFd_;
};

// Every report writes a fresh record with this process's pid and start time, which the manager
// compares with the running process.
class FileStatusSink final : public ServiceStatusSink {
 public:
  FileStatusSink(std::filesystem::path path, std::uint64_t startTime) : path_(std::move(path)), startTime_(startTime) {}

  void report(ServiceState state, bool acceptsStop) override {
    ServiceStateRecord r;
    r.status.state = state;
    r.status.processId = ::getpid();
    r.status.acceptsStop = acceptsStop;
    r.processStartTime = startTime_;
    write(r);
  }

  void reportStopped(const ServiceExit& exit) {
    ServiceStateRecord r;
    r.status.state = ServiceState::stopped;
    r.status.processId = ::getpid();
    // A service-specific code 5 is stored as 1066 with 5 beside it; an ordinary code 5 goes into
    // win32ExitCode itself.
    if (exit.serviceSpecific) {
      r.status.win32ExitCode = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
      r.status.serviceSpecificExitCode = exit.exitCode;
    } else {
      r.status.win32ExitCode = exit.exitCode;
    }
    r.processStartTime = startTime_;
    write(r);
  }

 private:
  void write(const ServiceStateRecord& r) {
    // Handler threads may report at the same time, so writes go one by one.
    std::lock_guard lock(mu_);
    (void)writeServiceState(path_, r);
  }
  std::mutex mu_;
  std::filesystem::path path_;
  std::uint64_t startTime_;
};

// Sends the byte that ServiceManager::start waits for. Closing the descriptor and clearing the
// variable keeps programs the service starts later from inheriting either.
void signalReady() {
  const char* fdText = std::getenv("TARNWICK_SERVICE_READY_FD");
  if (fdText == nullptr) return;
  int fd = std::atoi(fdText);
  // Refuses the standard streams, and also text that is no number, which atoi turns into 0.
  if (fd <= 2) return;
  char one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, 1);
  ::close(fd);
  ::unsetenv("TARNWICK_SERVICE_READY_FD");
}

}  // namespace

std::expected<void, ServiceError> runServiceDispatcher(std::string_view name, ServiceHandler& handler) {
  const char* own = std::getenv("TARNWICK_SERVICE_NAME");
  const char* db = std::getenv("TARNWICK_SERVICE_DB");
  if (own == nullptr || db == nullptr || !base::asciiEqualsIgnoreCase(own, name)) {
    return std::unexpected(ServiceError{kErrorFailedServiceControllerConnect, "The service process could not connect to the service controller."});
  }
  // The control signals are taken by a signalfd; every thread the handler starts later
  // inherits this mask, so no thread gets them as a default kill.
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGHUP);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &controls, &previous);
  int sfd = ::signalfd(-1, &controls, SFD_CLOEXEC);
  if (sfd < 0) {
    int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::unexpected(ServiceError{err, std::string("service controls: ") + std::strerror(err)});
  }
  // Must give the same path as ServiceManager::statePath, or the manager would not see these
  // reports.
  std::filesystem::path statePath = std::filesystem::path(db) / (base::asciiLower(name) + ".state.json");
  FileStatusSink sink(statePath, processStartTime(::getpid()).value_or(0));
  SignalRequests requests(sfd);
  // Comes after the signals are blocked and the signalfd exists, so a stop sent as soon as start
  // returns is queued for the handler.
  signalReady();
  ServiceExit exit = handler.execute({}, requests, sink);
  // The last report, made while the process is alive. Without it the manager would find the
  // process gone and put kErrorProcessAborted in place of the exit code.
  sink.reportStopped(exit);
  ::close(sfd);
  return {};
}

}  // namespace tarnwick::platform::services
