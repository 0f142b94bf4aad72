#pragma once
// Constants and key derivations shared by the age writer and reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";
inline constexpr std::string_view kHybridType = "mlkem768x25519";
inline constexpr std::string_view kHybridInfo = "age-encryption.org/mlkem768x25519";
inline constexpr std::size_t kFileKeyBytes = 16;
inline constexpr std::size_t kPayloadNonceBytes = 16;
inline constexpr std::size_t kChunkBytes = 65536;
inline constexpr std::size_t kColumns = 64;
inline constexpr std::size_t kMacBytes = 32;

std::string headerMac(std::string_view fileKey, std::string_view headerUpToDashes);
std::string payloadKey(std::string_view fileKey, std::string_view nonce);
// 11-byte big-endian chunk counter, then the last-chunk flag.
std::string chunkNonce(std::uint64_t counter, bool last);
// Standard base64 without padding, cut into 64-column lines, the last one short.
std::string wrapBody(std::string_view body);

}  // namespace tarnwick::base::crypto::age
