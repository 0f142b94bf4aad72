/*
 * Turns a peer into JSON and back, reading leniently: a member that is missing or of the wrong
 * type leaves the field at its default instead of throwing. Both directions share the same key
 * names, so a key renamed in one must be renamed in the other. The online state is not written.
 */
#include "app/shell/peer.h"

namespace tarnwick::app {

namespace {
std::string peerText(const nlohmann::ordered_json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

Peer Peer::fromJson(const nlohmann::ordered_json& o) {
  Peer p;
  if (!o.is_object()) return p;
  p.id = peerText(o, "id");
  p.hash = peerText(o, "hash");
  p.password = peerText(o, "password");
  p.username = peerText(o, "username");
  p.hostname = peerText(o, "hostname");
  p.platform = peerText(o, "platform");
  p.alias = peerText(o, "alias");
  p.rdpPort = peerText(o, "rdpPort");
  p.rdpUsername = peerText(o, "rdpUsername");
  p.loginName = peerText(o, "loginName");
  p.device_group_name = peerText(o, "device_group_name");
  p.note = peerText(o, "note");
  // Entries that are not text are dropped one by one, so ["a", 5, "b"] gives the tags a and b.
  if (auto it = o.find("tags"); it != o.end() && it->is_array()) {
    for (const auto& t : *it)
      if (t.is_string()) p.tags.push_back(t.get<std::string>());
  }
  // The flag travels as text: a JSON boolean true is no string, so it reads as false here.
  p.forceAlwaysRelay = peerText(o, "forceAlwaysRelay") == "true";
  if (auto it = o.find("same_server"); it != o.end() && it->is_boolean()) p.same_server = it->get<bool>();
  return p;
}

nlohmann::ordered_json Peer::toJson() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["hash"] = hash;
  o["password"] = password;
  o["username"] = username;
  o["hostname"] = hostname;
  o["platform"] = platform;
  o["alias"] = alias;
  o["tags"] = tags;
  o["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  o["rdpPort"] = rdpPort;
  o["rdpUsername"] = rdpUsername;
  o["loginName"] = loginName;
  o["device_group_name"] = device_group_name;
  o["note"] = note;
  // Null stands for unknown; fromJson skips it as not boolean, so the optional stays empty after a
  // round trip.
  o["same_server"] = same_server ? nlohmann::ordered_json(*same_server) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace tarnwick::app
