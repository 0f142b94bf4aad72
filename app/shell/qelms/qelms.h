#pragma once
// Records of the account server: the user, an accessible device group and an accessible
// device. Readers are strict about types: a value of the wrong JSON type fails the record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/peer.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

enum class UserStatus { kDisabled, kNormal, kUnverified };
// Wire values: kDisabled 0, kNormal 1, kUnverified -1.
int userStatusWire(UserStatus s);

struct UserPayload {
  std::string name;
  std::string displayName;
  std::string avatar;
  std::string email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // Fails with a text when a text field holds another type.
  static std::expected<UserPayload, std::string> fromJson(const nlohmann::ordered_json& o);
  // The stored form: name, display_name, avatar, status.
  nlohmann::ordered_json toJson() const;
  // The group cache's form: name, display_name.
  nlohmann::ordered_json toGroupCacheJson() const;
  // The display name when its trimmed form is not empty, else the name.
  const std::string& displayNameOrName() const;
  bool operator==(const UserPayload&) const = default;
};

struct DeviceGroupPayload {
  std::string name;
  static std::expected<DeviceGroupPayload, std::string> fromJson(const nlohmann::ordered_json& o);
  nlohmann::ordered_json toGroupCacheJson() const { return {{"name", name}}; }
  bool operator==(const DeviceGroupPayload&) const = default;
};

struct PeerPayload {
  std::string id;
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  std::optional<std::int64_t> status;
  std::string user;
  std::string user_name;
  std::string device_group_name;
  std::string note;

  static std::expected<PeerPayload, std::string> fromJson(const nlohmann::ordered_json& o);
  Peer toPeer() const;
  // "windows / 11" -> "Windows"; none for a system it does not know.
  static std::optional<std::string> platform(const nlohmann::ordered_json& os);
};

}  // namespace tarnwick::app
