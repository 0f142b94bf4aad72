#pragma once
// Staged releases: one private folder per staging under the cache root, a ready record
// per product, and validation from scratch every time a stage is used.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/context.h"
#include "updater/manifest.h"

namespace tarnwick::updater {

inline constexpr std::size_t kMaxReadyRecordBytes = 4096;

struct StagedRelease {
  std::filesystem::path folder;  // empty: nothing newer, or no valid stage
  Manifest manifest;
};

struct CacheCleanupResult {
  std::vector<std::string> Stages;
  std::int64_t Bytes = 0;
};

// <cache base>\Tarnwick\Updates.
std::expected<std::filesystem::path, std::string> CacheRoot();

// Creates the folder tree when needed and proves it private, refusing links on the way.
std::expected<void, std::string> privateDir(const std::filesystem::path& path);

std::expected<StagedRelease, std::string> Stage(const Context& ctx, std::string_view product);
std::expected<Manifest, std::string> ValidateStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product);
StagedRelease Cached(const Context& ctx, std::string_view product);

// The update result line: build, phase, stage, version.
std::string Result(std::string_view phase, const std::filesystem::path& folder, const Manifest& manifest);
std::string cleanupResultJson(const CacheCleanupResult& result);

// Staging does not exclude other processes; the hook keeps the place where a lock belongs.
std::function<void()> lockCache();

}  // namespace tarnwick::updater
