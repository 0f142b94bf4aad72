#pragma once
// The session data one window hands another when a tab moves, or that an extra monitor tab is
// given when it is made, as one JSON text.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json/strict_json.h"

namespace tarnwick::app::models {

struct CachedPeerData {
  base::Json updatePrivacyMode = base::Json::object();
  base::Json peerInfo = base::Json::object();
  base::Json lastCursorId = base::Json::object();
  std::map<std::string, bool> permissions;
  bool secure = false;
  bool direct = false;
  std::string streamType;

  // The seven keys in their order, as one JSON object text.
  std::string toString() const;
  // Every key must be there with its JSON type; a failure gives none and a debug line.
  static std::optional<CachedPeerData> fromString(const std::string& text,
                                                  const std::function<void(const std::string&)>& log = {});
};

}  // namespace tarnwick::app::models
