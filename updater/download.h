#pragma once
// Fetches a release's installer and proves it is exactly the signed bytes.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/held_folder.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace tarnwick::updater {

// Streams the manifest's URL into the new file `name` of the held folder (created once the
// answer is a 200, and it must not exist yet), hashing in the same pass; a body of the
// wrong size or digest leaves no file behind.
std::expected<void, std::string> Download(const platform::fs::HeldFolder& folder, const std::string& name, const Manifest& manifest, const Settings& settings);
// The same into a path whose folder is opened as the update folders are.
std::expected<void, std::string> Download(const std::filesystem::path& destination, const Manifest& manifest, const Settings& settings);

// Re-proves a stored installer against the manifest's size and digest, reading it from
// its start through the open file.
std::expected<void, std::string> VerifyFile(const platform::fs::OpenFile& file, const Manifest& manifest);
std::expected<void, std::string> VerifyFile(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace tarnwick::updater
