/*
 * Maps Windows folder names onto host paths and back. Folder lookups read an environment variable,
 * fall back to a fixed path where one is given and convert the result, so callers get a host path
 * or an error text.
 */
#include "updater/windows_folders.h"

#include <cstdlib>

#include "platform/fs/windows_paths.h"

namespace tarnwick::updater {

std::expected<std::filesystem::path, std::string> environmentFolder(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset, so it takes the fallback too.
  std::string_view text = (value && *value) ? std::string_view(value) : fallback;
  if (text.empty()) return std::unexpected(std::string("environment variable ") + name + " is not set");
  auto host = platform::fs::toHostPath(text);
  if (!host) return std::unexpected(host.error().message());
  return *host;
}

std::expected<std::filesystem::path, std::string> agentDataDir() {
  auto base = environmentFolder("ProgramData", "C:\\ProgramData");
  if (!base) return std::unexpected(base.error());
  return *base / "Tarnwick";
}

std::string displayPath(const std::filesystem::path& hostPath) {
  auto windows = platform::fs::toWindowsPath(hostPath);
  return windows ? *windows : hostPath.string();
}

std::expected<std::filesystem::path, std::string> hostPathFromArgument(std::string_view path) {
  // A single leading slash marks a host path, tidied by text alone: /opt/a/../b becomes /opt/b.
  // Two slashes, as in a network share path, go through the Windows mapping.
  if (path.starts_with("/") && !path.starts_with("//")) return std::filesystem::path(path).lexically_normal();
  auto host = platform::fs::toHostPath(path);
  if (!host) return std::unexpected(host.error().message());
  return *host;
}

}  // namespace tarnwick::updater

namespace tarnwick::updater {

std::expected<std::filesystem::path, std::string> productInstallDir(std::string_view product) {
  auto base = environmentFolder("ProgramFiles", "C:\\Program Files");
  if (!base) return std::unexpected(base.error());
  return *base / (product == "host" ? "TarnwickHost" : "TarnwickTechnician");
}

std::expected<std::filesystem::path, std::string> viewerInstallDir() { return productInstallDir("technician"); }

}  // namespace tarnwick::updater
