#pragma once
// Lexical handling of Windows paths and names (no file-system access).
#include <string>
#include <string_view>

namespace tarnwick::sessionfs {

// A relative path that stays inside its base: not empty, not absolute, no volume
// name or ':' anywhere, no ".." step leaving it, no device name such as NUL or COM1.
bool isLocalName(std::string_view path);

// Repeated separators, "." and ".." steps resolved; '/' becomes '\'. "C:\" stays as is.
std::string cleanWindowsPath(std::string_view path);

// The directory part of a cleaned path ("C:\a\b" -> "C:\a", "C:\" -> "C:\", "a" -> ".").
std::string windowsDir(std::string_view path);

// The last element of a path ("" -> ".").
std::string windowsBase(std::string_view path);

// The relative path from base to target, both cleaned; empty when there is none
// (another volume). May begin with "..".
std::string windowsRel(std::string_view base, std::string_view target);

// ASCII lower-casing, as the path comparisons here need.
std::string lowerAscii(std::string_view s);

bool equalFold(std::string_view a, std::string_view b);

// "C:\..." with a drive letter and not UNC.
bool isDrivePath(std::string_view p);

}  // namespace tarnwick::sessionfs
