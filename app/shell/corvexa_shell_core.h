/*
 * Declares the ShellCore implementation that stands between shell code and one CorvexaImpl.
 * Callers use the base interface and get either an immediate result or a task to await, while the
 * class holds nothing but the reference it forwards through. The binding therefore has to exist
 * first and outlive this object.
 */
#pragma once
// The shell's core calls on a window's bridge binding. Every answer is passed on as the
// binding gave it; a failed call reaches its caller as the bridge error's text.
#include <string>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

// Declared only by name, since the class needs no more than a reference to it.
class CorvexaImpl;

class CorvexaShellCore final : public ShellCore {
 public:
  explicit CorvexaShellCore(CorvexaImpl& impl);

  QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) override;
  CoreResult<std::string> mainGetOptionSync(const std::string& key) override;
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override;
  CoreResult<std::string> mainGetLocalOption(const std::string& key) override;
  QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) override;
  CoreResult<bool> mainIsOptionFixed(const std::string& key) override;
  CoreResult<std::string> mainGetBuildinOption(const std::string& key) override;
  CoreResult<std::string> mainGetPeerOptionSync(const std::string& id, const std::string& key) override;
  // The signature accepts a general key, but the definition passes on one key alone and rejects
  // the rest without calling the binding.
  CoreResult<bool> mainSetPeerOptionSync(const std::string& id, const std::string& key, const std::string& value) override;
  QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) override;
  CoreResult<bool> isCustomClient() override;
  CoreResult<std::string> mainGetAppNameSync() override;
  CoreResult<std::string> translate(const std::string& name, const std::string& locale) override;
  CoreResult<std::int64_t> versionToNumber(const std::string& version) override;
  CoreResult<std::string> mainGetPrinterNames() override;
  QCoro::Task<CoreWritten> mainChangeTheme(const std::string& dark) override;
  QCoro::Task<CoreResult<bool>> isPresetPassword() override;
  QCoro::Task<CoreWritten> mainCheckMouseTime() override;
  QCoro::Task<CoreResult<double>> mainGetMouseTime() override;
  QCoro::Task<CoreResult<bool>> mainGetProxyStatus() override;
  QCoro::Task<CoreWritten> mainHttpRequest(const std::string& url, const std::string& method,
                                           const std::optional<std::string>& body, const std::string& header) override;
  // Needs two checks in order: first the result for an error, then the optional for a null.
  QCoro::Task<CoreResult<std::optional<std::string>>> mainGetHttpStatus(const std::string& url) override;

 private:
  // Borrowed, not owned: destroying the adapter leaves the binding alone.
  CorvexaImpl& impl_;
};

}  // namespace tarnwick::app
