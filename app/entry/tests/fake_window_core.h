/*
 * Backs the window code with plain public maps and flags that a test fills in directly. The string
 * reads go through one lookup that answers an empty string for a missing key, so unset and set to
 * empty look the same to the code under test.
 */
#pragma once
// An in-memory core for window placement: local and peer UI option stores, the
// environment, the build's direction and the core's display list.
#include <map>
#include <string>
#include <vector>

#include "app/window/window_core.h"

namespace tarnwick::app::testing {

class FakeWindowCore final : public WindowCore {
 public:
  std::map<std::string, std::string> localUi, peerUi, environment;  // peerUi: "peer|key"
  // A key written twice appears here twice, while localUi keeps only its last value. Peer options
  // are not logged.
  std::vector<std::string> writes;  // "key=value" of the local UI options, in order
  bool incomingOnly = false, outgoingOnly = false, wayland = false, disableSettings = false;
  std::string displayList;

  std::string getLocalUiOption(const std::string& key) override { return get(localUi, key); }
  // The body never suspends and a QCoro task starts when it is called, so the log and the map are
  // both updated by the time the call returns.
  QCoro::Task<void> setLocalUiOption(std::string key, std::string value) override {
    writes.push_back(key + "=" + value);
    localUi[key] = value;
    co_return;
  }
  std::string peerUiOption(const std::string& peer, const std::string& key) override { return get(peerUi, peer + "|" + key); }
  void setPeerUiOption(const std::string& peer, const std::string& key, const std::string& value) override {
    peerUi[peer + "|" + key] = value;
  }
  std::string env(const std::string& name) override { return get(environment, name); }
  std::map<std::string, std::string> peerOptions, peerRecords;  // peerOptions: "peer|key"
  std::string peerOption(const std::string& peer, const std::string& key) override { return get(peerOptions, peer + "|" + key); }
  std::string peerRecord(const std::string& peer) override { return get(peerRecords, peer); }
  bool isIncomingOnly() override { return incomingOnly; }
  bool isOutgoingOnly() override { return outgoingOnly; }
  bool isDisableSettings() override { return disableSettings; }
  bool currentIsWayland() override { return wayland; }
  std::string displays() override { return displayList; }

 private:
  // Uses find rather than operator[], so that reading an unknown key does not add it to the map a
  // test may inspect.
  static std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  }
};

}  // namespace tarnwick::app::testing
