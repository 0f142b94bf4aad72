#pragma once
// State files: written whole or not at all, owner-only, and read back with a size bound.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tarnwick::base {

// Writes `data` to a temporary file beside `path`, flushes it to disk, and renames it
// over `path`; the folder is flushed too. The file gets `mode` (owner-only by default).
// Refuses when `path` itself is a symbolic link. The temporary is named "." + stem + "-" +
// 16 hex digits + extension (".host-<random>.json" for host.json); its writer holds a lock
// on it, and temporaries of that name that no writer holds (left by a killed one) are
// removed before each write.
std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Removes the temporaries of `path` that no writer holds, as writeFileAtomic does first.
void removeStaleTemporaries(const std::filesystem::path& path);

// The temporaries of `path` that writeFileAtomic would recognise as its own, in the folder.
std::size_t countTemporariesForTesting(const std::filesystem::path& path);

// Reads the whole file, failing when it is larger than `maxBytes` or is not a regular file.
// A missing file gives the error text "not found" so callers can tell it apart.
std::expected<std::string, std::string> readFileLimited(const std::filesystem::path& path, std::size_t maxBytes);

// Removes `path` when it exists; a missing file is success.
std::expected<void, std::string> removeFileIfExists(const std::filesystem::path& path);

inline constexpr std::string_view kFileNotFound = "not found";

}  // namespace tarnwick::base
