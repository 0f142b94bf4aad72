#pragma once
// The well-known folders that the update program uses, named by Windows environment
// variables and mapped onto this machine's folder tree.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::updater {

// The host folder of a Windows path held by the environment variable `name`, or of
// `fallback` when the variable is unset and a fallback is given.
std::expected<std::filesystem::path, std::string> environmentFolder(const char* name, std::string_view fallback = {});

// ProgramData\Tarnwick: the agent's data folder.
std::expected<std::filesystem::path, std::string> agentDataDir();

// A path as the program's callers see it: the Windows form under the system root, else
// the host path itself.
std::string displayPath(const std::filesystem::path& hostPath);

// A path argument in either form: an absolute Windows path is mapped, an absolute host
// path is taken as it is.
std::expected<std::filesystem::path, std::string> hostPathFromArgument(std::string_view path);

}  // namespace tarnwick::updater

namespace tarnwick::updater {

// ProgramFiles\TarnwickHost for "host", ProgramFiles\TarnwickTechnician for the viewer.
std::expected<std::filesystem::path, std::string> productInstallDir(std::string_view product);
// ProgramFiles\TarnwickTechnician: the viewer's install folder.
std::expected<std::filesystem::path, std::string> viewerInstallDir();

}  // namespace tarnwick::updater
