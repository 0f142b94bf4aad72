#pragma once
// Windows paths on a Linux folder tree. Each drive letter is a folder under the
// system root (TARNWICK_SYSTEM_ROOT, default /var/lib/tarnwick/system): C:\X\y is
// <root>/C/X/y. UNC shares \\server\share\z are <root>/UNC/server/share/z.
// Names match case-insensitively, as on Windows: an existing component with other
// case is used as it is on disk.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/failure.h"

namespace tarnwick::platform::fs {

// The root of the mapped tree (read from the environment on each call).
std::filesystem::path systemRoot();

// Maps an absolute Windows path (drive or UNC; '/' accepted as a separator) to its
// host path. Refuses relative paths, "." and ".." components, device paths (\\?\, \\.\)
// and characters Windows forbids in names (FailureKind::Invalid).
Result<std::filesystem::path> toHostPath(std::string_view windowsPath);

// The inverse of toHostPath for paths under the root.
Result<std::string> toWindowsPath(const std::filesystem::path& hostPath);

// The ProgramData known folder (C:\ProgramData of the system drive); unlike the
// environment variable of that name, no process environment moves it.
std::filesystem::path programDataFolder();

// Joins Windows path components with a single backslash.
std::string joinWindows(std::string_view base, std::string_view name);

// Case-insensitive ASCII comparison, as Windows compares names.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tarnwick::platform::fs
