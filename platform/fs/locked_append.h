#pragma once
// Appends to a file shared by several processes: the file is opened for appending
// (created owner-only when missing), locked exclusively for the whole append (flock:
// other processes and other descriptions in this process wait alike), emptied first when
// the line would take it past `capBytes`, then written and closed.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarnwick::platform::fs {

// False when any step failed; the lock and the file are released either way.
bool appendUnderLock(const std::filesystem::path& file, std::string_view line, std::uint64_t capBytes);

}  // namespace tarnwick::platform::fs
