// A service program for the manager's tests: runs until stopped, or exits by itself
// with the code given as its first argument ("exit:N"), or crashes ("crash"); with
// "report:PATH" it first writes its working folder and environment to PATH, one a line.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "platform/services/service_manager.h"

namespace tarnwick::platform::services {
namespace {

class Handler final : public ServiceHandler {
 public:
  explicit Handler(std::string mode) : mode_(std::move(mode)) {}
  ServiceExit execute(const std::vector<std::string>&, ServiceControlRequests& requests, ServiceStatusSink& status) override {
    status.report(ServiceState::startPending, false);
    if (mode_.starts_with("exit:")) return ServiceExit{true, static_cast<std::uint32_t>(std::stoul(mode_.substr(5)))};
    if (mode_ == "crash") std::abort();
    if (mode_.starts_with("report:")) {
      std::ofstream out(mode_.substr(7));
      out << "cwd=" << std::filesystem::current_path().string() << "\n";
      for (char** e = environ; *e != nullptr; ++e) out << *e << "\n";
    }
    status.report(ServiceState::running, true);
    for (;;) {
      auto c = requests.next(std::stop_token{});
      if (!c) return ServiceExit{true, 2};
      if (*c == ServiceControl::interrogate) {
        status.report(ServiceState::running, true);
        continue;
      }
      status.report(ServiceState::stopPending, false);
      return ServiceExit{};
    }
  }

 private:
  std::string mode_;
};

}  // namespace
}  // namespace tarnwick::platform::services

int main(int argc, char** argv) {
  tarnwick::platform::services::Handler handler(argc > 2 ? argv[2] : "");
  auto r = tarnwick::platform::services::runServiceDispatcher(argc > 1 ? argv[1] : "", handler);
  if (!r) {
    std::cerr << r.error().message << "\n";
    return 1;
  }
  return 0;
}
