#pragma once
// Encrypts the plain archive into an age file for the one or two recovery recipients
// that the web service supplies (hybrid post-quantum recipients only).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

inline constexpr std::int64_t kMaxPlainArchiveBytes = 69793218560;  // 65 GiB

platform::fs::Status EncryptArchive(std::string_view source, std::string_view destination,
                                    const std::vector<std::string>& publicKeys);

// EncryptArchive with the plain archive bounded by `limit` bytes instead of the standard bound.
platform::fs::Status EncryptArchiveWithLimit(std::string_view source, std::string_view destination,
                                             const std::vector<std::string>& publicKeys, std::int64_t limit);

}  // namespace tarnwick::dunmere
