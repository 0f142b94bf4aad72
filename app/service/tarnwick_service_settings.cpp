/*
 * Accepts a service origin only as a bare https origin, and derives the host from it on demand.
 */
#include "app/service/tarnwick_service_settings.h"

#include "app/service/tarnwick_uri.h"

namespace tarnwick::app {

// Parses origin on each call; an unparseable one gives empty text, not an error.
std::string TarnwickServiceSettings::host() const {
  auto uri = TarnwickUri::parse(origin);
  return uri ? uri->host : std::string();
}

std::expected<TarnwickServiceSettings, std::string> TarnwickServiceSettings::forOrigin(std::string_view origin) {
  auto uri = TarnwickUri::parse(origin);
  if (!uri || uri->scheme != "https" || uri->host.empty() || uri->hasUserInfo || !uri->path.empty() ||
      uri->query || uri->fragment)
    return std::unexpected("the service origin must be an https origin without a path");
  TarnwickServiceSettings settings;
  // Keeps the parser's form of the origin, not the caller's text.
  settings.origin = uri->origin();
  return settings;
}

}  // namespace tarnwick::app
