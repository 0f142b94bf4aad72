/*
 * Carries the shell's core calls to the bridge binding and converts the answers with coreResultOf.
 * Methods without a task finish before they return; the others await the binding's task and
 * convert once it has an answer. One method, the synchronous peer-option write, can refuse a call
 * before the binding sees it. Nothing is cached, so a read after a write gets whatever the binding
 * answers at that moment.
 */
#include "app/shell/corvexa_shell_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

// Only binds the reference; the binding is not called until a method is used.
CorvexaShellCore::CorvexaShellCore(CorvexaImpl& impl) : impl_(impl) {}

QCoro::Task<CoreResult<std::string>> CorvexaShellCore::mainGetOption(const std::string& key) {
  co_return coreResultOf(co_await impl_.mainGetOption(key));
}
// Answers in place where mainGetOption needs an await, so code that is not a coroutine can use it.
CoreResult<std::string> CorvexaShellCore::mainGetOptionSync(const std::string& key) {
  return coreResultOf(impl_.mainGetOptionSync(key));
}
QCoro::Task<CoreWritten> CorvexaShellCore::mainSetOption(const std::string& key, const std::string& value) {
  co_return coreResultOf(co_await impl_.mainSetOption(key, value));
}
CoreResult<std::string> CorvexaShellCore::mainGetLocalOption(const std::string& key) {
  return coreResultOf(impl_.mainGetLocalOption(key));
}
QCoro::Task<CoreWritten> CorvexaShellCore::mainSetLocalOption(const std::string& key, const std::string& value) {
  co_return coreResultOf(co_await impl_.mainSetLocalOption(key, value));
}
CoreResult<bool> CorvexaShellCore::mainIsOptionFixed(const std::string& key) { return coreResultOf(impl_.mainIsOptionFixed(key)); }
CoreResult<std::string> CorvexaShellCore::mainGetBuildinOption(const std::string& key) {
  return coreResultOf(impl_.mainGetBuildinOption(key));
}
CoreResult<std::string> CorvexaShellCore::mainGetPeerOptionSync(const std::string& id, const std::string& key) {
  return coreResultOf(impl_.mainGetPeerOptionSync(id, key));
}
// The key is checked and then dropped, since the binding's call takes just the id and the value.
// The key "tarnwick-name" goes through; another one, such as "alias", returns an error before
// anything is written. The outcome can thus be an error, false or true, and the error must be
// ruled out before the bool is read.
CoreResult<bool> CorvexaShellCore::mainSetPeerOptionSync(const std::string& id, const std::string& key, const std::string& value) {
  // The core's synchronous peer-option write names one key only.
  if (key != "tarnwick-name") return std::unexpected("the synchronous peer-option write takes tarnwick-name only");
  return coreResultOf(impl_.mainSetPeerOptionSync(id, value));
}
QCoro::Task<CoreResult<std::string>> CorvexaShellCore::mainGetCommon(const std::string& key) {
  co_return coreResultOf(co_await impl_.mainGetCommon(key));
}
CoreResult<bool> CorvexaShellCore::isCustomClient() { return coreResultOf(impl_.isCustomClient()); }
CoreResult<std::string> CorvexaShellCore::mainGetAppNameSync() { return coreResultOf(impl_.mainGetAppNameSync()); }
CoreResult<std::string> CorvexaShellCore::translate(const std::string& name, const std::string& locale) {
  return coreResultOf(impl_.translate(name, locale));
}
CoreResult<std::int64_t> CorvexaShellCore::versionToNumber(const std::string& version) {
  return coreResultOf(impl_.versionToNumber(version));
}
CoreResult<std::string> CorvexaShellCore::mainGetPrinterNames() { return coreResultOf(impl_.mainGetPrinterNames()); }
QCoro::Task<CoreWritten> CorvexaShellCore::mainChangeTheme(const std::string& dark) {
  co_return coreResultOf(co_await impl_.mainChangeTheme(dark));
}
QCoro::Task<CoreResult<bool>> CorvexaShellCore::isPresetPassword() { co_return coreResultOf(co_await impl_.isPresetPassword()); }
QCoro::Task<CoreWritten> CorvexaShellCore::mainCheckMouseTime() { co_return coreResultOf(co_await impl_.mainCheckMouseTime()); }
QCoro::Task<CoreResult<double>> CorvexaShellCore::mainGetMouseTime() { co_return coreResultOf(co_await impl_.mainGetMouseTime()); }
QCoro::Task<CoreResult<bool>> CorvexaShellCore::mainGetProxyStatus() {
  co_return coreResultOf(co_await impl_.mainGetProxyStatus());
}
// A missing body and an empty one are passed on as different arguments.
QCoro::Task<CoreWritten> CorvexaShellCore::mainHttpRequest(const std::string& url, const std::string& method,
                                                           const std::optional<std::string>& body,
                                                           const std::string& header) {
  co_return coreResultOf(co_await impl_.mainHttpRequest(url, method, body, header));
}
// The optional is kept and not flattened, so three outcomes stay apart: an error, success with no
// text, and success with text.
QCoro::Task<CoreResult<std::optional<std::string>>> CorvexaShellCore::mainGetHttpStatus(const std::string& url) {
  co_return coreResultOf(co_await impl_.mainGetHttpStatus(url));
}

}  // namespace tarnwick::app
