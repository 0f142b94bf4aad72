/*
 * Stands in for the core behind the dialogs, so that a test can script answers, delays and errors
 * and then read back what the dialogs asked for. Apart from the two local UI option methods, a
 * method first adds its call to `calls`, then looks its own name up in `failing`, and only then
 * answers or changes a field. A failed call is therefore still on record and leaves the stored
 * answers as they were. QCoro tasks start running when they are called, so the record is there
 * before the caller awaits the result. Some writes feed later reads, while others are only
 * recorded.
 */
#pragma once
// An in-memory core for the dialogs' tests: every call is recorded as "name(arg,...)",
// answers come from the public fields, and a call named in `failing` fails.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/dialog_core.h"
#include "app/shell/future.h"

namespace tarnwick::app::testing {

// State is kept once per fake, not per session: a session id goes into the record but never
// selects an answer. Two ids therefore see the same options, trackpad speed and remember flag, and
// a mix-up between sessions shows only in `calls`.
class FakeDialogCore : public DialogCore {
 public:
  // Kept in order of arrival. Arguments are joined by commas without escaping, so a comma inside
  // an argument looks like a separator: username "a,b" with password "c" and username "a" with
  // password "b,c" both end in ",a,b,c)".
  std::vector<std::string> calls;
  // Holds bare method names, matched exactly: "mainVerify2Fa" makes that method fail, while
  // "mainVerify2Fa()" matches nothing. A name stays in force for later calls until the test erases
  // it, which lets a test fail one attempt and let the retry through.
  std::set<std::string> failing;
  // The one error text for all scripted failures, public so that a test can compare it with what a
  // dialog shows.
  static constexpr const char* kFailure = "EXECUTE_SYNC: the core is unavailable";

  std::string options = "{}";                        // mainGetOptions
  std::map<std::string, std::string> serverAnswers;  // mainTestIfValidServer by server; missing: ""
  std::vector<std::string> apiServers{""};           // mainGetApiServer in turn, the last repeats
  bool publicServer = false;
  // When set, server checks wait for it before answering (a slow core).
  std::optional<Future<Unit>> holdServerChecks;
  // When set, sessionGetRemember waits for it before answering.
  std::optional<Future<Unit>> holdRemember;
  // Must keep at least one entry, as must `apiServers`; see nextOf().
  std::vector<std::string> asyncStatuses{""};  // in turn, the last repeats
  bool valid2Fa = false;
  std::string generated2Fa = "otpauth://totp/Tarnwick:me?secret=JBFHX9CSUMMI2IFV&issuer=Tarnwick";
  std::string good2FaCode = "123456";
  std::string trustedDevices;
  bool validBot = false;
  std::string botAnswer;
  std::uint64_t maxEncryptLen = 128;
  std::string unlockPin;
  std::string setPinAnswer;
  bool superUser = true;
  std::string auditServer, auditGuid, lastAuditNote;
  bool willClose = true;
  bool remember = false;
  bool enableTrustedDevices = false;
  std::vector<std::int32_t> customImageQuality;
  std::map<std::string, std::string> sessionOptions;
  std::int32_t trackpadSpeed = 0;
  // Counts answered polls only; a poll that fails through `failing` appears in `calls` but not
  // here.
  int asyncStatusPolls = 0;
  std::map<std::string, std::string> localUiOptions;

  // Leaves no entry in `calls`, so reads of local options do not disturb a test that compares the
  // whole record. An unknown key gives an empty string as a successful answer, the same as a key
  // stored with an empty value.
  CoreResult<std::string> getLocalUiOption(const std::string& key) override {
    if (failing.count("getLocalUiOption")) return std::unexpected(std::string(kFailure));
    auto it = localUiOptions.find(key);
    return it == localUiOptions.end() ? std::string() : it->second;
  }
  // Inserts or overwrites the key, so the next getLocalUiOption() for it returns this value. It
  // completes without waiting.
  QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) override {
    calls.push_back("setLocalUiOption(" + key + "," + value + ")");
    localUiOptions[key] = value;
    co_return CoreWritten{};
  }

  // True when some recorded call starts with `prefix`; rfind with position 0 tests only the start
  // of the text. "mainVerify" matches both mainVerify2Fa and mainVerifyBot, so include the opening
  // parenthesis to name one method, and the arguments to pin one call: "mainVerify2Fa(123456)".
  bool called(const std::string& prefix) const {
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

  QCoro::Task<CoreResult<std::string>> mainGetOptions() override {
    calls.push_back("mainGetOptions()");
    if (failing.count("mainGetOptions")) co_return std::unexpected(std::string(kFailure));
    co_return options;
  }
  QCoro::Task<CoreResult<std::string>> mainTestIfValidServer(const std::string& server, bool testWithProxy) override {
    calls.push_back("mainTestIfValidServer(" + text(server) + "," + text(testWithProxy) + ")");
    // The call is already recorded here, so a test can see that the check began while its answer
    // is held. `failing` and `serverAnswers` are read only after the wait, so the test may still
    // choose the outcome before releasing it. `server` is a reference used after the suspension:
    // the caller's string must live until the task ends.
    if (holdServerChecks) co_await *holdServerChecks;
    if (failing.count("mainTestIfValidServer")) co_return std::unexpected(std::string(kFailure));
    co_return serverAnswer(server);
  }
  QCoro::Task<CoreResult<std::string>> mainGetApiServer() override {
    calls.push_back("mainGetApiServer()");
    if (failing.count("mainGetApiServer")) co_return std::unexpected(std::string(kFailure));
    // A failed call returns before this point and uses up no answer, so the next successful call
    // still gets the one that was due.
    co_return nextOf(apiServers);
  }
  QCoro::Task<CoreResult<bool>> mainIsUsingPublicServer() override {
    calls.push_back("mainIsUsingPublicServer()");
    if (failing.count("mainIsUsingPublicServer")) co_return std::unexpected(std::string(kFailure));
    // A switch of its own, not worked out from `apiServers` or `options`; a test that changes
    // those has to set this to match.
    co_return publicServer;
  }
  QCoro::Task<CoreWritten> mainChangeId(const std::string& newId) override {
    calls.push_back("mainChangeId(" + text(newId) + ")");
    if (failing.count("mainChangeId")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainGetAsyncStatus() override {
    calls.push_back("mainGetAsyncStatus()");
    if (failing.count("mainGetAsyncStatus")) co_return std::unexpected(std::string(kFailure));
    // The comma operator raises the counter first and then yields the next status. With statuses
    // {" ", "OK"}, three polls answer " ", "OK", "OK" and leave the counter at 3.
    co_return (++asyncStatusPolls, nextOf(asyncStatuses));
  }
  CoreResult<bool> mainHasValid2FaSync() override {
    calls.push_back("mainHasValid2FaSync()");
    if (failing.count("mainHasValid2FaSync")) return std::unexpected(std::string(kFailure));
    return valid2Fa;
  }
  QCoro::Task<CoreResult<std::string>> mainGenerate2Fa() override {
    calls.push_back("mainGenerate2Fa()");
    if (failing.count("mainGenerate2Fa")) co_return std::unexpected(std::string(kFailure));
    co_return generated2Fa;
  }
  QCoro::Task<CoreResult<bool>> mainVerify2Fa(const std::string& code) override {
    calls.push_back("mainVerify2Fa(" + text(code) + ")");
    if (failing.count("mainVerify2Fa")) co_return std::unexpected(std::string(kFailure));
    // Only compares the code. A match does not turn `valid2Fa` on, so mainHasValid2FaSync() keeps
    // its answer until the test changes the field.
    co_return code == good2FaCode;
  }
  QCoro::Task<CoreResult<std::string>> mainGetTrustedDevices() override {
    calls.push_back("mainGetTrustedDevices()");
    if (failing.count("mainGetTrustedDevices")) co_return std::unexpected(std::string(kFailure));
    co_return trustedDevices;
  }
  QCoro::Task<CoreWritten> mainClearTrustedDevices() override {
    calls.push_back("mainClearTrustedDevices()");
    if (failing.count("mainClearTrustedDevices")) co_return std::unexpected(std::string(kFailure));
    // Becomes an empty JSON array, not an empty string, so a list read after clearing still parses
    // as JSON.
    trustedDevices = "[]";
    co_return CoreWritten{};
  }
  // Records the request but leaves `trustedDevices` alone; a test that reads the list again after
  // a removal has to set the shorter list itself.
  QCoro::Task<CoreWritten> mainRemoveTrustedDevices(const std::string& json) override {
    calls.push_back("mainRemoveTrustedDevices(" + text(json) + ")");
    if (failing.count("mainRemoveTrustedDevices")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  CoreResult<bool> mainHasValidBotSync() override {
    calls.push_back("mainHasValidBotSync()");
    if (failing.count("mainHasValidBotSync")) return std::unexpected(std::string(kFailure));
    return validBot;
  }
  QCoro::Task<CoreResult<std::string>> mainVerifyBot(const std::string& token) override {
    calls.push_back("mainVerifyBot(" + text(token) + ")");
    if (failing.count("mainVerifyBot")) co_return std::unexpected(std::string(kFailure));
    // The same answer for whatever token is given; `validBot` does not change with it.
    co_return botAnswer;
  }
  CoreResult<std::uint64_t> mainMaxEncryptLen() override {
    calls.push_back("mainMaxEncryptLen()");
    if (failing.count("mainMaxEncryptLen")) return std::unexpected(std::string(kFailure));
    return maxEncryptLen;
  }
  CoreResult<std::string> mainGetUnlockPin() override {
    calls.push_back("mainGetUnlockPin()");
    if (failing.count("mainGetUnlockPin")) return std::unexpected(std::string(kFailure));
    return unlockPin;
  }
  CoreResult<std::string> mainSetUnlockPin(const std::string& pin) override {
    calls.push_back("mainSetUnlockPin(" + text(pin) + ")");
    if (failing.count("mainSetUnlockPin")) return std::unexpected(std::string(kFailure));
    // An empty `setPinAnswer` means the pin was accepted, and mainGetUnlockPin() returns it from
    // then on. Any other text is handed back as the answer and the old pin stays.
    if (setPinAnswer.empty()) unlockPin = pin;
    return setPinAnswer;
  }
  QCoro::Task<CoreResult<bool>> mainCheckSuperUserPermission() override {
    calls.push_back("mainCheckSuperUserPermission()");
    if (failing.count("mainCheckSuperUserPermission")) co_return std::unexpected(std::string(kFailure));
    co_return superUser;
  }
  QCoro::Task<CoreWritten> sessionSetCommon(const std::string& sessionId, const std::string& value) override {
    calls.push_back("sessionSetCommon(" + text(sessionId) + "," + text(value) + ")");
    if (failing.count("sessionSetCommon")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionElevateDirect(const std::string& sessionId) override {
    calls.push_back("sessionElevateDirect(" + text(sessionId) + ")");
    if (failing.count("sessionElevateDirect")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionElevateWithLogon(const std::string& sessionId, const std::string& username,
                                                   const std::string& password) override {
    calls.push_back("sessionElevateWithLogon(" + text(sessionId) + "," + text(username) + "," + text(password) + ")");
    if (failing.count("sessionElevateWithLogon")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  CoreResult<std::string> sessionGetAuditServerSync(const std::string& sessionId, const std::string& typ) override {
    calls.push_back("sessionGetAuditServerSync(" + text(sessionId) + "," + text(typ) + ")");
    if (failing.count("sessionGetAuditServerSync")) return std::unexpected(std::string(kFailure));
    // `typ` is recorded but does not choose the answer.
    return auditServer;
  }
  CoreResult<std::string> sessionGetAuditGuid(const std::string& sessionId) override {
    calls.push_back("sessionGetAuditGuid(" + text(sessionId) + ")");
    if (failing.count("sessionGetAuditGuid")) return std::unexpected(std::string(kFailure));
    return auditGuid;
  }
  CoreResult<std::string> sessionGetLastAuditNote(const std::string& sessionId) override {
    calls.push_back("sessionGetLastAuditNote(" + text(sessionId) + ")");
    if (failing.count("sessionGetLastAuditNote")) return std::unexpected(std::string(kFailure));
    return lastAuditNote;
  }
  CoreResult<bool> willSessionCloseCloseSession(const std::string& sessionId) override {
    calls.push_back("willSessionCloseCloseSession(" + text(sessionId) + ")");
    if (failing.count("willSessionCloseCloseSession")) return std::unexpected(std::string(kFailure));
    return willClose;
  }
  QCoro::Task<CoreResult<bool>> sessionGetRemember(const std::string& sessionId) override {
    calls.push_back("sessionGetRemember(" + text(sessionId) + ")");
    // Waits after recording and before reading `failing` and `remember`, so a test can act on the
    // dialog while the flag is still unknown and settle its value before the release.
    if (holdRemember) co_await *holdRemember;
    if (failing.count("sessionGetRemember")) co_return std::unexpected(std::string(kFailure));
    co_return remember;
  }
  CoreResult<bool> sessionGetEnableTrustedDevices(const std::string& sessionId) override {
    calls.push_back("sessionGetEnableTrustedDevices(" + text(sessionId) + ")");
    if (failing.count("sessionGetEnableTrustedDevices")) return std::unexpected(std::string(kFailure));
    return enableTrustedDevices;
  }
  QCoro::Task<CoreWritten> sessionSendSelectedSessionId(const std::string& sessionId, const std::string& sid) override {
    calls.push_back("sessionSendSelectedSessionId(" + text(sessionId) + "," + text(sid) + ")");
    if (failing.count("sessionSendSelectedSessionId")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionSwitchSides(const std::string& sessionId) override {
    calls.push_back("sessionSwitchSides(" + text(sessionId) + ")");
    if (failing.count("sessionSwitchSides")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionRestartRemoteDevice(const std::string& sessionId) override {
    calls.push_back("sessionRestartRemoteDevice(" + text(sessionId) + ")");
    if (failing.count("sessionRestartRemoteDevice")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionSendNote(const std::string& sessionId, const std::string& note) override {
    calls.push_back("sessionSendNote(" + text(sessionId) + "," + text(note) + ")");
    if (failing.count("sessionSendNote")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::vector<std::int32_t>>> sessionGetCustomImageQuality(
      const std::string& sessionId) override {
    calls.push_back("sessionGetCustomImageQuality(" + text(sessionId) + ")");
    if (failing.count("sessionGetCustomImageQuality")) co_return std::unexpected(std::string(kFailure));
    co_return customImageQuality;
  }
  // Only recorded: `customImageQuality` keeps its value, so a later read returns what the test put
  // there and not what the dialog sent. Check the value sent through `calls`.
  QCoro::Task<CoreWritten> sessionSetCustomImageQuality(const std::string& sessionId, std::int32_t value) override {
    calls.push_back("sessionSetCustomImageQuality(" + text(sessionId) + "," + text(value) + ")");
    if (failing.count("sessionSetCustomImageQuality")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionSetCustomFps(const std::string& sessionId, std::int32_t fps) override {
    calls.push_back("sessionSetCustomFps(" + text(sessionId) + "," + text(fps) + ")");
    if (failing.count("sessionSetCustomFps")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<OptionalText>> sessionGetOption(const std::string& sessionId,
                                                         const std::string& key) override {
    calls.push_back("sessionGetOption(" + text(sessionId) + "," + text(key) + ")");
    if (failing.count("sessionGetOption")) co_return std::unexpected(std::string(kFailure));
    co_return optionOf(key);
  }
  QCoro::Task<CoreWritten> sessionPeerOption(const std::string& sessionId, const std::string& name,
                                             const std::string& value) override {
    calls.push_back("sessionPeerOption(" + text(sessionId) + "," + text(name) + "," + text(value) + ")");
    if (failing.count("sessionPeerOption")) co_return std::unexpected(std::string(kFailure));
    // Feeds sessionGetOption(), which looks up the same map. The failure check comes first, so a
    // write that fails leaves the earlier value in place.
    sessionOptions[name] = value;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionInputOsPassword(const std::string& sessionId, const std::string& value) override {
    calls.push_back("sessionInputOsPassword(" + text(sessionId) + "," + text(value) + ")");
    if (failing.count("sessionInputOsPassword")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::int32_t>> sessionGetTrackpadSpeed(const std::string& sessionId) override {
    calls.push_back("sessionGetTrackpadSpeed(" + text(sessionId) + ")");
    if (failing.count("sessionGetTrackpadSpeed")) co_return std::unexpected(std::string(kFailure));
    co_return trackpadSpeed;
  }
  QCoro::Task<CoreWritten> sessionSetTrackpadSpeed(const std::string& sessionId, std::int32_t value) override {
    calls.push_back("sessionSetTrackpadSpeed(" + text(sessionId) + "," + text(value) + ")");
    if (failing.count("sessionSetTrackpadSpeed")) co_return std::unexpected(std::string(kFailure));
    // Stored as given, without any range check, and returned by the next
    // sessionGetTrackpadSpeed().
    trackpadSpeed = value;
    co_return CoreWritten{};
  }
  // The parameter `remember` hides the field of that name, so the record shows the caller's choice
  // and sessionGetRemember() is unaffected. Empty arguments keep their place: session "s1" with no
  // system account, password "pw" and remember set gives "sessionLogin(s1,,,pw,true)".
  QCoro::Task<CoreWritten> sessionLogin(const std::string& sessionId, const std::string& osUsername,
                                        const std::string& osPassword, const std::string& password,
                                        bool remember) override {
    calls.push_back("sessionLogin(" + text(sessionId) + "," + text(osUsername) + "," + text(osPassword) + "," +
                    text(password) + "," + text(remember) + ")");
    if (failing.count("sessionLogin")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionSend2Fa(const std::string& sessionId, const std::string& code,
                                          bool trustThisDevice) override {
    calls.push_back("sessionSend2Fa(" + text(sessionId) + "," + text(code) + "," + text(trustThisDevice) + ")");
    if (failing.count("sessionSend2Fa")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> sessionReconnect(const std::string& sessionId, bool forceRelay) override {
    calls.push_back("sessionReconnect(" + text(sessionId) + "," + text(forceRelay) + ")");
    if (failing.count("sessionReconnect")) co_return std::unexpected(std::string(kFailure));
    co_return CoreWritten{};
  }

 private:
  // These overloads let each argument be written the same way in a record. Pass a std::string and
  // not a literal: a `const char*` converts to bool before it converts to std::string and would be
  // recorded as "true".
  static std::string text(const std::string& s) { return s; }
  static std::string text(bool b) { return b ? "true" : "false"; }
  static std::string text(std::int32_t v) { return std::to_string(v); }
  // Takes answers from the front and changes the public vector itself, so a test sees the used
  // ones gone. The vector must not be empty, since front() on an empty vector is undefined.
  static std::string nextOf(std::vector<std::string>& answers) {
    std::string a = answers.front();
    // The last answer stays, so {"a", "b"} gives "a", "b", "b" and a dialog that keeps polling
    // never runs out.
    if (answers.size() > 1) answers.erase(answers.begin());
    return a;
  }
  std::string serverAnswer(const std::string& server) const {
    auto it = serverAnswers.find(server);
    return it == serverAnswers.end() ? std::string() : it->second;
  }
  // Tells a key that was never set from one set to nothing: the first gives a default
  // OptionalText, the second one marked true with an empty text.
  OptionalText optionOf(const std::string& key) const {
    auto it = sessionOptions.find(key);
    if (it == sessionOptions.end()) return {};
    return OptionalText{true, it->second};
  }
};

}  // namespace tarnwick::app::testing
