#pragma once
// The folder of this computer's local sockets: named pipes, the window instances' endpoints.
// TARNWICK_RUNTIME_DIR sets it, else /run/tarnwick; read from the environment on each call.
// Defined here, inline, so that the shared window library reads it without a copy of the file layer.
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace tarnwick::platform::fs {

// The folder the environment sets; none when it sets none (or an empty one).
inline std::optional<std::filesystem::path> runtimeFolderSetting() {
  const char* set = std::getenv("TARNWICK_RUNTIME_DIR");
  if (set == nullptr || *set == '\0') return std::nullopt;
  return std::filesystem::path(set);
}

// The folder set, else the default.
inline std::filesystem::path runtimeFolder() { return runtimeFolderSetting().value_or("/run/tarnwick"); }

}  // namespace tarnwick::platform::fs
