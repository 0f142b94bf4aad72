#pragma once
// Reading back the description of a staged set (prepared.json) and the verification
// receipt beside it. Unknown members are ignored; anything else malformed is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/dunmere/prepared.h"
#include "host/dunmere/time_value.h"

namespace tarnwick::dunmere {

inline constexpr std::size_t kPreparedJsonLimit = 33554432;  // 32 MiB
inline constexpr std::size_t kReceiptLimit = 4096;

struct VerificationReceipt {
  TimeValue VerifiedAt;
  std::string ArchiveSHA256;
  std::string SiteID;
  std::uint64_t Epoch = 0;
};

// The record of prepared.json, or none when the text is not one.
std::optional<Prepared> parsePrepared(std::string_view text);

// The receipt's compact JSON and its line feed.
std::string receiptJson(const VerificationReceipt& receipt);
std::optional<VerificationReceipt> parseReceipt(std::string_view text);

}  // namespace tarnwick::dunmere
