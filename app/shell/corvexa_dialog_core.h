/*
 * Declares the adapter through which a dialog that knows only DialogCore reaches one bridge
 * binding. A call comes in through the base class, goes to the binding behind impl_ and comes back
 * either directly or through a QCoro task that the caller awaits. The reference to the binding is
 * the sole state, set at construction and shared by all methods, so no call has to prepare another
 * inside this class. Whoever creates the adapter must keep the binding alive for as long as the
 * adapter is used.
 */
#pragma once
// The shared dialogs' core calls on a window's bridge binding; a failed call reaches its
// caller as the bridge error's text.
#include "app/shell/dialog_core.h"

namespace tarnwick::app {

// A forward declaration is enough because only a reference is stored; the source file includes the
// full type, and users of this header are spared the bridge's own header.
class CorvexaImpl;

// A pure call added to DialogCore leaves this class abstract until it is overridden here, and
// override makes the compiler reject a signature that has drifted from the base.
class CorvexaDialogCore final : public DialogCore {
 public:
  // Explicit, so that a CorvexaImpl doesn't turn silently into a temporary adapter where a
  // CorvexaDialogCore is expected.
  explicit CorvexaDialogCore(CorvexaImpl& impl) : impl_(impl) {}

  CoreResult<std::string> getLocalUiOption(const std::string& key) override;
  QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) override;
  QCoro::Task<CoreResult<std::string>> mainGetOptions() override;
  QCoro::Task<CoreResult<std::string>> mainTestIfValidServer(const std::string& server, bool testWithProxy) override;
  QCoro::Task<CoreResult<std::string>> mainGetApiServer() override;
  QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() override;
  QCoro::Task<CoreWritten> mainChangeId(const std::string& newId) override;
  QCoro::Task<CoreResult<std::string>> mainGetAsyncStatus() override;
  // No task in the return type means the answer is complete on return, so code that is not a
  // coroutine can use it.
  CoreResult<bool> mainHasValid2FaSync() override;
  QCoro::Task<CoreResult<std::string>> mainGenerate2Fa() override;
  QCoro::Task<CoreResult<bool>> mainVerify2Fa(const std::string& code) override;
  QCoro::Task<CoreResult<std::string>> mainGetTrustedDevices() override;
  QCoro::Task<CoreWritten> mainClearTrustedDevices() override;
  QCoro::Task<CoreWritten> mainRemoveTrustedDevices(const std::string& json) override;
  CoreResult<bool> mainHasValidBotSync() override;
  QCoro::Task<CoreResult<std::string>> mainVerifyBot(const std::string& token) override;
  CoreResult<std::uint64_t> mainMaxEncryptLen() override;
  CoreResult<std::string> mainGetUnlockPin() override;
  CoreResult<std::string> mainSetUnlockPin(const std::string& pin) override;
  QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() override;
  QCoro::Task<CoreWritten> sessionSetCommon(const std::string& sessionId, const std::string& value) override;
  QCoro::Task<CoreWritten> sessionElevateDirect(const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionElevateWithLogon(const std::string& sessionId, const std::string& username,
                                                   const std::string& password) override;
  CoreResult<std::string> sessionGetAuditServerSync(const std::string& sessionId, const std::string& typ) override;
  CoreResult<std::string> sessionGetAuditGuid(const std::string& sessionId) override;
  CoreResult<std::string> sessionGetLastAuditNote(const std::string& sessionId) override;
  CoreResult<bool> willSessionCloseCloseSession(const std::string& sessionId) override;
  QCoro::Task<CoreResult<bool>> sessionGetRemember(const std::string& sessionId) override;
  CoreResult<bool> sessionGetEnableTrustedDevices(const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionSendSelectedSessionId(const std::string& sessionId, const std::string& sid) override;
  QCoro::Task<CoreWritten> sessionSwitchSides(const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionRestartRemoteDevice(const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionSendNote(const std::string& sessionId, const std::string& note) override;
  QCoro::Task<CoreResult<std::vector<std::int32_t>>> sessionGetCustomImageQuality(
      const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionSetCustomImageQuality(const std::string& sessionId, std::int32_t value) override;
  QCoro::Task<CoreWritten> sessionSetCustomFps(const std::string& sessionId, std::int32_t fps) override;
  // Of the reads that unpack an optional, this is the one that lets the caller see a null; the
  // others replace it with false, an empty list or 0.
  QCoro::Task<CoreResult<OptionalText>> sessionGetOption(const std::string& sessionId, const std::string& key) override;
  QCoro::Task<CoreWritten> sessionPeerOption(const std::string& sessionId, const std::string& name,
                                             const std::string& value) override;
  QCoro::Task<CoreWritten> sessionInputOsPassword(const std::string& sessionId, const std::string& value) override;
  QCoro::Task<CoreResult<std::int32_t>> sessionGetTrackpadSpeed(const std::string& sessionId) override;
  QCoro::Task<CoreWritten> sessionSetTrackpadSpeed(const std::string& sessionId, std::int32_t value) override;
  QCoro::Task<CoreWritten> sessionLogin(const std::string& sessionId, const std::string& osUsername,
                                        const std::string& osPassword, const std::string& password,
                                        bool remember) override;
  QCoro::Task<CoreWritten> sessionSend2Fa(const std::string& sessionId, const std::string& code,
                                          bool trustThisDevice) override;
  QCoro::Task<CoreWritten> sessionReconnect(const std::string& sessionId, bool forceRelay) override;

 private:
  // Not owned. A reference can't be reseated, so an adapter serves the same binding for its whole
  // life and can't be assigned to.
  CorvexaImpl& impl_;
};

}  // namespace tarnwick::app
