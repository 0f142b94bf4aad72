#pragma once
// The JSON answers every stand-in service gives: a body with 200, and {"error": text} with a
// failure status. A service takes them into its anonymous namespace with using-declarations.
#include <string>

#include <nlohmann/json.hpp>

#include "outside/webservice/fixture.h"

namespace tarnwick::webservice::replies {

inline Reply ok(const nlohmann::ordered_json& body = nlohmann::ordered_json::object()) {
  return Reply::json(200, body.dump());
}

inline Reply fail(int status, const std::string& text) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["error"] = text;
  return Reply::json(status, j.dump());
}

}  // namespace tarnwick::webservice::replies
