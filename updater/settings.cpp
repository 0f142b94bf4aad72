/*
 * Builds the settings value from compile-time macros and the built-in trust store. With
 * TARNWICK_TESTING_BUILD set, environment variables then replace single fields; without it,
 * neither the helpers nor their calls are compiled, so no variable is read here.
 */
#include "updater/settings.h"

#if TARNWICK_TESTING_BUILD
#include <cstdlib>
#endif

namespace tarnwick::updater {
namespace {

#if TARNWICK_TESTING_BUILD
std::string fromEnvironment(const char* name, std::string fallback) {
  // An empty variable counts as unset, so it cannot blank a built-in setting.
  if (const char* v = std::getenv(name); v && *v) return v;
  return fallback;
}

std::vector<platform::signing::TrustedCertificate> trustFromEnvironment(const char* name, std::vector<platform::signing::TrustedCertificate> fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  // A broken list trusts nothing rather than falling back to the build's certificates.
  return platform::signing::parseTrustList(v).value_or(std::vector<platform::signing::TrustedCertificate>{});
}
#endif

}  // namespace

Settings installedSettings() {
  Settings s{TARNWICK_UPDATE_ORIGIN, TARNWICK_UPDATE_PUBLIC_KEY, TARNWICK_CODE_SIGNING_IDENTITY, platform::signing::installedTrustStore(), {}, {}};
#if TARNWICK_TESTING_BUILD
  s.serviceOrigin = fromEnvironment("TARNWICK_UPDATE_ORIGIN", s.serviceOrigin);
  s.verificationKey = fromEnvironment("TARNWICK_UPDATE_KEY_FOR_TESTING", s.verificationKey);
  s.codeSigningIdentity = fromEnvironment("TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING", s.codeSigningIdentity);
  // Signers and time-stampers are replaced separately: overriding one list leaves the other as
  // built.
  s.trust.signers = trustFromEnvironment("TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING", s.trust.signers);
  s.trust.timestampers = trustFromEnvironment("TARNWICK_TIMESTAMP_TRUST_FOR_TESTING", s.trust.timestampers);
  s.caFile = fromEnvironment("TARNWICK_CA_BUNDLE", s.caFile);
  // The fallback is empty, so connections are redirected only when the variable asks for it.
  s.connectToForTesting = fromEnvironment("TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING", {});
#endif
  return s;
}

}  // namespace tarnwick::updater
