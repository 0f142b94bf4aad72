#pragma once
// Names of dated backup sets.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::dunmere {

// The exact dated set name: D_YYYY_MM_DD-hh_mm_ss (digits not range-tested).
bool dataName(std::string_view name);

// Discovery's wider test: upper-cased, the name matches dataName, or begins with "A_"
// and "D_" followed by the rest matches.
bool isDatedBackupDirectory(std::string_view name);

// The set's time read from its name in the Host's local time zone, in milliseconds
// since the epoch; none when the groups do not form a valid date and time.
std::optional<std::int64_t> datedSetTimeMillis(std::string_view name);

}  // namespace tarnwick::dunmere
