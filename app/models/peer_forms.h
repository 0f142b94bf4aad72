#pragma once
// The JSON forms of a peer that the address books and device groups read and write: the
// strict reading of a server's or a cache's peer, the custom form of the books and the form
// of the group cache.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/peer.h"

namespace tarnwick::app {

// A peer from its JSON form; a value of the wrong type fails (a number where a text belongs,
// "tags" not a list of texts, "same_server" not a boolean). "note" of another type is empty.
std::expected<Peer, std::string> peerFromJsonStrict(const nlohmann::ordered_json& o);
// The same for a group-cache entry, whose login name is under "login_name".
std::expected<Peer, std::string> peerFromGroupCacheJson(const nlohmann::ordered_json& o);
// "id", "username", "hostname", "platform", "alias", "tags", and "hash" last when asked.
nlohmann::ordered_json toCustomJson(const Peer& peer, bool includingHash);
// "id", "username", "hostname", "platform", "login_name", "device_group_name".
nlohmann::ordered_json toGroupCacheJson(const Peer& peer);

}  // namespace tarnwick::app
