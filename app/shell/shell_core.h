#pragma once
// The core calls that the shell's shared helpers make, in the mode the core runs
// each one (sync, or async as an awaitable task). A window's bridge binding
// implements this over its CorvexaImpl (CorvexaShellCore); tests use a fake with
// in-memory stores.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tarnwick::app {

// The answer of a core call, or the bridge's error as text, passed on unchanged so that
// no caller takes a failed call for an empty option, an equal version or a direct road.
template <class T>
using CoreResult = std::expected<T, std::string>;
// The end of a core write: nothing, or the bridge's error.
using CoreWritten = CoreResult<void>;

class ShellCore {
 public:
  virtual ~ShellCore() = default;

  virtual QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) = 0;
  virtual CoreResult<std::string> mainGetOptionSync(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) = 0;
  virtual CoreResult<std::string> mainGetLocalOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetLocalOption(const std::string& key, const std::string& value) = 0;
  virtual CoreResult<bool> mainIsOptionFixed(const std::string& key) = 0;
  virtual CoreResult<std::string> mainGetBuildinOption(const std::string& key) = 0;
  virtual CoreResult<std::string> mainGetPeerOptionSync(const std::string& id, const std::string& key) = 0;
  virtual CoreResult<bool> mainSetPeerOptionSync(const std::string& id, const std::string& key, const std::string& value) = 0;
  // Key-addressed common query.
  virtual QCoro::Task<CoreResult<std::string>> mainGetCommon(const std::string& key) = 0;

  virtual CoreResult<bool> isCustomClient() = 0;
  virtual CoreResult<std::string> mainGetAppNameSync() = 0;
  virtual CoreResult<std::string> translate(const std::string& name, const std::string& locale) = 0;
  virtual CoreResult<std::int64_t> versionToNumber(const std::string& version) = 0;
  virtual CoreResult<std::string> mainGetPrinterNames() = 0;
  virtual QCoro::Task<CoreWritten> mainChangeTheme(const std::string& dark) = 0;

  // Whether this computer still runs with a preset password.
  virtual QCoro::Task<CoreResult<bool>> isPresetPassword() = 0;

  virtual QCoro::Task<CoreWritten> mainCheckMouseTime() = 0;
  virtual QCoro::Task<CoreResult<double>> mainGetMouseTime() = 0;

  // HTTP through the core: the request runs inside the core; its status for a URL is a
  // single blank while running, the response record as JSON text when done, and absent
  // when the request failed.
  virtual QCoro::Task<CoreResult<bool>> mainGetProxyStatus() = 0;
  virtual QCoro::Task<CoreWritten> mainHttpRequest(const std::string& url, const std::string& method,
                                                   const std::optional<std::string>& body, const std::string& header) = 0;
  virtual QCoro::Task<CoreResult<std::optional<std::string>>> mainGetHttpStatus(const std::string& url) = 0;
};

}  // namespace tarnwick::app
