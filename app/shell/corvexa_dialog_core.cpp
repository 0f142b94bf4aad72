/*
 * Answers the dialogs' core calls by handing each to the bridge binding behind impl_ and turning
 * the outcome into the shell's result type. Plain methods call and return in one go; the task
 * methods await the binding first and convert afterwards. Most go through coreResultOf, which
 * moves a success out unchanged. Four session reads are unpacked by hand, since the binding may
 * succeed with no value and the dialogs want a default or a presence flag instead. No answer is
 * stored here, so each call asks the binding afresh.
 */
#include "app/shell/corvexa_dialog_core.h"

#include "app/shell/core_result_of.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app {

// The binding's answer is a temporary, which is what lets it bind to coreResultOf's rvalue
// parameter; a named result would need std::move.
CoreResult<std::string> CorvexaDialogCore::getLocalUiOption(const std::string& key) {
  return coreResultOf(impl_.getLocalUiOption(key));
}
// As in every coroutine here with a reference parameter, the frame keeps the reference and not a
// copy of the text, so the caller's strings must live until the task is done. Awaiting the call in
// the same expression that builds the strings meets this.
QCoro::Task<CoreWritten> CorvexaDialogCore::setLocalUiOption(const std::string& key, const std::string& value) {
  co_return coreResultOf(co_await impl_.setLocalUiOption(key, value));
}
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainGetOptions() {
  co_return coreResultOf(co_await impl_.mainGetOptions());
}
// Two kinds of bad news stay apart: a failed call comes back as the error, whereas whatever the
// binding says about the server arrives as the text of a successful result.
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainTestIfValidServer(const std::string& server,
                                                                              bool testWithProxy) {
  co_return coreResultOf(co_await impl_.mainTestIfValidServer(server, testWithProxy));
}
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainGetApiServer() {
  co_return coreResultOf(co_await impl_.mainGetApiServer());
}
// A successful false and a failed call are different outcomes, so the result has to be checked
// before the bool in it is used.
QCoro::Task<CoreResult<bool>> CorvexaDialogCore::mainIsUsingPublicServer() {
  co_return coreResultOf(co_await impl_.mainIsUsingPublicServer());
}
QCoro::Task<CoreWritten> CorvexaDialogCore::mainChangeId(const std::string& newId) {
  co_return coreResultOf(co_await impl_.mainChangeId(newId));
}
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainGetAsyncStatus() {
  co_return coreResultOf(co_await impl_.mainGetAsyncStatus());
}
// Runs without a task, so the calling thread is held until the binding returns.
CoreResult<bool> CorvexaDialogCore::mainHasValid2FaSync() { return coreResultOf(impl_.mainHasValid2FaSync()); }
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainGenerate2Fa() {
  co_return coreResultOf(co_await impl_.mainGenerate2Fa());
}
QCoro::Task<CoreResult<bool>> CorvexaDialogCore::mainVerify2Fa(const std::string& code) {
  co_return coreResultOf(co_await impl_.mainVerify2Fa(code));
}
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainGetTrustedDevices() {
  co_return coreResultOf(co_await impl_.mainGetTrustedDevices());
}
QCoro::Task<CoreWritten> CorvexaDialogCore::mainClearTrustedDevices() {
  co_return coreResultOf(co_await impl_.mainClearTrustedDevices());
}
// The text is forwarded as it stands, so the caller must already have put it in the form the
// binding expects.
QCoro::Task<CoreWritten> CorvexaDialogCore::mainRemoveTrustedDevices(const std::string& json) {
  co_return coreResultOf(co_await impl_.mainRemoveTrustedDevices(json));
}
CoreResult<bool> CorvexaDialogCore::mainHasValidBotSync() { return coreResultOf(impl_.mainHasValidBotSync()); }
QCoro::Task<CoreResult<std::string>> CorvexaDialogCore::mainVerifyBot(const std::string& token) {
  co_return coreResultOf(co_await impl_.mainVerifyBot(token));
}
CoreResult<std::uint64_t> CorvexaDialogCore::mainMaxEncryptLen() { return coreResultOf(impl_.mainMaxEncryptLen()); }
CoreResult<std::string> CorvexaDialogCore::mainGetUnlockPin() { return coreResultOf(impl_.mainGetUnlockPin()); }
// Unlike the setters that answer with CoreWritten, this one carries text in its success as well; a
// caller that looks only for an error misses what that text says.
CoreResult<std::string> CorvexaDialogCore::mainSetUnlockPin(const std::string& pin) {
  return coreResultOf(impl_.mainSetUnlockPin(pin));
}
QCoro::Task<CoreResult<bool>> CorvexaDialogCore::mainCheckSuperUserPermission() {
  co_return coreResultOf(co_await impl_.mainCheckSuperUserPermission());
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSetCommon(const std::string& sessionId, const std::string& value) {
  co_return coreResultOf(co_await impl_.sessionSetCommon(sessionId, value));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionElevateDirect(const std::string& sessionId) {
  co_return coreResultOf(co_await impl_.sessionElevateDirect(sessionId));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionElevateWithLogon(const std::string& sessionId,
                                                                    const std::string& username,
                                                                    const std::string& password) {
  co_return coreResultOf(co_await impl_.sessionElevateWithLogon(sessionId, username, password));
}
CoreResult<std::string> CorvexaDialogCore::sessionGetAuditServerSync(const std::string& sessionId,
                                                                     const std::string& typ) {
  return coreResultOf(impl_.sessionGetAuditServerSync(sessionId, typ));
}
CoreResult<std::string> CorvexaDialogCore::sessionGetAuditGuid(const std::string& sessionId) {
  return coreResultOf(impl_.sessionGetAuditGuid(sessionId));
}
CoreResult<std::string> CorvexaDialogCore::sessionGetLastAuditNote(const std::string& sessionId) {
  return coreResultOf(impl_.sessionGetLastAuditNote(sessionId));
}
CoreResult<bool> CorvexaDialogCore::willSessionCloseCloseSession(const std::string& sessionId) {
  return coreResultOf(impl_.willSessionCloseCloseSession(sessionId));
}
// The binding's success is an optional bool, which coreResultOf would pass on still wrapped;
// unpacking it here yields the plain bool that the interface promises.
QCoro::Task<CoreResult<bool>> CorvexaDialogCore::sessionGetRemember(const std::string& sessionId) {
  auto r = co_await impl_.sessionGetRemember(sessionId);
  // This check has to come first, because reaching through r when it holds an error is undefined
  // behaviour.
  if (!r) co_return std::unexpected(r.error().toString());
  // The outer layer is the call and the inner one the held choice: a null gives false, a held true
  // gives true.
  co_return r->value_or(false);
}
CoreResult<bool> CorvexaDialogCore::sessionGetEnableTrustedDevices(const std::string& sessionId) {
  return coreResultOf(impl_.sessionGetEnableTrustedDevices(sessionId));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSendSelectedSessionId(const std::string& sessionId,
                                                                         const std::string& sid) {
  co_return coreResultOf(co_await impl_.sessionSendSelectedSessionId(sessionId, sid));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSwitchSides(const std::string& sessionId) {
  co_return coreResultOf(co_await impl_.sessionSwitchSides(sessionId));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionRestartRemoteDevice(const std::string& sessionId) {
  co_return coreResultOf(co_await impl_.sessionRestartRemoteDevice(sessionId));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSendNote(const std::string& sessionId, const std::string& note) {
  co_return coreResultOf(co_await impl_.sessionSendNote(sessionId, note));
}
QCoro::Task<CoreResult<std::vector<std::int32_t>>> CorvexaDialogCore::sessionGetCustomImageQuality(
    const std::string& sessionId) {
  auto r = co_await impl_.sessionGetCustomImageQuality(sessionId);
  if (!r) co_return std::unexpected(r.error().toString());
  // A null and a held empty list both come out as an empty list, so the caller can't tell them
  // apart; a held {50} comes out as {50}.
  co_return r->value_or(std::vector<std::int32_t>{});
}
// Takes a single number although the matching read returns a list; no clamping happens here.
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSetCustomImageQuality(const std::string& sessionId,
                                                                         std::int32_t value) {
  co_return coreResultOf(co_await impl_.sessionSetCustomImageQuality(sessionId, value));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSetCustomFps(const std::string& sessionId, std::int32_t fps) {
  co_return coreResultOf(co_await impl_.sessionSetCustomFps(sessionId, fps));
}
QCoro::Task<CoreResult<OptionalText>> CorvexaDialogCore::sessionGetOption(const std::string& sessionId,
                                                                          const std::string& key) {
  auto r = co_await impl_.sessionGetOption(sessionId, key);
  if (!r) co_return std::unexpected(r.error().toString());
  OptionalText t;
  // Three outcomes are possible: an error, present false with value left empty, or present true
  // with the text, which may itself be empty.
  t.present = r->has_value();
  // The first star opens the bridge result and the second the optional inside it, so this may run
  // only when present is true.
  if (t.present) t.value = **r;
  co_return t;
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionPeerOption(const std::string& sessionId, const std::string& name,
                                                              const std::string& value) {
  co_return coreResultOf(co_await impl_.sessionPeerOption(sessionId, name, value));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionInputOsPassword(const std::string& sessionId,
                                                                   const std::string& value) {
  co_return coreResultOf(co_await impl_.sessionInputOsPassword(sessionId, value));
}
QCoro::Task<CoreResult<std::int32_t>> CorvexaDialogCore::sessionGetTrackpadSpeed(const std::string& sessionId) {
  auto r = co_await impl_.sessionGetTrackpadSpeed(sessionId);
  if (!r) co_return std::unexpected(r.error().toString());
  // Zero stands in for a null, so a held 0 reads the same as none; a held 120 comes back as 120.
  co_return r->value_or(0);
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSetTrackpadSpeed(const std::string& sessionId, std::int32_t value) {
  co_return coreResultOf(co_await impl_.sessionSetTrackpadSpeed(sessionId, value));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionLogin(const std::string& sessionId, const std::string& osUsername,
                                                         const std::string& osPassword, const std::string& password,
                                                         bool remember) {
  co_return coreResultOf(co_await impl_.sessionLogin(sessionId, osUsername, osPassword, password, remember));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionSend2Fa(const std::string& sessionId, const std::string& code,
                                                           bool trustThisDevice) {
  co_return coreResultOf(co_await impl_.sessionSend2Fa(sessionId, code, trustThisDevice));
}
QCoro::Task<CoreWritten> CorvexaDialogCore::sessionReconnect(const std::string& sessionId, bool forceRelay) {
  co_return coreResultOf(co_await impl_.sessionReconnect(sessionId, forceRelay));
}

}  // namespace tarnwick::app
