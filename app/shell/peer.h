#pragma once
// One peer as the peer lists and the address books hold it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app {

struct Peer {
  std::string id, hash, password, username, hostname, platform, alias, rdpPort, rdpUsername, loginName,
      device_group_name, note;
  std::vector<std::string> tags;
  bool forceAlwaysRelay = false;
  std::optional<bool> same_server;
  // Last known online state; kept in memory only.
  bool online = false;

  // Every field alike, so that a list of peers tells its watchers only of a change.
  bool operator==(const Peer&) const = default;

  // Missing texts are empty ("note" also when it is not text); "forceAlwaysRelay" only for "true".
  static Peer fromJson(const nlohmann::ordered_json& o);
  nlohmann::ordered_json toJson() const;
};

}  // namespace tarnwick::app
