#pragma once
// Product values that no outside party fixes for us, set when the agent is built (CMake
// options). The agent a user runs reads none of them from its environment; only its test
// build (fathomline-agent-testing) lets the variables named below replace them.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/signing/trust_store.h"

namespace tarnwick::host {

inline constexpr std::string_view kAgentVersion = "0.3.48";
inline constexpr std::string_view kServiceName = "TarnwickEnrollment";
inline constexpr std::string_view kServiceDisplayName = "Tarnwick Enrollment";
inline constexpr std::string_view kNativeHostServiceName = "TarnwickHost";
inline constexpr std::string_view kControlPipeName = "\\\\.\\pipe\\TarnwickHostUpdates";

// Kinds of service token the agent holds.
enum class TokenKind { host, recovery, setup, setupPoll, invite, enrollment };

// The prefix that names a token's kind (TARNWICK_TOKEN_PREFIX_HOST and so on).
std::string tokenPrefix(TokenKind kind);
// The web-service origin used when no enrollment names one (TARNWICK_SERVICE_ORIGIN).
std::string serviceOrigin();
// Origin of the dynamic-DNS provider (TARNWICK_DDNS_ENDPOINT).
std::string ddnsEndpoint();
// The provider's four-character observation-token prefix (TARNWICK_DDNS_OBSERVATION_PREFIX).
std::string ddnsObservationPrefix();
// The update program's file name beside the agent; the test build runs the update
// program's test build.
std::string_view updaterProgramName();
// Trust anchors of the service's TLS as a PEM file; empty: the system store (TARNWICK_CA_BUNDLE).
std::string trustAnchorsFile();

// Where the backup module may upload. The agent a user runs keeps the object store that
// the engine was built for (`built`); the test build takes TARNWICK_UPLOAD_HOST_SUFFIX,
// TARNWICK_UPLOAD_BUCKET_PREFIX and a connection route TARNWICK_UPLOAD_CONNECT_TO_FOR_TESTING
// ("host:port:address:port") that sends the uploads to a loopback store.
struct UploadSettings {
  std::string hostSuffix;
  std::string bucketPrefix;
  std::string connectTo;  // empty in the agent a user runs
};
UploadSettings uploadSettings(const UploadSettings& built);
// How long a backup set must stay unchanged before it is packed: `built` in the agent a
// user runs; the test build takes TARNWICK_DUNMERE_SETTLE_FOR_TESTING (seconds).
std::chrono::seconds dunmereSettle(std::chrono::seconds built);

// The code-signing certificates the access-control software's workstation program must be
// signed by before the agent starts it (TARNWICK_ENTRAPASS_SIGNING_TRUST); the test build
// takes TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING, where a list that does not parse
// trusts nobody.
platform::signing::TrustStore entraPassSigningTrust();

}  // namespace tarnwick::host
