/*
 * Resolves relative paths against the running executable's folder instead of the working
 * directory; absolute paths, and any path when /proc/self/exe cannot be read, come back unchanged.
 */
#include "engine/project.h"

#include <filesystem>

namespace tarnwick::engine {

std::string resolveFromProgramFolder(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_absolute()) return path;
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return path;
  return (program.parent_path() / p).string();
}

}  // namespace tarnwick::engine
