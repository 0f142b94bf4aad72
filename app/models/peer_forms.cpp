/*
 * Converts peers between JSON and Peer. Both readers share decodePeer and differ only in the key
 * that holds the login name; a refused peer comes back as an error text, not an exception. The two
 * writers emit different subsets of the fields, and neither writes the password.
 */
#include "app/models/peer_forms.h"

namespace tarnwick::app {

namespace {

using Json = nlohmann::ordered_json;

std::expected<Peer, std::string> decodePeer(const Json& o, const char* loginKey) {
  if (!o.is_object()) return std::unexpected("a peer is not an object");
  Peer p;
  const std::pair<const char*, std::string*> texts[] = {
      {"id", &p.id},           {"hash", &p.hash},         {"password", &p.password},   {"username", &p.username},
      {"hostname", &p.hostname}, {"platform", &p.platform}, {"alias", &p.alias},       {"rdpPort", &p.rdpPort},
      {"rdpUsername", &p.rdpUsername}, {loginKey, &p.loginName}, {"device_group_name", &p.device_group_name}};
  for (auto [key, field] : texts) {
    auto it = o.find(key);
    // A missing or null text keeps the field's default; any other type refuses the whole peer.
    if (it == o.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(std::string("the peer's \"") + key + "\" is not a text");
    *field = it->get<std::string>();
  }
  // Unlike the texts above, a note of the wrong type is ignored.
  if (auto it = o.find("note"); it != o.end() && it->is_string()) p.note = it->get<std::string>();
  if (auto it = o.find("tags"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("the peer's \"tags\" is not a list");
    for (const auto& t : *it) {
      if (!t.is_string()) return std::unexpected("the peer's \"tags\" holds a value that is not a text");
      p.tags.push_back(t.get<std::string>());
    }
  }
  // Only the text "true" turns this on; a boolean true reads as false.
  if (auto it = o.find("forceAlwaysRelay"); it != o.end()) p.forceAlwaysRelay = it->is_string() && it->get<std::string>() == "true";
  if (auto it = o.find("same_server"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected("the peer's \"same_server\" is not a boolean");
    p.same_server = it->get<bool>();
  }
  return p;
}

}  // namespace

std::expected<Peer, std::string> peerFromJsonStrict(const Json& o) { return decodePeer(o, "loginName"); }
std::expected<Peer, std::string> peerFromGroupCacheJson(const Json& o) { return decodePeer(o, "login_name"); }

Json toCustomJson(const Peer& peer, bool includingHash) {
  Json o{{"id", peer.id}, {"username", peer.username}, {"hostname", peer.hostname}, {"platform", peer.platform},
         {"alias", peer.alias}, {"tags", peer.tags}};
  // Without the flag the key is absent altogether, not empty.
  if (includingHash) o["hash"] = peer.hash;
  return o;
}

Json toGroupCacheJson(const Peer& peer) {
  // Uses the "login_name" spelling that peerFromGroupCacheJson reads; alias, tags and hash are not
  // kept, so they come back as defaults.
  return Json{{"id", peer.id}, {"username", peer.username}, {"hostname", peer.hostname}, {"platform", peer.platform},
              {"login_name", peer.loginName}, {"device_group_name", peer.device_group_name}};
}

}  // namespace tarnwick::app
