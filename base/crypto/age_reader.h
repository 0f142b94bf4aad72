#pragma once
// age v1 decryption for hybrid identities (binary files held in memory). The product
// only writes age files; this reader proves in tests that what it writes opens.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/age_keys.h"

namespace tarnwick::base::crypto {

enum class AgeErrorKind { Header, NoMatch, HeaderMac, Payload };

struct AgeError {
  AgeErrorKind kind = AgeErrorKind::Header;
  std::string message;
};

std::expected<std::string, AgeError> ageDecrypt(std::string_view file, const std::vector<HybridIdentity>& identities);

// Skips the recipient stanzas and uses a known file key: checks the header grammar,
// the header MAC and the payload of files whose recipient type this code lacks.
std::expected<std::string, AgeError> ageDecryptWithFileKeyForTesting(std::string_view file, std::string_view fileKey);

}  // namespace tarnwick::base::crypto
