#pragma once
// The core calls of the settings window beyond the option stores of the shell: build facts,
// the user default options, common queries and commands, the proxy, languages, codecs,
// recordings, wallpaper, privacy modes, RDP sharing, the About data and the app-wide events
// that answer a command. The window's binding implements them (makeCorvexaSettingsCore);
// tests use FakeSettingsCore.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

class CorvexaImpl;
class PlatformFFI;

class SettingsCore {
 public:
  using EventHandler = std::function<void(const base::Json& event)>;
  virtual ~SettingsCore() = default;

  // What the build is and how it runs.
  virtual CoreResult<bool> isOutgoingOnly() = 0;
  virtual CoreResult<bool> isIncomingOnly() = 0;
  virtual CoreResult<bool> isDisableSettings() = 0;
  virtual CoreResult<bool> isDisableAccount() = 0;
  virtual CoreResult<bool> mainIsInstalled() = 0;

  // The starting values of new sessions.
  virtual CoreResult<std::string> mainGetUserDefaultOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetUserDefaultOption(const std::string& key, const std::string& value) = 0;

  // Key-addressed common queries and commands.
  virtual CoreResult<std::string> mainGetCommonSync(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> mainSetCommon(const std::string& key, const std::string& value) = 0;

  // The proxy: address, user name and password.
  virtual QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSocks() = 0;
  virtual QCoro::Task<CoreWritten> mainSetSocks(const std::string& proxy, const std::string& username,
                                                const std::string& password) = 0;

  // General.
  virtual QCoro::Task<CoreResult<std::string>> mainGetLangs() = 0;
  virtual QCoro::Task<CoreWritten> mainChangeLanguage(const std::string& lang) = 0;
  virtual CoreResult<bool> mainHasHwcodec() = 0;
  virtual CoreResult<bool> mainHasVram() = 0;
  virtual QCoro::Task<CoreWritten> mainCheckHwcodec() = 0;
  virtual QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() = 0;
  virtual CoreResult<bool> mainAudioSupportLoopback() = 0;
  virtual CoreResult<std::string> mainVideoSaveDirectory(bool root) = 0;
  virtual QCoro::Task<CoreResult<bool>> mainSupportRemoveWallpaper() = 0;
  virtual QCoro::Task<CoreWritten> mainTestWallpaper(std::uint64_t seconds) = 0;
  virtual CoreResult<bool> mainGetUseTextureRender() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainHandleWaylandScreencastRestoreToken(const std::string& key,
                                                                                     const std::string& value) = 0;

  // Security.
  virtual CoreResult<bool> mainIsShareRdp() = 0;
  virtual QCoro::Task<CoreWritten> mainSetShareRdp(bool enable) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetConnectStatus() = 0;
  virtual QCoro::Task<CoreResult<bool>> mainSetPermanentPasswordWithResult(const std::string& password) = 0;

  // Display.
  virtual CoreResult<std::string> mainSupportedHwdecodings() = 0;
  virtual CoreResult<std::string> mainSupportedPrivacyModeImpls() = 0;
  virtual CoreResult<std::string> mainDefaultPrivacyModeImpl() = 0;

  // Account and About.
  virtual CoreResult<std::string> mainResolveAvatarUrl(const std::string& avatar) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetLicense() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetVersion() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetBuildDate() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetFingerprint() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetMyId() = 0;

  // The handler named `name` of the app-wide event `event`, replacing one of that name.
  virtual void registerEventHandler(const std::string& event, const std::string& name, EventHandler handler) = 0;
};

// Over the window's bound core and its app-wide events; the binding must outlive it.
std::unique_ptr<SettingsCore> makeCorvexaSettingsCore(PlatformFFI& ffi);

}  // namespace tarnwick::app
