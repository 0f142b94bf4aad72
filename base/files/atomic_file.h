#pragma once
// State files: written whole or not at all, owner-only, and read back with a size bound.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error/error.h"

namespace tarnwick::base {

enum class FileCode {
  failed,      // the system refused (the text carries its reason)
  notFound,    // the file does not exist
  tooLarge,    // larger than the caller's bound
  notRegular,  // a folder, device or other non-file
  isLink,      // refused to go through a symbolic link
};
using FileError = Error<FileCode>;

// Writes `data` to a temporary file beside `path`, flushes it to disk, and renames it
// over `path`; the folder is flushed too. The file gets `mode` (owner-only by default).
// Refuses when `path` itself is a symbolic link. The temporary is named "." + stem + "-" +
// 16 hex digits + extension (".host-<random>.json" for host.json); its writer holds a lock
// on it, and temporaries of that name that no writer holds (left by a killed one) are
// removed before each write.
std::expected<void, FileError> writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// Removes the temporaries of `path` that no writer holds, as writeFileAtomic does first.
void removeStaleTemporaries(const std::filesystem::path& path);

// The temporaries of `path` that writeFileAtomic would recognise as its own, in the folder.
std::size_t countTemporariesForTesting(const std::filesystem::path& path);

// Reads the whole file, failing when it is larger than `maxBytes` or is not a regular file.
// A missing file gives FileCode::notFound with the text "not found".
std::expected<std::string, FileError> readFileLimited(const std::filesystem::path& path, std::size_t maxBytes);

// Removes `path` when it exists; a missing file is success.
std::expected<void, FileError> removeFileIfExists(const std::filesystem::path& path);

}  // namespace tarnwick::base
