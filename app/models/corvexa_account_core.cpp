/*
 * Passes account, address book, group and device calls on to the window's bridge binding and hands
 * the answers back through coreResultOf, so callers deal in CoreResult and CoreWritten. Calls that
 * wait are coroutines: the body awaits the binding's task and converts its outcome once that
 * resumes. The others convert in place and return without suspending. Nothing is cached or
 * retried, and the methods share just the reference impl_, so one call leaves no trace in this
 * class for the next.
 */
#include "app/models/corvexa_account_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainGetApiServer() { co_return coreResultOf(co_await impl_.mainGetApiServer()); }
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainGetMyId() { co_return coreResultOf(co_await impl_.mainGetMyId()); }
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainGetUuid() { co_return coreResultOf(co_await impl_.mainGetUuid()); }
CoreResult<std::string> CorvexaAccountCore::mainGetLoginDeviceInfo() { return coreResultOf(impl_.mainGetLoginDeviceInfo()); }
// op is a reference and is not copied into the coroutine's frame. QCoro::Task starts its body at
// the call, so the string is handed to the binding before the caller gets the task back.
QCoro::Task<CoreWritten> CorvexaAccountCore::mainAccountAuth(const std::string& op) {
  co_return coreResultOf(co_await impl_.mainAccountAuth(op));
}
QCoro::Task<CoreWritten> CorvexaAccountCore::mainAccountAuthCancel() { co_return coreResultOf(co_await impl_.mainAccountAuthCancel()); }
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainAccountAuthResult() {
  co_return coreResultOf(co_await impl_.mainAccountAuthResult());
}
QCoro::Task<CoreWritten> CorvexaAccountCore::mainSaveAb(const std::string& json) { co_return coreResultOf(co_await impl_.mainSaveAb(json)); }
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainLoadAb() { co_return coreResultOf(co_await impl_.mainLoadAb()); }
QCoro::Task<CoreWritten> CorvexaAccountCore::mainClearAb() { co_return coreResultOf(co_await impl_.mainClearAb()); }
QCoro::Task<CoreWritten> CorvexaAccountCore::mainSaveGroup(const std::string& json) {
  co_return coreResultOf(co_await impl_.mainSaveGroup(json));
}
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainLoadGroup() { co_return coreResultOf(co_await impl_.mainLoadGroup()); }
QCoro::Task<CoreWritten> CorvexaAccountCore::mainClearGroup() { co_return coreResultOf(co_await impl_.mainClearGroup()); }
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainGetNewStoredPeers() {
  co_return coreResultOf(co_await impl_.mainGetNewStoredPeers());
}
QCoro::Task<CoreResult<std::string>> CorvexaAccountCore::mainLoadRecentPeersForAb(const std::string& filter) {
  co_return coreResultOf(co_await impl_.mainLoadRecentPeersForAb(filter));
}
QCoro::Task<CoreResult<bool>> CorvexaAccountCore::mainPeerExists(const std::string& id) {
  co_return coreResultOf(co_await impl_.mainPeerExists(id));
}
CoreResult<std::string> CorvexaAccountCore::getLocalUiOption(const std::string& key) {
  return coreResultOf(impl_.getLocalUiOption(key));
}
QCoro::Task<CoreWritten> CorvexaAccountCore::setLocalUiOption(const std::string& key, const std::string& value) {
  co_return coreResultOf(co_await impl_.setLocalUiOption(key, value));
}
// These three switches answer synchronously, but as a CoreResult: a caller has to tell a failed
// call apart from a plain false.
CoreResult<bool> CorvexaAccountCore::isDisableAb() { return coreResultOf(impl_.isDisableAb()); }
CoreResult<bool> CorvexaAccountCore::isDisableGroupPanel() { return coreResultOf(impl_.isDisableGroupPanel()); }
CoreResult<bool> CorvexaAccountCore::isDisableAccount() { return coreResultOf(impl_.isDisableAccount()); }

}  // namespace tarnwick::app
