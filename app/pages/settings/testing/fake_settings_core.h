/*
 * Lets a test script the answers a settings page gets and check afterwards what the page asked
 * for. The test fills public fields, the overrides read them at the moment of each call, and
 * writes are logged and in some cases stored for later reads. The environment struct ties the
 * fakes together with raw pointers and callbacks, then puts the result in the shell's registry. It
 * therefore has to exist before a page looks the environment up, and has to outlive that page.
 */
#pragma once
// An in-memory core of the settings window for tests, with fakes of the account, the
// password mirrors and the set-password dialog, and a fixture that registers them.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell/shell_context.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"

namespace tarnwick::app::testing {

// Writes of user defaults, the proxy and RDP sharing change the fields that later reads return.
// Common commands and language changes are only logged, so their effect must be set up by the test
// itself.
class FakeSettingsCore : public SettingsCore {
 public:
  bool outgoingOnly = false, incomingOnly = false, disableSettings = false, disableAccount = false, installed = false;
  // A key that is absent from either map reads as an empty string, the same as a key stored with
  // an empty value.
  std::map<std::string, std::string> userDefaults, common;
  std::vector<std::string> socks;
  std::string langs = R"([["en","English"],["de","Deutsch"]])";
  bool hwcodec = false, vram = false, loopback = false, removeWallpaper = false, textureRender = false, shareRdp = false;
  std::vector<std::string> soundInputs;
  std::string userDir = "/tmp/rec-user", serviceDir = "/tmp/rec-service";
  std::string waylandToken, waylandClearAnswer;
  std::string hwdecodings = R"({"h264":false,"h265":false})";
  std::string privacyImpls = "[]", defaultPrivacyImpl;
  std::string connectStatus = R"({"status_num":1})";
  std::string license = "Licence text", version = "1.2.3", buildDate = "2026-12-01", fingerprint = "ab cd", myId = "123456789";
  bool permanentPasswordResult = true;
  // Holds method names such as "mainGetLicense". Only the getters that go through answer() look
  // here: licence, version, build date, fingerprint and id. A name of any other call has no
  // effect.
  std::set<std::string> failing;  // calls that fail

  // What was asked or done, in order.
  std::vector<std::string> calls;
  // These lists are separate from calls, so the order between an entry here and one there can't be
  // recovered. The second half of a proxy write is the user name and password joined by a colon.
  std::vector<std::pair<std::string, std::string>> commonCommands, socksWrites;
  std::vector<std::string> changedLanguages;
  std::map<std::string, EventHandler> handlers;  // "event|name"

  CoreResult<bool> isOutgoingOnly() override { return outgoingOnly; }
  CoreResult<bool> isIncomingOnly() override { return incomingOnly; }
  CoreResult<bool> isDisableSettings() override { return disableSettings; }
  CoreResult<bool> isDisableAccount() override { return disableAccount; }
  CoreResult<bool> mainIsInstalled() override { return installed; }
  CoreResult<std::string> mainGetUserDefaultOption(const std::string& key) override { return get(userDefaults, key); }
  // The parameters are references, which a coroutine frame does not copy. They are used before any
  // suspension, and an await added ahead of these lines would need copies first.
  QCoro::Task<CoreWritten> mainSetUserDefaultOption(const std::string& key, const std::string& value) override {
    calls.push_back("userDefault:" + key + "=" + value);
    userDefaults[key] = value;
    co_return CoreWritten{};
  }
  CoreResult<std::string> mainGetCommonSync(const std::string& key) override { return get(common, key); }
  // Leaves the common map as it was: mainGetCommonSync keeps returning what the test put there,
  // even for the key just written.
  QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) override {
    commonCommands.emplace_back(key, value);
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSocks() override { co_return socks; }
  QCoro::Task<CoreWritten> mainSetSocks(const std::string& proxy, const std::string& username,
                                        const std::string& password) override {
    // After a write the list has exactly three entries in this order, while a fresh fake starts
    // with an empty list.
    socks = {proxy, username, password};
    socksWrites.emplace_back(proxy, username + ":" + password);
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainGetLangs() override { co_return langs; }
  QCoro::Task<CoreWritten> mainChangeLanguage(const std::string& lang) override {
    changedLanguages.push_back(lang);
    co_return CoreWritten{};
  }
  CoreResult<bool> mainHasHwcodec() override { return hwcodec; }
  CoreResult<bool> mainHasVram() override { return vram; }
  QCoro::Task<CoreWritten> mainCheckHwcodec() override {
    calls.push_back("checkHwcodec");
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() override { co_return soundInputs; }
  CoreResult<bool> mainAudioSupportLoopback() override { return loopback; }
  CoreResult<std::string> mainVideoSaveDirectory(bool root) override { return root ? serviceDir : userDir; }
  QCoro::Task<CoreResult<bool>> mainSupportRemoveWallpaper() override { co_return removeWallpaper; }
  QCoro::Task<CoreWritten> mainTestWallpaper(std::uint64_t seconds) override {
    calls.push_back("testWallpaper:" + std::to_string(seconds));
    co_return CoreWritten{};
  }
  CoreResult<bool> mainGetUseTextureRender() override { return textureRender; }
  QCoro::Task<CoreResult<std::string>> mainHandleWaylandScreencastRestoreToken(const std::string&,
                                                                             const std::string& value) override {
    calls.push_back("wayland:" + value);
    // The text "clear" is a command. With waylandClearAnswer empty, the token is erased and the
    // empty answer is returned; with "denied" set there, the token stays and "denied" is returned.
    // Any other value just reads the token.
    if (value == "clear") {
      if (waylandClearAnswer.empty()) waylandToken.clear();
      co_return waylandClearAnswer;
    }
    co_return waylandToken;
  }
  CoreResult<bool> mainIsShareRdp() override { return shareRdp; }
  QCoro::Task<CoreWritten> mainSetShareRdp(bool enable) override {
    shareRdp = enable;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainGetConnectStatus() override { co_return connectStatus; }
  QCoro::Task<CoreResult<bool>> mainSetPermanentPasswordWithResult(const std::string& password) override {
    // Logged before the result is chosen, so a refused password appears in calls too. An empty
    // password leaves the bare prefix.
    calls.push_back("permanentPassword:" + password);
    co_return permanentPasswordResult;
  }
  CoreResult<std::string> mainSupportedHwdecodings() override { return hwdecodings; }
  CoreResult<std::string> mainSupportedPrivacyModeImpls() override { return privacyImpls; }
  CoreResult<std::string> mainDefaultPrivacyModeImpl() override { return defaultPrivacyImpl; }
  CoreResult<std::string> mainResolveAvatarUrl(const std::string& avatar) override { return avatar; }
  QCoro::Task<CoreResult<std::string>> mainGetLicense() override { co_return answer("mainGetLicense", license); }
  QCoro::Task<CoreResult<std::string>> mainGetVersion() override { co_return answer("mainGetVersion", version); }
  QCoro::Task<CoreResult<std::string>> mainGetBuildDate() override { co_return answer("mainGetBuildDate", buildDate); }
  QCoro::Task<CoreResult<std::string>> mainGetFingerprint() override {
    co_return answer("mainGetFingerprint", fingerprint);
  }
  QCoro::Task<CoreResult<std::string>> mainGetMyId() override { co_return answer("mainGetMyId", myId); }
  void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) override {
    // Registering the same event and name again replaces the earlier handler.
    handlers[event + "|" + name] = std::move(handler);
  }
  // Delivers an app-wide event to every handler of its name.
  void deliver(const std::string& event, const base::Json& payload) {
    // Iterating over a copy lets a handler register others while it runs. Those added during the
    // delivery are not called until the next one. The bar in the prefix keeps an event "lang" from
    // matching a key such as "language|tab".
    auto copy = handlers;
    for (auto& [key, handler] : copy)
      if (key.rfind(event + "|", 0) == 0) handler(payload);
  }

 private:
  static std::string get(const std::map<std::string, std::string>& m, const std::string& key) {
    // Uses find because the index operator would insert the missing key, and can't be used on a
    // const map.
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  }
  CoreResult<std::string> answer(const std::string& call, const std::string& value) {
    // The failure travels as the error side of the result, not as an exception, so a page meets it
    // where it checks the answer.
    if (failing.count(call)) return std::unexpected(std::string("the core is unavailable"));
    return value;
  }
};

class FakeSettingsAccount : public SettingsAccount {
 public:
  Reactive<std::string> user, display, picture;
  // The next login dialog signs in as this user (empty: cancelled).
  std::string signInAs;
  // Counts dialogs opened, including cancelled ones.
  int logins = 0, logOutConfirms = 0;
  Reactive<std::string>& userName() override { return user; }
  Reactive<std::string>& displayName() override { return display; }
  Reactive<std::string>& avatar() override { return picture; }
  // User "alice" with display name "Alice" gives "Alice (@alice)". With the display name empty or
  // equal to the user name it gives "alice", and with nobody signed in it is empty.
  std::string accountLabelWithHandle() override {
    if (user.get().empty()) return {};
    if (!display.get().empty() && display.get() != user.get()) return display.get() + " (@" + user.get() + ")";
    return user.get();
  }
  Future<bool> loginDialog() override {
    ++logins;
    Completer<bool> done;
    // The user name is set before the future completes, so code continuing after the login already
    // sees the new account. The future is complete when it is returned.
    if (!signInAs.empty()) user.set(signInAs);
    done.complete(!signInAs.empty());
    return done.future();
  }
  // Counts the request only; the user stays signed in until the test clears the name.
  void logOutConfirmDialog() override { ++logOutConfirms; }
};

// Registers a settings environment over the fakes in a test's shell.
struct FakeSettingsEnv {
  FakeSettingsCore core;
  FakeSettingsAccount account;
  std::shared_ptr<OptionSettingsServerModel> serverModel;
  // Shared with the registry, which can hold it beyond this struct, although it points at the core
  // and account stored here by value.
  std::shared_ptr<SettingsEnv> env = std::make_shared<SettingsEnv>();
  std::vector<std::string> openedTabs;
  int passwordDialogs = 0;
  std::function<void()> pendingPasswordSet;  // the last dialog's callback

  // Passing false leaves the account pointer untouched, for tests of a window without an account.
  explicit FakeSettingsEnv(ShellContext& ctx, bool withAccount = true) {
    serverModel = std::make_shared<OptionSettingsServerModel>(ctx, core);
    env->core = &core;
    env->serverModel = serverModel.get();
    env->owned.push_back(serverModel);  // the pages' listeners go after it
    if (withAccount) env->account = &account;
    // Both callbacks capture this object's address, so it must not be copied or moved once built.
    env->openSettingsTab = [this](SettingsTabKey key) { openedTabs.push_back(settingsTabName(key)); };
    // No dialog appears and nothing is stored. The test runs pendingPasswordSet itself to act out
    // a successful change; opening another dialog replaces the callback of the one before.
    env->setPasswordDialog = [this](std::function<void()> onSet) {
      ++passwordDialogs;
      pendingPasswordSet = std::move(onSet);
    };
    // Done last, so whoever finds the environment gets it with its pointers and callbacks filled
    // in.
    ctx.registry.put<SettingsEnv>("", env);
  }
};

}  // namespace tarnwick::app::testing
