#pragma once
// Writes the plain archive of a backup set: manifest.json first, then every file of
// the manifest under "data/", each checked against its recorded size and SHA-256 in
// the same pass that writes it.
#include <string_view>

#include "host/dunmere/manifest.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

inline constexpr std::size_t kMaxManifestJsonBytes = 33554432;  // 32 MiB

// root: the set folder; destination: the new archive file (Windows paths).
platform::fs::Status Package(std::string_view root, std::string_view destination, const Manifest& manifest);

}  // namespace tarnwick::dunmere
