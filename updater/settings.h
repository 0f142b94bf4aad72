#pragma once
// The update program's fixed facts and build settings: the service origin, the release
// verification key, the maker's code-signing identity and the certificates its installers
// are checked against, and the installed release.
#include <cstdint>
#include <string>

#include "platform/signing/trust_store.h"

namespace tarnwick::updater {

inline constexpr std::int64_t kInstalledBuild = 213;
inline constexpr std::string_view kInstalledVersion = "0.3.48";
inline constexpr std::string_view kPlatform = "windows";
inline constexpr std::string_view kArchitecture = "amd64";

struct Settings {
  std::string serviceOrigin;     // "https://host", no path, no trailing slash
  std::string verificationKey;   // standard base64 of the 32-byte Ed25519 public key
  std::string codeSigningIdentity;
  platform::signing::TrustStore trust;  // code-signing and time-stamp certificates
  std::string caFile;            // trust anchors of the service's TLS; empty: the system store
  // Test builds only: "host:443:address:port" sends connections for the origin's host to a
  // loopback fixture, so that the origin keeps its port-less form.
  std::string connectToForTesting;
};

// The settings this program was built with. The programs a user runs take every value
// from the build; only the test build of the program (tarnwick-update-testing) lets the
// environment replace them, so that tests can sign releases with key pairs of their own.
Settings installedSettings();

}  // namespace tarnwick::updater
