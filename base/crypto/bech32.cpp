/*
 * Encodes and decodes bech32 text: a prefix, the separator 1, the data as 5-bit words and a
 * checksum of six words. Encoding regroups bytes into words and computes the checksum over prefix
 * and words; decoding checks characters, case, separator and checksum before it turns the words
 * back into bytes.
 */
#include "base/crypto/bech32.h"

#include "base/strings/ascii.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace tarnwick::base::crypto {
namespace {

// A character's position is its 5-bit value: q is 0, p is 1 and l is 31. The digit 1 is absent, so
// the last 1 in a valid text is the separator, even if the prefix contains one.
constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kMaxText = 1 << 16;  // bounds the work on outside input

// Keeps a 30-bit remainder: the five bits shifted out at the top select which generator constants
// are mixed back in.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> gen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (auto v : values) {
    std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

// Gives the high bits, a zero, then the low bits: age becomes 3 3 3 0 1 7 5.
std::vector<std::uint8_t> expandHrp(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  return out;
}

// Bits left at the end are padded with zeros on the right: the single byte 0xFF gives 31 and then
// 28.
std::vector<std::uint8_t> toWords(std::string_view bytes) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  return out;
}

std::expected<std::string, std::string> fromWords(const std::vector<std::uint8_t>& words) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto w : words) {
    acc = (acc << 5) | w;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Padding must be under five bits and all zero, so that each byte string has one encoding. The
  // words 31 and 28 leave two zero bits and pass; 31 and 29 are refused.
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return std::unexpected("invalid bech32 padding");
  return out;
}

}  // namespace

std::string bech32Encode(std::string_view hrp, std::string_view bytes, bool upper) {
  std::string h = base::asciiLower(hrp);
  auto words = toWords(bytes);
  auto values = expandHrp(h);
  values.insert(values.end(), words.begin(), words.end());
  values.insert(values.end(), 6, 0);
  // The six zero words above hold the checksum's place; the final XOR makes the finished text give
  // 1, as the decoder demands.
  std::uint32_t mod = polymod(values) ^ 1;
  std::string out = h + "1";
  for (auto w : words) out += kAlphabet[w];
  for (int i = 0; i < 6; ++i) out += kAlphabet[(mod >> (5 * (5 - i))) & 31];
  if (upper)
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::expected<Bech32Data, std::string> bech32Decode(std::string_view text) {
  if (text.size() > kMaxText) return std::unexpected("bech32 text too long");
  bool hasLower = false, hasUpper = false;
  for (unsigned char c : text) {
    if (c < 33 || c > 126) return std::unexpected("invalid bech32 character");
    hasLower |= std::islower(c) != 0;
    hasUpper |= std::isupper(c) != 0;
  }
  if (hasLower && hasUpper) return std::unexpected("mixed-case bech32");
  std::string s = base::asciiLower(text);
  auto sep = s.rfind('1');
  // Asks for a non-empty prefix and at least six characters after the separator, which the resize
  // below relies on.
  if (sep == std::string::npos || sep == 0 || sep + 7 > s.size()) return std::unexpected("invalid bech32 separator");
  std::string hrp = s.substr(0, sep);
  std::vector<std::uint8_t> words;
  for (char c : s.substr(sep + 1)) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::unexpected("invalid bech32 character");
    words.push_back(static_cast<std::uint8_t>(pos));
  }
  auto values = expandHrp(hrp);
  values.insert(values.end(), words.begin(), words.end());
  if (polymod(values) != 1) return std::unexpected("invalid bech32 checksum");
  words.resize(words.size() - 6);
  auto bytes = fromWords(words);
  if (!bytes) return std::unexpected(bytes.error());
  return Bech32Data{hrp, *bytes};
}

}  // namespace tarnwick::base::crypto
