#pragma once
// The agent's settings folder and the one operation that creates or verifies a private
// folder. Paths are Windows paths; platform/fs maps them onto this machine.
#include <filesystem>
#include <string>
#include <string_view>

#include "host/agent_error.h"
#include "platform/security/security_descriptor.h"

namespace tarnwick::host {

// %ProgramData%\Tarnwick, computed on every call.
std::string dataDir();
// %ProgramFiles%\TarnwickHost\TarnwickHost (the native Host program).
std::string hostExecutable();
// A file of the settings folder: dataDir() joined with `name`.
std::string dataFile(std::string_view name);

// Maps a Windows path to this machine's path.
Result<std::filesystem::path> hostPath(std::string_view windowsPath);

// Creates the folder private when missing, then verifies it; never changes an existing
// folder. A folder that exists but is not private gives errInsecureHostDirectory.
Result<> protectDirectory(std::string_view windowsPath);

// The test of a folder's security that protectDirectory applies.
bool privateDirectory(const platform::security::SecurityDescriptor& descriptor);

// Moves `source` over `destination` in one step (written through to disk).
Result<> replaceFile(std::string_view source, std::string_view destination);

// Protects `folder`, then writes `name` there whole or not at all, owner-only.
Result<> writeStateFile(std::string_view folder, std::string_view name, std::string_view content);

// Removes what killed writers of host.json, access.json and enrollment-recovery.json left
// in `folder` (a host path); called whenever the folder is written.
void removeStaleStateTemporaries(const std::filesystem::path& folder);

}  // namespace tarnwick::host
