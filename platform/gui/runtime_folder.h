#pragma once
// The private folder for this user's local sockets, under the computer's runtime folder
// (platform/fs/runtime_folder.h), created owner-only on first use.
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::platform::gui {

// The sub-folder `name`, created with mode 0700; refused when it exists with another
// owner or with access for group or others, since its sockets would then be open
// to other users.
std::expected<std::filesystem::path, std::string> privateRuntimeFolder(const std::string& name);

}  // namespace tarnwick::platform::gui
