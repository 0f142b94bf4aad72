#include "host/agent_constants.h"

#include <cstdlib>

namespace tarnwick::host {
namespace {

std::string setting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string tokenPrefix(TokenKind kind) {
  switch (kind) {
    case TokenKind::host: return setting("TARNWICK_TOKEN_PREFIX_HOST", "twh_");
    case TokenKind::recovery: return setting("TARNWICK_TOKEN_PREFIX_RECOVERY", "twr_");
    case TokenKind::setup: return setting("TARNWICK_TOKEN_PREFIX_SETUP", "tws_");
    case TokenKind::invite: return setting("TARNWICK_TOKEN_PREFIX_INVITE", "twi_");
    case TokenKind::enrollment: return setting("TARNWICK_TOKEN_PREFIX_ENROLLMENT", "twe_");
  }
  return {};
}

std::string serviceOrigin() { return setting("TARNWICK_SERVICE_ORIGIN", "https://service.tarnwick.example"); }

}  // namespace tarnwick::host
