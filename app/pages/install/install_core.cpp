/*
 * Forwards each core call of the install page to CorvexaImpl and passes the reply through
 * coreResultOf, which gives it the type that InstallCore declares. Direct calls return their
 * result at once, while the Task calls suspend until the bridge replies and convert the reply
 * after that.
 */
#include "app/pages/install/install_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {
namespace {

class CorvexaInstallCore final : public InstallCore {
 public:
  explicit CorvexaInstallCore(CorvexaImpl& impl) : impl_(impl) {}
  CoreResult<std::string> installInstallPath() override { return coreResultOf(impl_.installInstallPath()); }
  CoreResult<std::string> installInstallOptions() override { return coreResultOf(impl_.installInstallOptions()); }
  QCoro::Task<CoreWritten> installInstallMe(const std::string& options, const std::string& path) override {
    co_return coreResultOf(co_await impl_.installInstallMe(options, path));
  }
  QCoro::Task<CoreWritten> installRunWithoutInstall() override {
    co_return coreResultOf(co_await impl_.installRunWithoutInstall());
  }
  CoreResult<bool> installShowRunWithoutInstall() override { return coreResultOf(impl_.installShowRunWithoutInstall()); }
  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override {
    co_return coreResultOf(co_await impl_.mainGetCommon(key));
  }
  QCoro::Task<CoreResult<std::string>> mainGetAppName() override { co_return coreResultOf(co_await impl_.mainGetAppName()); }

 private:
  // Not owned: the CorvexaImpl given to makeCorvexaInstallCore must outlive this object and any
  // task of it that is still waiting.
  CorvexaImpl& impl_;
};

}  // namespace

std::unique_ptr<InstallCore> makeCorvexaInstallCore(CorvexaImpl& impl) { return std::make_unique<CorvexaInstallCore>(impl); }

}  // namespace tarnwick::app
