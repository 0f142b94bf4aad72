#include "app/service/tarnwick_service_settings.h"

#if TARNWICK_TESTING_BUILD
#include <cstdlib>
#endif

namespace tarnwick::app {

TarnwickServiceSettings TarnwickServiceSettings::installed() {
  std::string origin = TARNWICK_SERVICE_ORIGIN;
  std::string caFile;
#if TARNWICK_TESTING_BUILD
  if (const char* v = std::getenv("TARNWICK_SERVICE_ORIGIN"); v && *v) origin = v;
  if (const char* v = std::getenv("TARNWICK_CA_BUNDLE"); v && *v) caFile = v;
#endif
  auto settings = forOrigin(origin);
  // The build refuses an origin that is not an https origin, so only a test build's
  // environment can get here; it then reaches nothing rather than the product's service.
  if (!settings) settings = forOrigin("https://invalid.invalid");
  settings->caFile = caFile;
  return *settings;
}

std::string uiMapFolderForTesting() {
#if TARNWICK_TESTING_BUILD
  if (const char* v = std::getenv("TARNWICK_UI_MAP_DIR"); v && *v) return v;
#endif
  return {};
}

std::string hostAgentForTesting() {
#if TARNWICK_TESTING_BUILD
  if (const char* v = std::getenv("TARNWICK_HOST_AGENT"); v && *v) return v;
#endif
  return {};
}

}  // namespace tarnwick::app
