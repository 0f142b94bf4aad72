#pragma once
// Where the web service lives and the token kinds it issues. The origin is a setting;
// the kind prefixes are fixed by the service and kept here as defaults that settings
// may override.
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::app {

struct TarnwickServiceSettings {
  std::string origin;  // https origin: scheme and host (and port), no path
  std::string accessTokenPrefix = "twat_";
  std::string refreshTokenPrefix = "twrt_";
  std::string sessionTokenPrefix = "twst_";
  std::string controlTokenPrefix = "twct_";
  std::string routeTokenPrefix = "twrr_";
  std::string caFile;  // trust anchors for the service; empty uses the client's default

  // The host part of the origin (no port): the rendezvous host of launch links and part
  // of the device key's name.
  std::string host() const;

  // Accepts only an https origin without path, query, fragment or user information.
  static std::expected<TarnwickServiceSettings, std::string> forOrigin(std::string_view origin);
  // TARNWICK_SERVICE_ORIGIN, else the product's service origin.
  static TarnwickServiceSettings fromEnvironment();
};

inline constexpr std::string_view kDefaultServiceOrigin = "https://service.tarnwick.example";
inline constexpr int kRendezvousPort = 21216;

}  // namespace tarnwick::app
