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
  std::string callbackTokenPrefix = "twcb_";       // the browser sign-in's code
  std::string emailDeliveryTokenPrefix = "twed_";  // the e-mail sign-in's code
  std::string caFile;  // trust anchors for the service; empty uses the client's default
  // The dynamic-DNS provider's dashboard, the only host its sign-in links may name.
  std::string ddnsDashboardHost = "dashboard.ddns.tarnwick.example";
  // The page from which a customer downloads Tendline.
  std::string tendlineDownloadUrl = "https://tarnwick.example/tendline";

  // The host part of the origin (no port): the rendezvous host of launch links and part
  // of the device key's name.
  std::string host() const;

  // Accepts only an https origin without path, query, fragment or user information.
  static std::expected<TarnwickServiceSettings, std::string> forOrigin(std::string_view origin);
  // The settings this build was made with (the product's origin, fixed at build time).
  // Only a test build of the viewer lets its environment point it elsewhere
  // (TARNWICK_SERVICE_ORIGIN, TARNWICK_CA_BUNDLE); the shipped module never reads them.
  static TarnwickServiceSettings installed();
};

inline constexpr int kRendezvousPort = 21216;

// The folder where a test build writes what its windows show, for end-to-end tests to find
// and click (TARNWICK_UI_MAP_DIR); empty in the shipped module, which never writes one.
std::string uiMapFolderForTesting();

// The agent program a test build runs in place of the one beside the viewer
// (TARNWICK_HOST_AGENT), so that end-to-end tests reach the Host page's states without an
// installed Host service; empty in the shipped module, which always runs its own agent.
std::string hostAgentForTesting();

}  // namespace tarnwick::app
