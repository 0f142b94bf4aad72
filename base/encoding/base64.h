#pragma once
// Byte encodings used across the system.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base {

enum class Base64Alphabet { Standard, Url };

// Encodes with the given alphabet; `pad` adds '=' padding.
std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);

// Decodes strictly: only the alphabet's characters, padding only when `pad` (and then
// required), and non-canonical trailing bits refused.
std::expected<std::string, std::string> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);

// Lower-case hex.
std::string hexEncode(std::string_view bytes);
std::expected<std::string, std::string> hexDecode(std::string_view text);

// SHA-256 of `bytes` as 32 raw bytes.
std::string sha256(std::string_view bytes);

}  // namespace tarnwick::base
