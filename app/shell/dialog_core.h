/*
 * Defines the abstract set of core calls that the dialogs depend on, so that the same dialog code
 * can run on the real bridge or on a fake. Each method reports success or failure in its result,
 * directly or inside a task, and a caller checks for failure before it uses a value. Session calls
 * name their session by id in the first argument, so one object can serve several sessions. The
 * interface holds no state of its own.
 */
#pragma once
// The core calls that the shared dialogs make (server, security, elevation, connection and
// session dialogs), in the mode the core runs each one. A window's binding implements this
// over its CorvexaImpl (CorvexaDialogCore); tests use FakeDialogCore.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

// A text the core may hold or not (kept apart from the empty text).
struct OptionalText {
  // Has to be read before value: false means that the core holds nothing, while true with an empty
  // value means that it holds an empty text.
  bool present = false;
  std::string value;
};

// An implementation must supply every pure call before it can be created. A plain return type
// holds the caller until the answer is there. A task is awaited instead, and other UI events can
// run during that wait, so a dialog must not assume that its own state is unchanged afterwards.
class DialogCore {
 public:
  // Virtual, so that deleting an implementation through a DialogCore pointer runs the derived
  // destructor.
  virtual ~DialogCore() = default;

  // The local UI options (floating positions, the mobile bar's visibility).
  virtual CoreResult<std::string> getLocalUiOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) = 0;

  // Options, servers and accounts.
  virtual QCoro::Task<CoreResult<std::string>> mainGetOptions() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainTestIfValidServer(const std::string& server, bool testWithProxy) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetApiServer() = 0;
  virtual QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() = 0;

  // Security.
  virtual QCoro::Task<CoreWritten> mainChangeId(const std::string& newId) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetAsyncStatus() = 0;
  // Synchronous, so it can be asked while a dialog is being built, where nothing can be awaited.
  virtual CoreResult<bool> mainHasValid2FaSync() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGenerate2Fa() = 0;
  virtual QCoro::Task<CoreResult<bool>> mainVerify2Fa(const std::string& code) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetTrustedDevices() = 0;
  virtual QCoro::Task<CoreWritten> mainClearTrustedDevices() = 0;
  // Plain text as far as this interface goes: it sets no fields, so the caller and the
  // implementation must agree on them.
  virtual QCoro::Task<CoreWritten> mainRemoveTrustedDevices(const std::string& json) = 0;
  virtual CoreResult<bool> mainHasValidBotSync() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainVerifyBot(const std::string& token) = 0;
  virtual CoreResult<std::uint64_t> mainMaxEncryptLen() = 0;
  virtual CoreResult<std::string> mainGetUnlockPin() = 0;
  virtual CoreResult<std::string> mainSetUnlockPin(const std::string& pin) = 0;
  virtual QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() = 0;

  // Sessions.
  virtual QCoro::Task<CoreWritten> sessionSetCommon(const std::string& sessionId, const std::string& value) = 0;
  virtual QCoro::Task<CoreWritten> sessionElevateDirect(const std::string& sessionId) = 0;
  virtual QCoro::Task<CoreWritten> sessionElevateWithLogon(const std::string& sessionId, const std::string& username,
                                                           const std::string& password) = 0;
  virtual CoreResult<std::string> sessionGetAuditServerSync(const std::string& sessionId, const std::string& typ) = 0;
  virtual CoreResult<std::string> sessionGetAuditGuid(const std::string& sessionId) = 0;
  virtual CoreResult<std::string> sessionGetLastAuditNote(const std::string& sessionId) = 0;
  virtual CoreResult<bool> willSessionCloseCloseSession(const std::string& sessionId) = 0;
  virtual QCoro::Task<CoreResult<bool>> sessionGetRemember(const std::string& sessionId) = 0;  // null is false
  virtual CoreResult<bool> sessionGetEnableTrustedDevices(const std::string& sessionId) = 0;
  virtual QCoro::Task<CoreWritten> sessionSendSelectedSessionId(const std::string& sessionId,
                                                                const std::string& sid) = 0;
  virtual QCoro::Task<CoreWritten> sessionSwitchSides(const std::string& sessionId) = 0;
  virtual QCoro::Task<CoreWritten> sessionRestartRemoteDevice(const std::string& sessionId) = 0;
  virtual QCoro::Task<CoreWritten> sessionSendNote(const std::string& sessionId, const std::string& note) = 0;
  // The list, or an empty list for the core's null.
  virtual QCoro::Task<CoreResult<std::vector<std::int32_t>>> sessionGetCustomImageQuality(
      const std::string& sessionId) = 0;
  // Takes one number while the read above gives a list, so what was read can't be handed back as
  // it is.
  virtual QCoro::Task<CoreWritten> sessionSetCustomImageQuality(const std::string& sessionId, std::int32_t value) = 0;
  virtual QCoro::Task<CoreWritten> sessionSetCustomFps(const std::string& sessionId, std::int32_t fps) = 0;
  virtual QCoro::Task<CoreResult<OptionalText>> sessionGetOption(const std::string& sessionId,
                                                                 const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> sessionPeerOption(const std::string& sessionId, const std::string& name,
                                                     const std::string& value) = 0;
  virtual QCoro::Task<CoreWritten> sessionInputOsPassword(const std::string& sessionId, const std::string& value) = 0;
  // 0 when the core holds none.
  virtual QCoro::Task<CoreResult<std::int32_t>> sessionGetTrackpadSpeed(const std::string& sessionId) = 0;
  // Since the read uses 0 for none, a held 0 can't be recognised there as a deliberate setting.
  virtual QCoro::Task<CoreWritten> sessionSetTrackpadSpeed(const std::string& sessionId, std::int32_t value) = 0;
  // Four strings stand in a row, and the compiler won't notice if they are swapped, so keep to the
  // declared order.
  virtual QCoro::Task<CoreWritten> sessionLogin(const std::string& sessionId, const std::string& osUsername,
                                                const std::string& osPassword, const std::string& password,
                                                bool remember) = 0;
  virtual QCoro::Task<CoreWritten> sessionSend2Fa(const std::string& sessionId, const std::string& code,
                                                  bool trustThisDevice) = 0;
  virtual QCoro::Task<CoreWritten> sessionReconnect(const std::string& sessionId, bool forceRelay) = 0;
};

}  // namespace tarnwick::app
