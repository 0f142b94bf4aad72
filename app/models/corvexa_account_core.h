/*
 * Declares the adapter that lets code written against AccountCore run on a CorvexaImpl. It adds no
 * state of its own, so its methods can be called in whatever order the binding accepts.
 */
#pragma once
// AccountCore over a window's bridge binding.
#include "app/models/account_core.h"

namespace tarnwick::app {

// A forward declaration is enough for a reference member and keeps the bridge's header out of the
// files that include this one.
class CorvexaImpl;

class CorvexaAccountCore final : public AccountCore {
 public:
  explicit CorvexaAccountCore(CorvexaImpl& impl) : impl_(impl) {}

  QCoro::Task<CoreResult<std::string>> mainGetApiServer() override;
  QCoro::Task<CoreResult<std::string>> mainGetMyId() override;
  QCoro::Task<CoreResult<std::string>> mainGetUuid() override;
  CoreResult<std::string> mainGetLoginDeviceInfo() override;
  QCoro::Task<CoreWritten> mainAccountAuth(const std::string& op) override;
  QCoro::Task<CoreWritten> mainAccountAuthCancel() override;
  QCoro::Task<CoreResult<std::string>> mainAccountAuthResult() override;
  QCoro::Task<CoreWritten> mainSaveAb(const std::string& json) override;
  QCoro::Task<CoreResult<std::string>> mainLoadAb() override;
  QCoro::Task<CoreWritten> mainClearAb() override;
  QCoro::Task<CoreWritten> mainSaveGroup(const std::string& json) override;
  QCoro::Task<CoreResult<std::string>> mainLoadGroup() override;
  QCoro::Task<CoreWritten> mainClearGroup() override;
  QCoro::Task<CoreResult<std::string>> mainGetNewStoredPeers() override;
  QCoro::Task<CoreResult<std::string>> mainLoadRecentPeersForAb(const std::string& filter) override;
  QCoro::Task<CoreResult<bool>> mainPeerExists(const std::string& id) override;
  CoreResult<std::string> getLocalUiOption(const std::string& key) override;
  QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) override;
  CoreResult<bool> isDisableAb() override;
  CoreResult<bool> isDisableGroupPanel() override;
  CoreResult<bool> isDisableAccount() override;

 private:
  // Not owned: whoever builds the adapter keeps the binding alive for as long as its methods may
  // be called. A reference cannot be rebound, so another binding needs another adapter.
  CorvexaImpl& impl_;
};

}  // namespace tarnwick::app
