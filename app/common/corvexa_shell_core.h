#pragma once
// The shell's core calls on a window's bridge binding. A failed read is written to
// the debug log and answers the empty value of its type (empty text, false, none),
// as an option that was never written reads; a failed write answers its error, so
// that nobody takes it for stored.
#include <functional>
#include <string>

#include "app/common/shell_core.h"

namespace tarnwick::app {

class CorvexaImpl;

class CorvexaShellCore final : public ShellCore {
 public:
  using Log = std::function<void(const std::string&)>;
  CorvexaShellCore(CorvexaImpl& impl, Log log = {});

  QCoro::Task<std::string> mainGetOption(const std::string& key) override;
  std::string mainGetOptionSync(const std::string& key) override;
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override;
  std::string mainGetLocalOption(const std::string& key) override;
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) override;
  bool mainIsOptionFixed(const std::string& key) override;
  std::string mainGetBuildinOption(const std::string& key) override;
  std::string mainGetPeerOptionSync(const std::string& id, const std::string& key) override;
  QCoro::Task<std::string> mainGetCommon(const std::string& key) override;
  bool isCustomClient() override;
  std::string mainGetAppNameSync() override;
  std::string translate(const std::string& name, const std::string& locale) override;
  std::int64_t versionToNumber(const std::string& version) override;
  std::string mainGetPrinterNames() override;
  QCoro::Task<CoreWritten> mainChangeTheme(const std::string& dark) override;
  QCoro::Task<std::expected<bool, std::string>> isPresetPassword() override;
  QCoro::Task<void> mainCheckMouseTime() override;
  QCoro::Task<double> mainGetMouseTime() override;
  QCoro::Task<bool> mainGetProxyStatus() override;
  QCoro::Task<void> mainHttpRequest(const std::string& url, const std::string& method,
                                    const std::optional<std::string>& body, const std::string& header) override;
  QCoro::Task<std::optional<std::string>> mainGetHttpStatus(const std::string& url) override;

 private:
  template <class R>
  auto valueOr(const char* call, R&& result);
  template <class R>
  CoreWritten written(const char* call, R&& result);
  CorvexaImpl& impl_;
  Log log_;
};

}  // namespace tarnwick::app
