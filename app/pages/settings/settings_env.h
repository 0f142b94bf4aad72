#pragma once
// What the settings window reaches outside its own tabs, found in the window's registry: the
// core calls, the signed-in account, the password mirrors of the incoming-connection model,
// the set-password dialog, the main window's Settings tab and the system's folder picker.
// The window's binding registers the real ones; tests register fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/shell/change_notifier.h"
#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/shell/shell_core.h"
#include "app/native/lifetime.h"

class QWidget;

namespace tarnwick::app {

class PlatformFFI;
class SettingsCore;
class ShellContext;
namespace models {
class FFI;
class UserModel;
}

// The tabs of the settings window, in the order of the tab list.
enum class SettingsTabKey { general, safety, network, display, account, printer, about };
// "general", "safety", ...; and back (none for another text).
std::string settingsTabName(SettingsTabKey key);
std::optional<SettingsTabKey> settingsTabFromName(const std::string& name);

// The account of the account server as the settings read it.
class SettingsAccount {
 public:
  virtual ~SettingsAccount() = default;
  virtual Reactive<std::string>& userName() = 0;
  virtual Reactive<std::string>& displayName() = 0;
  virtual Reactive<std::string>& avatar() = 0;
  // Empty when signed out; "Display (@user)" when the display name differs, else the user name.
  virtual std::string accountLabelWithHandle() = 0;
  // True once the user signed in.
  virtual Future<bool> loginDialog() = 0;
  virtual void logOutConfirmDialog() = 0;
};

// The password and approval mirrors of this computer's incoming-connection model.
class SettingsServerModel : public ChangeNotifier {
 public:
  // "use-both-passwords" for a stored text that is none of the three methods.
  virtual std::string verificationMethod() const = 0;
  // "6" for a stored text that is none of "6", "8", "10".
  virtual std::string temporaryPasswordLength() const = 0;
  virtual std::string approveMode() const = 0;
  virtual bool allowNumericOneTimePassword() const = 0;
  // The last "status_num" of the rendezvous connection.
  virtual int connectStatus() const = 0;
  virtual QCoro::Task<CoreWritten> setApproveMode(std::string mode) = 0;
  virtual QCoro::Task<CoreWritten> setVerificationMethod(std::string method) = 0;
  virtual QCoro::Task<CoreWritten> setTemporaryPasswordLength(std::string length) = 0;
  virtual QCoro::Task<CoreWritten> switchAllowNumericOneTimePassword() = 0;
  // Re-reads the mirrored options; notifies when something changed.
  virtual QCoro::Task<void> updatePasswordModel() = 0;
};

// Mirrors the password options from the option store itself, for windows whose
// incoming-connection model does not carry them.
class OptionSettingsServerModel final : public SettingsServerModel {
 public:
  OptionSettingsServerModel(ShellContext& ctx, SettingsCore& core) : ctx_(ctx), core_(core) {}
  std::string verificationMethod() const override;
  std::string temporaryPasswordLength() const override;
  std::string approveMode() const override { return approveMode_; }
  bool allowNumericOneTimePassword() const override { return numeric_; }
  int connectStatus() const override { return connectStatus_; }
  QCoro::Task<CoreWritten> setApproveMode(std::string mode) override;
  QCoro::Task<CoreWritten> setVerificationMethod(std::string method) override;
  QCoro::Task<CoreWritten> setTemporaryPasswordLength(std::string length) override;
  QCoro::Task<CoreWritten> switchAllowNumericOneTimePassword() override;
  QCoro::Task<void> updatePasswordModel() override;

 private:
  ShellContext& ctx_;
  SettingsCore& core_;
  std::string method_, length_, approveMode_;
  bool numeric_ = false;
  int connectStatus_ = 0;
  Lifetime lifetime_;
};

// The incoming-connection model of the window's global session aggregate, as the Security
// tab reads and writes it: its poll re-reads the options and the connection status, so the
// tab follows changes made anywhere.
std::shared_ptr<SettingsServerModel> makeGlobalSettingsServerModel(LifetimePtr<models::FFI> global);

struct SettingsEnv {
  SettingsCore* core = nullptr;
  SettingsAccount* account = nullptr;  // none: the window has no account models
  SettingsServerModel* serverModel = nullptr;
  // Opens the set-password dialog; `onSet` runs once a non-empty permanent password is stored.
  std::function<void(std::function<void()> onSet)> setPasswordDialog;
  // Adds the main window's Settings tab on `key`, or selects it when it is open.
  std::function<void(SettingsTabKey key)> openSettingsTab;
  // The system's folder picker (none when cancelled) and file browser.
  std::function<std::optional<std::string>(const std::string& start)> pickFolder;
  std::function<void(const std::string& path)> openFolder;
  // The count of incoming video connections that the connect box refreshes.
  std::shared_ptr<Reactive<int>> videoConnCount = std::make_shared<Reactive<int>>(0);
  // The tabs this window shows, computed on first use and kept.
  std::optional<std::vector<SettingsTabKey>> tabKeys;
  // What the environment owns (the core calls, the adapters).
  std::vector<std::shared_ptr<void>> owned;
};

// The account of a window's account models as the settings read it.
std::shared_ptr<SettingsAccount> makeUserModelSettingsAccount(models::UserModel& user);

// Registers the window's settings environment over its bound core: the core calls, the
// password mirrors, the account when the window has one and the system's folder dialogs.
void registerSettingsEnv(ShellContext& ctx, PlatformFFI& ffi, models::UserModel* user,
                         std::shared_ptr<Reactive<int>> videoConnCount);

// The window's settings environment, or null when none is registered.
SettingsEnv* settingsEnv(ShellContext& ctx);

// The local service's stopped flag under the tag "stop-service", refreshed every second from
// the option "stop-service" while the holder lives; made on first use.
struct ServiceStoppedFlag {
  Reactive<bool> stopped{false};
  std::unique_ptr<class UiTimer> timer;
};
std::shared_ptr<ServiceStoppedFlag> serviceStoppedFlag(ShellContext& ctx);

}  // namespace tarnwick::app
