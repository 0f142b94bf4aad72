/*
 * Derives the age header MAC and the payload key from the file key under different HKDF labels,
 * builds the chunk nonces, and lays out stanza bodies as text.
 */
#include "base/crypto/age_format.h"

#include "base/crypto/primitives.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto::age {

std::string headerMac(std::string_view fileKey, std::string_view headerUpToDashes) {
  std::string key = hkdfSha256(fileKey, "", "header", 32);
  std::string mac = hmacSha256(key, headerUpToDashes);
  cleanse(key);
  return mac;
}

std::string payloadKey(std::string_view fileKey, std::string_view nonce) {
  return hkdfSha256(fileKey, nonce, "payload", 32);
}

// Counter 258 puts 1 in byte 9 and 2 in byte 10; bytes 0 to 2 stay zero.
std::string chunkNonce(std::uint64_t counter, bool last) {
  std::string nonce(12, '\0');
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  nonce[11] = last ? '\x01' : '\x00';
  return nonce;
}

std::string wrapBody(std::string_view body) {
  std::string text = base64Encode(body, Base64Alphabet::Standard, /*pad=*/false);
  std::string out;
  std::size_t pos = 0;
  for (; pos + kColumns <= text.size(); pos += kColumns) out.append(text, pos, kColumns).push_back('\n');
  // Runs even when nothing is left: 48 bytes make exactly 64 characters, and the empty line added
  // here tells the reader that the body has ended.
  out.append(text, pos, std::string::npos).push_back('\n');
  return out;
}

}  // namespace tarnwick::base::crypto::age
