/*
 * Turns the enrollment record into JSON and back, keeps it as host.json and tests server
 * addresses. Reading goes from a size-bounded file read through the strict parser to a copy of the
 * known fields, and the first step that fails ends it with its own error. Neither reading nor
 * saving runs the address test, so a caller that needs an HTTPS origin has to call it itself.
 */
#include "host/host_config.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "host/data_dir.h"

namespace tarnwick::host {
namespace {

// host.json is only ever written by us; the bound keeps a damaged file from being read
// without end.
constexpr std::size_t kConfigLimit = 1 << 20;

// The length test comes before the conversion: at most five digits keep std::stoi within int. So
// "99999" is converted and refused as above 65535, while "100000" is refused by its length alone.
bool validPort(std::string_view port) {
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(std::string(port)) <= 65535;
}

// The bracketed form is taken first because its colons belong to the host: in "[::1]:8443" the
// bracket closes at index 4, and only ":8443" is left to be read as a port.
bool validHostPort(std::string_view authority) {
  if (authority.empty()) return false;
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!validPort(port)) return false;
    }
    return true;
  }
  // Splitting at the last colon leaves earlier ones in the host, where the character test refuses
  // them; an IPv6 address without brackets therefore fails. A colon with nothing after it fails as
  // an empty port.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!validPort(port)) return false;
  }
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace

base::Json configToJson(const config& c) {
  base::Json j = base::Json::object();
  j["server"] = c.Server;
  j["hostToken"] = c.HostToken;
  j["deviceId"] = c.DeviceID;
  j["siteName"] = c.SiteName;
  j["pcName"] = c.PCName;
  j["rendezvousServer"] = c.RendezvousServer;
  j["serverKey"] = c.ServerKey;
  return j;
}

Result<config> configFromJson(const base::Json& j) {
  if (!j.is_object()) return fail("host configuration is not a JSON object");
  config c;
  struct Field {
    const char* key;
    std::string* target;
  } fields[] = {{"server", &c.Server},     {"hostToken", &c.HostToken}, {"deviceId", &c.DeviceID},
                {"siteName", &c.SiteName}, {"pcName", &c.PCName},       {"rendezvousServer", &c.RendezvousServer},
                {"serverKey", &c.ServerKey}};
  for (const auto& f : fields) {
    auto it = j.find(f.key);
    // A null counts as missing, so the field keeps its empty string.
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("host configuration field ") + f.key + " is not a string");
    *f.target = it->get<std::string>();
  }
  return c;
}

std::string configFile() { return dataFile("host.json"); }

Result<config> readConfig() {
  auto path = hostPath(configFile());
  if (!path) return std::unexpected(path.error());
  auto text = base::readFileLimited(*path, kConfigLimit);
  if (!text) return std::unexpected(fileError(text.error()));
  base::StrictJsonOptions options;
  options.maxBytes = kConfigLimit;
  auto j = base::parseStrict(*text, options);
  if (!j) return fail(j.error().message);
  return configFromJson(*j);
}

Result<> saveConfig(const config& c) { return writeStateFile(dataDir(), "host.json", configToJson(c).dump(2) + "\n"); }

Result<> validateServer(std::string_view server) {
  auto bad = [] { return fail("the support server must be an HTTPS origin"); };
  auto colon = server.find(':');
  if (colon == std::string_view::npos) return bad();
  std::string scheme(server.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (scheme != "https") return bad();
  auto rest = server.substr(colon + 1);
  if (!rest.starts_with("//")) return bad();
  rest.remove_prefix(2);
  // The authority ends at the first of these three characters, so a query or fragment without a
  // slash lands in the tail as well. A tail of "/" passes; "/?" or "#a" does not.
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  auto tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos || !validHostPort(authority)) return bad();
  if (!tail.empty() && tail != "/") return bad();
  return {};
}

}  // namespace tarnwick::host
