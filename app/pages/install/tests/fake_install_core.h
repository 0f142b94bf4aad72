#pragma once
// The install page's core for tests: answers set by the test, a printer query that can be
// held back, and a record of the installation calls.
#include <optional>
#include <string>
#include <vector>

#include "app/shell/future.h"
#include "app/pages/install/install_core.h"

namespace tarnwick::app::testing {

class FakeInstallCore final : public InstallCore {
 public:
  std::string path = "C:\\Program Files\\TarnwickTechnician";
  std::string options = "{}";
  bool hideRunWithoutInstall = true;
  std::string appName = "TarnwickTechnician";
  // The printer query's answer; none holds it back until the test completes `printerPending`.
  std::optional<CoreResult<std::string>> printerAnswer = std::string("true");
  Completer<std::string> printerPending;
  int printerQueries = 0;
  std::vector<std::pair<std::string, std::string>> installs;  // options text, path
  int runsWithoutInstall = 0;

  CoreResult<std::string> installInstallPath() override { return path; }
  CoreResult<std::string> installInstallOptions() override { return options; }
  QCoro::Task<CoreWritten> installInstallMe(const std::string& o, const std::string& p) override {
    installs.emplace_back(o, p);
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> installRunWithoutInstall() override {
    ++runsWithoutInstall;
    co_return CoreWritten{};
  }
  CoreResult<bool> installShowRunWithoutInstall() override { return hideRunWithoutInstall; }
  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override {
    if (key != "is-printer-installed") co_return std::string();
    ++printerQueries;
    // Copies: GCC 12 moves a member named in co_return.
    if (printerAnswer) {
      CoreResult<std::string> answer = *printerAnswer;
      co_return answer;
    }
    Future<std::string> later = printerPending.future();
    co_await later;
    if (later.hasError()) co_return std::unexpected(later.error());
    co_return *later.value();
  }
  QCoro::Task<CoreResult<std::string>> mainGetAppName() override {
    std::string name = appName;  // a copy: GCC 12 moves a member named in co_return
    co_return name;
  }
};

}  // namespace tarnwick::app::testing
