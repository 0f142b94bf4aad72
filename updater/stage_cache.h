#pragma once
// Staged releases: one private folder per staging under the cache root, a ready record
// per product, and validation from scratch every time a stage is used. The cache keeps
// only the ready stages and those being staged; everything else goes at the next stage,
// check or cleanup.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/held_folder.h"
#include "updater/context.h"
#include "updater/manifest.h"

namespace tarnwick::updater {

inline constexpr std::size_t kMaxReadyRecordBytes = 4096;

// The name of the release folder a product's ready record names, when the record is
// one and names a folder directly in `rootPath`.
std::optional<std::string> readyRecordFolder(std::string_view text, const std::filesystem::path& rootPath);

struct StagedRelease {
  std::filesystem::path folder;  // empty: nothing newer, or no valid stage
  Manifest manifest;
};

// A stage that passed validation, held open: its folder and its installer.
struct ValidStage {
  platform::fs::HeldFolder folder;
  platform::fs::OpenFile package;
  Manifest manifest;
};

struct CacheCleanupResult {
  std::vector<std::string> Stages;  // the release folders removed (or that would be)
  std::int64_t Bytes = 0;           // bytes of the files removed (or that would be)
};

// <cache base>\Tarnwick\Updates.
std::expected<std::filesystem::path, std::string> CacheRoot();

// Creates the folder tree when needed and proves it private, refusing links, foreign
// owners and other writers all along the path; gives the folder held open.
std::expected<platform::fs::HeldFolder, std::string> privateDir(const std::filesystem::path& path);

// A whole file written in a held folder: a temporary name, flushed, then one rename.
std::expected<void, std::string> writeWhole(const platform::fs::HeldFolder& folder, const std::string& name, std::string_view data);

std::expected<StagedRelease, std::string> Stage(const Context& ctx, std::string_view product);
std::expected<Manifest, std::string> ValidateStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product);
// ValidateStage, keeping the folder and the installer open for the install.
std::expected<ValidStage, std::string> openValidStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product);
StagedRelease Cached(const Context& ctx, std::string_view product);

// Removes release folders that are neither ready nor being staged, and temporaries
// left by killed runs; with `preview` only reports what it would remove.
std::expected<CacheCleanupResult, std::string> CleanCache(bool preview);

// The update result line: build, phase, stage, version.
std::string Result(std::string_view phase, const std::filesystem::path& folder, const Manifest& manifest);
std::string cleanupResultJson(const CacheCleanupResult& result);

// Staging does not exclude other processes; the hook keeps the place where a lock belongs.
std::function<void()> lockCache();

}  // namespace tarnwick::updater
