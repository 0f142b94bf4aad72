#pragma once
// Bech32 with the original checksum constant and no overall length limit (the keys it
// carries are far longer than 90 characters).
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto {

struct Bech32Data {
  std::string hrp;    // always lower case
  std::string bytes;  // the payload, regrouped from 5-bit words into bytes
};

// Encodes `bytes` under `hrp`; the result is lower case unless `upper` is set.
std::string bech32Encode(std::string_view hrp, std::string_view bytes, bool upper = false);
// Refuses mixed case, characters outside the alphabet, a bad checksum and non-zero padding.
std::expected<Bech32Data, std::string> bech32Decode(std::string_view text);

}  // namespace tarnwick::base::crypto
