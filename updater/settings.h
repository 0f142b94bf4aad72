#pragma once
// The update program's fixed facts and build settings: the service origin, the release
// verification key, the maker's code-signing identity, and the installed release.
#include <cstdint>
#include <string>

namespace tarnwick::updater {

inline constexpr std::int64_t kInstalledBuild = 213;
inline constexpr std::string_view kInstalledVersion = "0.3.48";
inline constexpr std::string_view kPlatform = "windows";
inline constexpr std::string_view kArchitecture = "amd64";

struct Settings {
  std::string serviceOrigin;     // "https://host[:port]", no path, no trailing slash
  std::string verificationKey;   // standard base64 of the 32-byte Ed25519 public key
  std::string codeSigningIdentity;
};

// The settings of this build. The origin may be overridden by TARNWICK_UPDATE_ORIGIN, as
// every program's service origin is a setting. Test builds also honour
// TARNWICK_UPDATE_KEY_FOR_TESTING and TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING so that
// tests can sign releases with key pairs of their own; release builds compile that out.
Settings installedSettings();

}  // namespace tarnwick::updater
