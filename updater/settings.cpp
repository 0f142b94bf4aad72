#include "updater/settings.h"

#include <cstdlib>

namespace tarnwick::updater {
namespace {

std::string fromEnvironment(const char* name, std::string fallback) {
  if (const char* v = std::getenv(name); v && *v) return v;
  return fallback;
}

}  // namespace

Settings installedSettings() {
  Settings s{fromEnvironment("TARNWICK_UPDATE_ORIGIN", TARNWICK_UPDATE_ORIGIN), TARNWICK_UPDATE_PUBLIC_KEY, TARNWICK_CODE_SIGNING_IDENTITY};
#if TARNWICK_UPDATER_TESTING_OVERRIDES
  s.verificationKey = fromEnvironment("TARNWICK_UPDATE_KEY_FOR_TESTING", s.verificationKey);
  s.codeSigningIdentity = fromEnvironment("TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING", s.codeSigningIdentity);
#endif
  return s;
}

}  // namespace tarnwick::updater
