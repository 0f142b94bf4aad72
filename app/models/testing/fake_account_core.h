#pragma once
// AccountCore for tests: the account server's address, this device's identity and the
// caches in memory; the provider sign-in's state as the test sets it.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/future.h"
#include "app/models/account_core.h"

namespace tarnwick::app::testing {

class FakeAccountCore final : public AccountCore {
 public:
  // GCC 12 moves from a member named in a co_return; every member answer is copied first.
  static std::string copy(const std::string& s) { return s; }
  std::string apiServer;
  std::string myId = "111222333";
  std::string uuid = "0123456789abcdef0123456789abcdef";
  std::string deviceInfo = R"({"os":"Linux","type":"client","name":"test"})";
  std::optional<std::string> abCache, groupCache;
  int abClears = 0, groupClears = 0;
  std::vector<std::string> authCalls;  // "start <op>", "cancel", "result"
  std::deque<CoreResult<std::string>> authResults;  // answered in turn; "" when none is left
  std::string newStoredPeers, recentPeers;
  std::vector<std::string> recentFilters;
  std::vector<std::string> existingPeers;
  bool disableAb = false, disableGroupPanel = false, disableAccount = false;
  // While set, a clearing of a cache waits for it to complete, as the real core answers later.
  std::optional<Future<bool>> clearsWaitFor;
  int clearsWaiting = 0;
  // While set, a cancel of the provider sign-in waits for it to complete.
  std::optional<Future<bool>> cancelsWaitFor;

  QCoro::Task<CoreResult<std::string>> mainGetApiServer() override { co_return copy(apiServer); }
  QCoro::Task<CoreResult<std::string>> mainGetMyId() override { co_return copy(myId); }
  QCoro::Task<CoreResult<std::string>> mainGetUuid() override { co_return copy(uuid); }
  CoreResult<std::string> mainGetLoginDeviceInfo() override { return deviceInfo; }
  QCoro::Task<CoreWritten> mainAccountAuth(const std::string& op) override {
    authCalls.push_back("start " + op);
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> mainAccountAuthCancel() override {
    authCalls.push_back("cancel");
    if (cancelsWaitFor) {
      const Future<bool> gate = *cancelsWaitFor;
      co_await gate;
    }
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainAccountAuthResult() override {
    authCalls.push_back("result");
    if (authResults.empty()) co_return std::string();
    auto r = authResults.front();
    if (authResults.size() > 1) authResults.pop_front();
    co_return r;
  }
  QCoro::Task<CoreWritten> mainSaveAb(const std::string& json) override {
    abCache = json;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainLoadAb() override { co_return abCache.value_or(""); }
  QCoro::Task<CoreWritten> mainClearAb() override {
    co_await heldClear();
    abCache.reset();
    ++abClears;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreWritten> mainSaveGroup(const std::string& json) override {
    groupCache = json;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainLoadGroup() override { co_return groupCache.value_or(""); }
  QCoro::Task<CoreWritten> mainClearGroup() override {
    co_await heldClear();
    groupCache.reset();
    ++groupClears;
    co_return CoreWritten{};
  }
  QCoro::Task<CoreResult<std::string>> mainGetNewStoredPeers() override { co_return std::exchange(newStoredPeers, ""); }
  QCoro::Task<CoreResult<std::string>> mainLoadRecentPeersForAb(const std::string& filter) override {
    recentFilters.push_back(filter);
    co_return copy(recentPeers);
  }
  QCoro::Task<CoreResult<bool>> mainPeerExists(const std::string& id) override {
    for (const auto& e : existingPeers)
      if (e == id) co_return true;
    co_return false;
  }
  std::map<std::string, std::string> localUiOptions;
  CoreResult<std::string> getLocalUiOption(const std::string& key) override {
    auto it = localUiOptions.find(key);
    return it == localUiOptions.end() ? std::string() : it->second;
  }
  QCoro::Task<CoreWritten> setLocalUiOption(const std::string& key, const std::string& value) override {
    localUiOptions[key] = value;
    co_return CoreWritten{};
  }
  QCoro::Task<void> heldClear() {
    if (!clearsWaitFor) co_return;
    const Future<bool> gate = *clearsWaitFor;
    ++clearsWaiting;
    co_await gate;
    --clearsWaiting;
  }
  CoreResult<bool> isDisableAb() override { return disableAb; }
  CoreResult<bool> isDisableGroupPanel() override { return disableGroupPanel; }
  CoreResult<bool> isDisableAccount() override { return disableAccount; }
};

}  // namespace tarnwick::app::testing
