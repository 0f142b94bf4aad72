#pragma once
// The core calls of the account, the address books and the device groups, in the mode the
// core runs each one. A window's binding implements this over its CorvexaImpl
// (CorvexaAccountCore); tests use a fake with in-memory caches.
#include <string>

#include <qcoro/qcorotask.h>

#include "app/shell/shell_core.h"

namespace tarnwick::app {

class AccountCore {
 public:
  virtual ~AccountCore() = default;

  // The account server's address; may be empty or blank when none is configured.
  virtual QCoro::Task<CoreResult<std::string>> mainGetApiServer() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetMyId() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainGetUuid() = 0;
  // A JSON object (as text) describing this device for the login requests.
  virtual CoreResult<std::string> mainGetLoginDeviceInfo() = 0;

  // The provider sign-in that the core carries out.
  virtual QCoro::Task<CoreWritten> mainAccountAuth(const std::string& op) = 0;
  virtual QCoro::Task<CoreWritten> mainAccountAuthCancel() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainAccountAuthResult() = 0;

  // The opaque caches the core keeps for the address books and the device groups.
  virtual QCoro::Task<CoreWritten> mainSaveAb(const std::string& json) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainLoadAb() = 0;
  virtual QCoro::Task<CoreWritten> mainClearAb() = 0;
  virtual QCoro::Task<CoreWritten> mainSaveGroup(const std::string& json) = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainLoadGroup() = 0;
  virtual QCoro::Task<CoreWritten> mainClearGroup() = 0;

  // Recent sessions as the address book's sync reads them.
  virtual QCoro::Task<CoreResult<std::string>> mainGetNewStoredPeers() = 0;
  virtual QCoro::Task<CoreResult<std::string>> mainLoadRecentPeersForAb(const std::string& filter) = 0;
  virtual QCoro::Task<CoreResult<bool>> mainPeerExists(const std::string& id) = 0;

  // Local UI options ("current-ab-name").
  virtual CoreResult<std::string> getLocalUiOption(const std::string& key) = 0;
  virtual QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) = 0;

  // Switches of the build.
  virtual CoreResult<bool> isDisableAb() = 0;
  virtual CoreResult<bool> isDisableGroupPanel() = 0;
  virtual CoreResult<bool> isDisableAccount() = 0;
};

}  // namespace tarnwick::app
