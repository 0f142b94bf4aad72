/*
 * Turns JSON records of the account server into typed payloads and writes users back in two
 * smaller forms. Each `fromJson` insists on an object, then reads its text fields through `textOf`
 * and stops at the first of a wrong type, so a caller gets a filled record or an error text.
 * `PeerPayload::toPeer` takes a parsed device on to the shell's `Peer`, with `platform` naming its
 * system.
 */
#include "app/shell/qelms/qelms.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

#include <algorithm>

namespace tarnwick::app {

namespace {

using Json = nlohmann::ordered_json;

// The text under `key`: empty when missing or null, a failure for another type.
std::expected<std::string, std::string> textOf(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(std::string("type 'value' is not a subtype of type 'String' for '") + key + "'");
  return it->get<std::string>();
}


}  // namespace

// `fromJson` reads every integer but 0 and -1 as normal, so a user that came with status 5 goes
// out as 1.
int userStatusWire(UserStatus s) {
  switch (s) {
    case UserStatus::kDisabled: return 0;
    case UserStatus::kUnverified: return -1;
    case UserStatus::kNormal: break;
  }
  return 1;
}

std::expected<UserPayload, std::string> UserPayload::fromJson(const Json& o) {
  if (!o.is_object()) return std::unexpected("a user record is not an object");
  UserPayload u;
  for (auto [key, field] : {std::pair{"name", &u.name}, std::pair{"display_name", &u.displayName},
                            std::pair{"avatar", &u.avatar}, std::pair{"email", &u.email}}) {
    auto v = textOf(o, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // Checked for type and then dropped: a number under `note` fails the user although no field
  // keeps the text.
  for (const char* kept : {"note", "verifier"})
    if (auto v = textOf(o, kept); !v) return std::unexpected(v.error());
  // A status that is missing or no integer, such as the text "0", leaves kNormal and does not fail
  // the record.
  if (auto it = o.find("status"); it != o.end() && it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    u.status = n == 0 ? UserStatus::kDisabled : n == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
  }
  auto admin = o.find("is_admin");
  u.isAdmin = admin != o.end() && admin->is_boolean() && admin->get<bool>();
  return u;
}

// Email and the admin flag are left out, so a user read back from this form has an empty email and
// `isAdmin` false.
Json UserPayload::toJson() const {
  return Json{{"name", name}, {"display_name", displayName}, {"avatar", avatar}, {"status", userStatusWire(status)}};
}

Json UserPayload::toGroupCacheJson() const { return Json{{"name", name}, {"display_name", displayName}}; }

// Trimming serves only the test; the text comes back untrimmed, as a reference into this object.
const std::string& UserPayload::displayNameOrName() const { return base::asciiTrim(displayName).empty() ? name : displayName; }

std::expected<DeviceGroupPayload, std::string> DeviceGroupPayload::fromJson(const Json& o) {
  if (!o.is_object()) return std::unexpected("a device group is not an object");
  auto name = textOf(o, "name");
  if (!name) return std::unexpected(name.error());
  return DeviceGroupPayload{*name};
}

std::expected<PeerPayload, std::string> PeerPayload::fromJson(const Json& o) {
  if (!o.is_object()) return std::unexpected("a peer is not an object");
  PeerPayload p;
  for (auto [key, field] : {std::pair{"id", &p.id}, std::pair{"user", &p.user}, std::pair{"user_name", &p.user_name},
                            std::pair{"device_group_name", &p.device_group_name}, std::pair{"note", &p.note}}) {
    auto v = textOf(o, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // Any other type is ignored and leaves the empty object, so `toPeer` can search `info` without
  // checking it.
  if (auto it = o.find("info"); it != o.end() && it->is_object()) p.info = *it;
  // Stricter than a user's status: text here fails the peer. Missing or null stays unset, which
  // differs from 0.
  if (auto it = o.find("status"); it != o.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::unexpected("type 'value' is not a subtype of type 'int' for 'status'");
    p.status = it->get<std::int64_t>();
  }
  return p;
}

std::optional<std::string> PeerPayload::platform(const Json& os) {
  if (os.is_null()) return std::nullopt;
  const std::string text = os.is_string() ? os.get<std::string>() : os.dump();
  const auto cut = text.find(" / ");
  // "macOS / 14" is cut at 5 and gives "macos"; text without the separator is compared whole.
  const auto first = base::asciiLower(cut == std::string::npos ? text : text.substr(0, cut));
  if (first == "windows") return "Windows";
  if (first == "linux") return "Linux";
  if (first == "macos") return "Mac OS";
  if (first == "android") return "Android";
  // Catches distribution names: "Ubuntu Linux 22.04" equals none of the names above but contains
  // "linux".
  if (base::asciiLower(text).find("linux") != std::string::npos) return "Linux";
  return std::nullopt;
}

Peer PeerPayload::toPeer() const {
  auto infoText = [&](const char* key) {
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Peer peer;
  peer.id = id;
  peer.loginName = user_name;
  peer.username = infoText("username");
  auto os = info.find("os");
  peer.platform = os == info.end() ? std::string() : platform(*os).value_or("");
  peer.hostname = infoText("device_name");
  peer.device_group_name = device_group_name;
  peer.note = note;
  return peer;
}

}  // namespace tarnwick::app
