/*
 * Supplies the product values that were fixed when the agent was built. Most accessors go through
 * one helper, setting(), which hands back the built value and, in the test build alone, lets a
 * named environment variable replace it. Values are read again on each call and nothing is cached,
 * so no call depends on an earlier one.
 */
#include "host/agent_constants.h"

#if TARNWICK_TESTING_BUILD
#include <cstdlib>
#endif

namespace tarnwick::host {
namespace {

// The build's value; the test build of the agent also takes it from the environment.
std::string setting([[maybe_unused]] const char* name, std::string_view built) {
#if TARNWICK_TESTING_BUILD
  // A variable that is set but empty counts as unset, so the environment can replace a built value
  // but cannot blank it.
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
#endif
  return std::string(built);
}

}  // namespace

std::string tokenPrefix(TokenKind kind) {
  switch (kind) {
    case TokenKind::host: return setting("TARNWICK_TOKEN_PREFIX_HOST", TARNWICK_TOKEN_PREFIX_HOST);
    case TokenKind::recovery: return setting("TARNWICK_TOKEN_PREFIX_RECOVERY", TARNWICK_TOKEN_PREFIX_RECOVERY);
    case TokenKind::setup: return setting("TARNWICK_TOKEN_PREFIX_SETUP", TARNWICK_TOKEN_PREFIX_SETUP);
    case TokenKind::setupPoll: return setting("TARNWICK_TOKEN_PREFIX_SETUP_POLL", TARNWICK_TOKEN_PREFIX_SETUP_POLL);
    case TokenKind::invite: return setting("TARNWICK_TOKEN_PREFIX_INVITE", TARNWICK_TOKEN_PREFIX_INVITE);
    case TokenKind::enrollment: return setting("TARNWICK_TOKEN_PREFIX_ENROLLMENT", TARNWICK_TOKEN_PREFIX_ENROLLMENT);
  }
  // Each enumerator returns above, so a new TokenKind needs its own case. An empty prefix would
  // let any text pass a starts_with test such as the one in readBrowserSetupStart.
  return {};
}

std::string serviceOrigin() { return setting("TARNWICK_SERVICE_ORIGIN", TARNWICK_SERVICE_ORIGIN); }

std::string ddnsEndpoint() { return setting("TARNWICK_DDNS_ENDPOINT", TARNWICK_DDNS_ENDPOINT); }

std::string ddnsObservationPrefix() { return setting("TARNWICK_DDNS_OBSERVATION_PREFIX", TARNWICK_DDNS_OBSERVATION_PREFIX); }

std::string_view updaterProgramName() {
#if TARNWICK_TESTING_BUILD
  return "tarnwick-update-testing";
#else
  return "tarnwick-update";
#endif
}

std::string trustAnchorsFile() { return setting("TARNWICK_CA_BUNDLE", ""); }

UploadSettings uploadSettings(const UploadSettings& built) {
  return UploadSettings{setting("TARNWICK_UPLOAD_HOST_SUFFIX", built.hostSuffix), setting("TARNWICK_UPLOAD_BUCKET_PREFIX", built.bucketPrefix),
                        setting("TARNWICK_UPLOAD_CONNECT_TO_FOR_TESTING", "")};
}

std::chrono::seconds dunmereSettle(std::chrono::seconds built) {
  const std::string v = setting("TARNWICK_DUNMERE_SETTLE_FOR_TESTING", "");
  // At most four digits and nothing else, so std::stoi can neither throw nor overflow: "0015"
  // gives 15 s and "9999" is the largest, while "12345", "-5" and "1.5" keep `built`.
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return built;
  return std::chrono::seconds(std::stoi(v));
}

platform::signing::TrustStore entraPassSigningTrust() {
  const std::string list = setting("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING", TARNWICK_ENTRAPASS_SIGNING_TRUST);
  platform::signing::TrustStore trust;
  // A list that fails to parse becomes an empty signer list; it does not fall back to the built
  // one.
  trust.signers = platform::signing::parseTrustList(list).value_or(std::vector<platform::signing::TrustedCertificate>{});
  return trust;
}

}  // namespace tarnwick::host
