/*
 * Adapts the bridge binding to the ShellCore interface by forwarding calls and folding the
 * bridge's error type away. Reads pass their result through valueOr, which logs a failure and
 * answers an empty value; writes pass through written, which logs it and hands the error text on.
 * The asynchronous methods first await the bridge and then fold the finished result. Both `impl_`
 * and the reference parameters must stay alive until the returned task has completed.
 */
#include "app/common/corvexa_shell_core.h"

#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

CorvexaShellCore::CorvexaShellCore(CorvexaImpl& impl, Log log) : impl_(impl), log_(std::move(log)) {}

// The return type is deduced, so this definition has to stand before the methods that call it.
// `call` serves just to name the failing call in the log.
template <class R>
auto CorvexaShellCore::valueOr(const char* call, R&& result) {
  using T = typename std::remove_cvref_t<R>::value_type;
  // A void result has no value to move out or to default, so this branch must be chosen at compile
  // time; the other one would not compile for it.
  if constexpr (std::is_void_v<T>) {
    if (!result && log_) log_(std::string("[shell] ") + call + " failed: " + result.error().toString());
  } else {
    if (result) return T(std::move(*result));
    if (log_) log_(std::string("[shell] ") + call + " failed: " + result.error().toString());
    // Gives "" for text, false for a flag and 0 for a number, so callers cannot tell a failure
    // from such an answer.
    return T{};
  }
}

template <class R>
CoreWritten CorvexaShellCore::written(const char* call, R&& result) {
  // An empty CoreWritten means success.
  if (result) return {};
  // The text is made once, for the log and for the caller alike, and the caller gets it even when
  // no log was given.
  const auto error = result.error().toString();
  if (log_) log_(std::string("[shell] ") + call + " failed: " + error);
  return std::unexpected(error);
}

QCoro::Task<std::string> CorvexaShellCore::mainGetOption(const std::string& key) {
  auto r = co_await impl_.mainGetOption(key);
  co_return valueOr("mainGetOption", std::move(r));
}
std::string CorvexaShellCore::mainGetOptionSync(const std::string& key) {
  return valueOr("mainGetOptionSync", impl_.mainGetOptionSync(key));
}
QCoro::Task<CoreWritten> CorvexaShellCore::mainSetOption(const std::string& key, const std::string& value) {
  auto r = co_await impl_.mainSetOption(key, value);
  co_return written("mainSetOption", std::move(r));
}
std::string CorvexaShellCore::mainGetLocalOption(const std::string& key) {
  return valueOr("mainGetLocalOption", impl_.mainGetLocalOption(key));
}
QCoro::Task<CoreWritten> CorvexaShellCore::mainSetLocalOption(const std::string& key, const std::string& value) {
  auto r = co_await impl_.mainSetLocalOption(key, value);
  co_return written("mainSetLocalOption", std::move(r));
}
bool CorvexaShellCore::mainIsOptionFixed(const std::string& key) {
  return valueOr("mainIsOptionFixed", impl_.mainIsOptionFixed(key));
}
std::string CorvexaShellCore::mainGetBuildinOption(const std::string& key) {
  return valueOr("mainGetBuildinOption", impl_.mainGetBuildinOption(key));
}
std::string CorvexaShellCore::mainGetPeerOptionSync(const std::string& id, const std::string& key) {
  return valueOr("mainGetPeerOptionSync", impl_.mainGetPeerOptionSync(id, key));
}
QCoro::Task<std::string> CorvexaShellCore::mainGetCommon(const std::string& key) {
  auto r = co_await impl_.mainGetCommon(key);
  co_return valueOr("mainGetCommon", std::move(r));
}
// A failed query reads as false, that is, as the ordinary client, which then writes empty default
// texts.
bool CorvexaShellCore::isCustomClient() { return valueOr("isCustomClient", impl_.isCustomClient()); }
std::string CorvexaShellCore::mainGetAppNameSync() { return valueOr("mainGetAppNameSync", impl_.mainGetAppNameSync()); }
std::string CorvexaShellCore::translate(const std::string& name, const std::string& locale) {
  return valueOr("translate", impl_.translate(name, locale));
}
// A failed conversion gives 0, so versionCmp ranks such a version below those with a positive
// number.
std::int64_t CorvexaShellCore::versionToNumber(const std::string& version) {
  return valueOr("versionToNumber", impl_.versionToNumber(version));
}
std::string CorvexaShellCore::mainGetPrinterNames() {
  return valueOr("mainGetPrinterNames", impl_.mainGetPrinterNames());
}
QCoro::Task<CoreWritten> CorvexaShellCore::mainChangeTheme(const std::string& dark) {
  auto r = co_await impl_.mainChangeTheme(dark);
  co_return written("mainChangeTheme", std::move(r));
}
// Unlike the other reads, this one hands the error to the caller and does not log it, because
// false would look like a real answer about the password.
QCoro::Task<std::expected<bool, std::string>> CorvexaShellCore::isPresetPassword() {
  auto r = co_await impl_.isPresetPassword();
  if (!r) co_return std::unexpected(r.error().toString());
  co_return *r;
}
QCoro::Task<void> CorvexaShellCore::mainCheckMouseTime() {
  auto r = co_await impl_.mainCheckMouseTime();
  valueOr("mainCheckMouseTime", std::move(r));
}
// A failed read gives 0, which shouldBeBlocked sees as input from long ago, so it does not block.
QCoro::Task<double> CorvexaShellCore::mainGetMouseTime() {
  auto r = co_await impl_.mainGetMouseTime();
  co_return valueOr("mainGetMouseTime", std::move(r));
}
QCoro::Task<bool> CorvexaShellCore::mainGetProxyStatus() {
  auto r = co_await impl_.mainGetProxyStatus();
  co_return valueOr("mainGetProxyStatus", std::move(r));
}
// A failed request is logged and the task still completes normally; the caller gets no error from
// it.
QCoro::Task<void> CorvexaShellCore::mainHttpRequest(const std::string& url, const std::string& method,
                                                    const std::optional<std::string>& body,
                                                    const std::string& header) {
  auto r = co_await impl_.mainHttpRequest(url, method, body, header);
  valueOr("mainHttpRequest", std::move(r));
}
QCoro::Task<std::optional<std::string>> CorvexaShellCore::mainGetHttpStatus(const std::string& url) {
  // A failed status query is a failed request: it answers none.
  auto r = co_await impl_.mainGetHttpStatus(url);
  co_return valueOr("mainGetHttpStatus", std::move(r));
}

}  // namespace tarnwick::app
