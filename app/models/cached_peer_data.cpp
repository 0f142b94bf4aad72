/*
 * Turns a session's handed-over state into JSON text and back. Reading is a chain of checks: the
 * strict parse, the object test, then key after key, and the first mismatch leaves through one
 * shared failure path. Values gather in a local record that is returned only after the last check,
 * so a caller never gets a half-filled one.
 */
#include "app/models/cached_peer_data.h"

namespace tarnwick::app::models {

std::string CachedPeerData::toString() const {
  base::Json perms = base::Json::object();
  for (const auto& [k, v] : permissions) perms[k] = v;
  base::Json out = base::Json::object();
  out["updatePrivacyMode"] = updatePrivacyMode;
  out["peerInfo"] = peerInfo;
  out["lastCursorId"] = lastCursorId;
  out["permissions"] = perms;
  out["secure"] = secure;
  out["direct"] = direct;
  out["streamType"] = streamType;
  return out.dump();
}

std::optional<CachedPeerData> CachedPeerData::fromString(const std::string& text,
                                                         const std::function<void(const std::string&)>& log) {
  // The log callback may be empty, as its default is, and calling an empty std::function would
  // throw.
  auto fail = [&](const std::string& why) -> std::optional<CachedPeerData> {
    if (log) log("Failed to parse CachedPeerData: " + why);
    return std::nullopt;
  };
  auto parsed = base::parseStrict(text);
  if (!parsed) return fail(parsed.error().message);
  const base::Json& j = *parsed;
  if (!j.is_object()) return fail("not an object");
  // Points into the parsed document, or is null for a missing key. Keys that are not asked for are
  // ignored.
  auto member = [&](const char* key) -> const base::Json* {
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  CachedPeerData data;
  for (auto [key, slot] : {std::pair{"updatePrivacyMode", &data.updatePrivacyMode}, std::pair{"peerInfo", &data.peerInfo},
                           std::pair{"lastCursorId", &data.lastCursorId}}) {
    const auto* v = member(key);
    if (!v || !v->is_object()) return fail(std::string(key) + " is missing or not an object");
    *slot = *v;
  }
  const auto* perms = member("permissions");
  if (!perms || !perms->is_object()) return fail("permissions is missing or not an object");
  // One value that is not a bool rejects the whole text; an empty object passes and leaves the map
  // empty.
  for (const auto& [k, v] : perms->items()) {
    if (!v.is_boolean()) return fail("permission " + k + " is not a bool");
    data.permissions[k] = v.get<bool>();
  }
  for (auto [key, slot] : {std::pair{"secure", &data.secure}, std::pair{"direct", &data.direct}}) {
    const auto* v = member(key);
    if (!v || !v->is_boolean()) return fail(std::string(key) + " is missing or not a bool");
    *slot = v->get<bool>();
  }
  const auto* stream = member("streamType");
  if (!stream || !stream->is_string()) return fail("streamType is missing or not a string");
  data.streamType = stream->get<std::string>();
  return data;
}

}  // namespace tarnwick::app::models
