#pragma once
// The signed-in user's own application-data folder (the per-user known folder on
// Windows), where per-user stores keep their files.
#include <filesystem>
#include <string_view>

namespace tarnwick::platform::fs {

// `<user data>/tarnwick/<leaf>`: the folder named by the environment variable
// `overrideVariable` when it is set and not empty, else under $XDG_DATA_HOME, else
// under ~/.local/share.
std::filesystem::path userDataFolder(const char* overrideVariable, std::string_view leaf);

// Creates `folder` and its missing parents; a folder made here is open to its owner
// alone. An existing folder is left as it is (its owner checks it on use).
void createUserFolder(const std::filesystem::path& folder);

}  // namespace tarnwick::platform::fs
