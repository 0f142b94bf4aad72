#pragma once
// The certificates that installer signatures are checked against: code-signing
// identities and time-stamp authorities, each a simple name with an Ed25519 key.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::signing {

struct TrustedCertificate {
  std::string simpleName;
  std::string publicKey;  // 32 raw bytes
};

struct TrustStore {
  std::vector<TrustedCertificate> signers;
  std::vector<TrustedCertificate> timestampers;

  const TrustedCertificate* signer(std::string_view name) const;
  const TrustedCertificate* timestamper(std::string_view name) const;
};

// Parses "name=base64key;name=base64key"; names may hold spaces, not '=' or ';'.
std::expected<std::vector<TrustedCertificate>, std::string> parseTrustList(std::string_view text);

// The release's trust store from the build settings; nothing at run time changes it.
TrustStore installedTrustStore();

}  // namespace tarnwick::platform::signing
