#pragma once
// Fetches a release's installer and proves it is exactly the signed bytes.
#include <expected>
#include <filesystem>
#include <string>

#include "updater/manifest.h"

namespace tarnwick::updater {

// Streams the manifest's URL into `destination` (which must not exist yet), hashing in
// the same pass; a body of the wrong size or digest leaves no file behind.
std::expected<void, std::string> Download(const std::filesystem::path& destination, const Manifest& manifest);

// Re-proves a stored installer against the manifest's size and digest.
std::expected<void, std::string> VerifyFile(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace tarnwick::updater
