// Stands in for the native Host program in tests. Its answers come from the environment
// the test sets: TARNWICK_FAKE_HOST_ID, TARNWICK_FAKE_HOST_READY, TARNWICK_FAKE_HOST_PROFILE and TARNWICK_FAKE_HOST_EXIT.
// With --service it runs as the service TarnwickHost until stopped (with
// TARNWICK_FAKE_HOST_STOP_GATE set, it stays stop-pending until that file exists); with
// --wait-for-kill it runs until killed.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include <thread>

#include "platform/pipes/named_pipe.h"
#include "platform/services/service_manager.h"

namespace {

namespace svc = tarnwick::platform::services;

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

class UntilStopped final : public svc::ServiceHandler {
 public:
  svc::ServiceExit execute(const std::vector<std::string>&, svc::ServiceControlRequests& requests, svc::ServiceStatusSink& status) override {
    status.report(svc::ServiceState::running, true);
    while (auto c = requests.next(std::stop_token{})) {
      if (*c != svc::ServiceControl::interrogate) break;
    }
    status.report(svc::ServiceState::stopPending, false);
    // A service that takes its time to stop: it ends only once the test opens the gate.
    if (const char* gate = std::getenv("TARNWICK_FAKE_HOST_STOP_GATE"); gate != nullptr && *gate != 0) {
      while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
};

// The viewer-update service as the agent meets it: its pipe answers every status request
// with the phase in TARNWICK_FAKE_VIEWER_PHASE.
class ViewerUpdates final : public svc::ServiceHandler {
 public:
  svc::ServiceExit execute(const std::vector<std::string>&, svc::ServiceControlRequests& requests, svc::ServiceStatusSink& status) override {
    namespace pipes = tarnwick::platform::pipes;
    auto server = pipes::PipeServer::create("\\\\.\\pipe\\TarnwickViewerUpdates", pipes::PipeSecurity{true, true});
    if (!server) return svc::ServiceExit{true, 1};
    std::thread serve([&] {
      while (auto conn = (*server)->accept()) {
        conn->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        if (conn->readSome(1024)) (void)conn->writeAll("{\"phase\":\"" + env("TARNWICK_FAKE_VIEWER_PHASE", "current") + "\"}\n");
      }
    });
    status.report(svc::ServiceState::running, true);
    while (auto c = requests.next(std::stop_token{})) {
      if (*c != svc::ServiceControl::interrogate) break;
    }
    status.report(svc::ServiceState::stopPending, false);
    (*server)->close();
    serve.join();
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string flag = argv[1];
  int code = std::atoi(env("TARNWICK_FAKE_HOST_EXIT", "0").c_str());
  if (flag == "--service") {
    UntilStopped handler;
    return svc::runServiceDispatcher("TarnwickHost", handler) ? 0 : 1;
  }
  if (flag == "--viewer-updates") {
    ViewerUpdates handler;
    return svc::runServiceDispatcher("TarnwickViewerUpdates", handler) ? 0 : 1;
  }
  if (flag == "--wait-for-kill") {
    // Stands for a process that keeps running until it is ended from outside.
    for (;;) ::pause();
  }
  if (flag == "--get-id") {
    std::cout << env("TARNWICK_FAKE_HOST_ID", " 123456789\n");
  } else if (flag == "--fathomline-ready") {
    std::cout << env("TARNWICK_FAKE_HOST_READY", "ready\n");
  } else if (flag == "--fathomline-profile") {
    std::cout << env("TARNWICK_FAKE_HOST_PROFILE", "\nfathomline-host-v1\n\n");
  } else {
    return 2;
  }
  return code;
}
