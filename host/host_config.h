#pragma once
// The enrollment record host.json and the test of a server address.
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "host/agent_error.h"

namespace tarnwick::host {

struct config {
  std::string Server;
  std::string HostToken;
  std::string DeviceID;
  std::string SiteName;
  std::string PCName;
  std::string RendezvousServer;
  std::string ServerKey;
};

// The JSON form, keys in field order.
base::Json configToJson(const config& c);
// Reads known keys; unknown keys are ignored and missing ones stay empty.
Result<config> configFromJson(const base::Json& j);

// host.json in the settings folder (a Windows path).
std::string configFile();
// A missing file gives a notFound failure.
Result<config> readConfig();
// Protects the settings folder and replaces host.json whole.
Result<> saveConfig(const config& c);

// Succeeds only for an https origin: a host, optional port, no user, path "" or "/",
// no query and no fragment.
Result<> validateServer(std::string_view server);

}  // namespace tarnwick::host
