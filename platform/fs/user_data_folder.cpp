/*
 * Picks the per-user data folder from the environment and creates it with owner-only access.
 */
#include "platform/fs/user_data_folder.h"

#include <cstdlib>

#include <sys/stat.h>

namespace tarnwick::platform::fs {

std::filesystem::path userDataFolder(const char* overrideVariable, std::string_view leaf) {
  // The override is the whole result: neither "tarnwick" nor the leaf is appended to it.
  if (const char* dir = std::getenv(overrideVariable); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tarnwick" / leaf;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/nonexistent") / ".local" / "share" / "tarnwick" / leaf;
}

void createUserFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so chmod is not reached
  // then.
  if (std::filesystem::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
}

}  // namespace tarnwick::platform::fs
