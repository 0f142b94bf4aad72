/*
 * Turns bytes into base64 or hex text and back, and hashes a whole buffer with OpenSSL. Both
 * base64 directions start from the same two alphabet strings, so the decoder's lookup tables
 * always agree with what the encoder writes. The decoders return an error text as soon as
 * something does not fit and never hand out a partial result.
 */
#include "base/encoding/base64.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tarnwick::base {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives each byte value its 6-bit index, or -1 when it is not in the alphabet. '=' is not in
// either alphabet, so padding that was not stripped beforehand fails like any other foreign
// character.
std::array<int, 256> reverseTable(std::string_view alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  auto a = alphabet == Base64Alphabet::Standard ? kStd : kUrl;
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += a[v >> 18]; out += a[(v >> 12) & 63]; out += a[(v >> 6) & 63]; out += a[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte is 8 bits but two characters carry 12, so the last four bits are written as zero;
    // base64Decode insists on that.
    std::uint32_t v = b(i) << 16;
    out += a[v >> 18]; out += a[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += a[v >> 18]; out += a[(v >> 12) & 63]; out += a[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64Decode(std::string_view text, Base64Alphabet alphabet, bool pad) {
  static const auto stdTable = reverseTable(kStd);
  static const auto urlTable = reverseTable(kUrl);
  const auto& t = alphabet == Base64Alphabet::Standard ? stdTable : urlTable;
  if (pad) {
    if (text.size() % 4 != 0) return std::unexpected("invalid base64 length");
    if (text.ends_with("==")) text.remove_suffix(2);
    else if (text.ends_with("=")) text.remove_suffix(1);
  }
  // A single leftover character carries only 6 bits, less than a byte, so no encoder output has
  // this length.
  if (text.size() % 4 == 1) return std::unexpected("invalid base64 length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = t[static_cast<unsigned char>(c)];
    if (v < 0) return std::unexpected("invalid base64 character");
    // Old bits may fall off the top of the unsigned accumulator; only the lowest `bits` of them
    // are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "YWJ" holds 18 bits: two bytes and two spare bits. J is 9 (001001), so the spare bits are 01
  // and it is refused, while I (001000) passes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected("non-canonical base64");
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) { out += d[c >> 4]; out += d[c & 15]; }
  return out;
}

std::expected<std::string, std::string> hexDecode(std::string_view text) {
  if (text.size() % 2) return std::unexpected("invalid hex length");
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The even length checked above keeps text[i + 1] in range.
    int h = val(text[i]), l = val(text[i + 1]);
    if (h < 0 || l < 0) return std::unexpected("invalid hex character");
    out += static_cast<char>((h << 4) | l);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace tarnwick::base
