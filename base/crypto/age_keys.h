#pragma once
// Text forms of the hybrid post-quantum age keys: recipients "age1pq1…" over the
// 1,216-byte public key, identities "AGE-SECRET-KEY-PQ-1…" over the 32-byte seed.
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto {

struct HybridRecipient {
  std::string publicKey;  // ML-KEM-768 encapsulation key, then the X25519 public key
};

struct HybridIdentity {
  std::string seed;
  HybridIdentity() = default;
  explicit HybridIdentity(std::string s) : seed(std::move(s)) {}
  HybridIdentity(const HybridIdentity&) = default;
  HybridIdentity& operator=(const HybridIdentity&) = default;
  ~HybridIdentity();
};

// Accepts only the hybrid kind; the classic X25519 "age1…" kind and anything else is refused.
std::expected<HybridRecipient, std::string> parseHybridRecipient(std::string_view text);
std::string formatHybridRecipient(const HybridRecipient& recipient);

std::expected<HybridIdentity, std::string> parseHybridIdentity(std::string_view text);
std::string formatHybridIdentity(const HybridIdentity& identity);
HybridIdentity generateHybridIdentity();
std::expected<HybridRecipient, std::string> recipientOf(const HybridIdentity& identity);

}  // namespace tarnwick::base::crypto
