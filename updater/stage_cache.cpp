#include "updater/stage_cache.h"

#include <random>

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "platform/security/security_descriptor.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/private_dir.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr int kReleaseNameAttempts = 16;

std::filesystem::path readyRecordPath(const std::filesystem::path& root, std::string_view product) {
  return root / ("ready-" + std::string(product) + ".json");
}

std::expected<std::filesystem::path, std::string> createReleaseFolder(const std::filesystem::path& root) {
  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  auto descriptor = updateDirectoryDescriptor(user->sid);
  if (!descriptor) return std::unexpected(descriptor.error());
  std::random_device random;
  for (int i = 0; i < kReleaseNameAttempts; ++i) {
    auto folder = root / ("release-" + std::to_string(static_cast<std::uint32_t>(random())));
    auto made = createDirectoryPrivately(folder, *descriptor);
    if (made) return folder;
    if (made.error().code != EEXIST) return std::unexpected(made.error().message);
  }
  return std::unexpected("cannot create a release folder");
}

std::filesystem::path withoutTrailingSeparator(std::filesystem::path p) {
  auto s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Releases the cache lock on every way out of an operation.
class CacheLockGuard {
 public:
  CacheLockGuard() : release_(lockCache()) {}
  ~CacheLockGuard() {
    if (release_) release_();
  }
  CacheLockGuard(const CacheLockGuard&) = delete;
  CacheLockGuard& operator=(const CacheLockGuard&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

std::function<void()> lockCache() {
  return [] {};
}

std::expected<std::filesystem::path, std::string> CacheRoot() {
  auto base = cacheBaseDir();
  if (!base) return std::unexpected(base.error());
  return *base / "Tarnwick" / "Updates";
}

std::expected<void, std::string> privateDir(const std::filesystem::path& path) {
  if (auto made = makePrivateDirectory(path); !made) return made;
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected("resolve " + path.string() + ": " + ec.message());
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected("resolve " + path.string() + ": " + ec.message());
  if (!samePath(resolved, absolute)) return std::unexpected("update directory must not use symbolic links");
  return secureDirectory(path);
}

std::expected<StagedRelease, std::string> Stage(const Context& ctx, std::string_view product) {
  auto check = Check(product, ctx.settings, ctx.clock);
  if (!check) return std::unexpected(check.error());
  if (check->document.empty()) return StagedRelease{};
  auto root = CacheRoot();
  if (!root) return std::unexpected(root.error());
  if (auto ok = privateDir(*root); !ok) return std::unexpected(ok.error());
  CacheLockGuard lock;

  auto folder = createReleaseFolder(*root);
  if (!folder) return std::unexpected(folder.error());
  auto fail = [&](std::string message) -> std::expected<StagedRelease, std::string> {
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    return std::unexpected(std::move(message));
  };
  if (auto ok = base::writeFileAtomic(*folder / "manifest.json", check->document); !ok) return fail(ok.error());
  if (auto ok = Download(*folder / "package", check->manifest); !ok) return fail(ok.error());
  if (auto ok = VerifyNative(ctx, *folder, check->manifest); !ok) return fail(ok.error());
  base::Json record = base::Json::object();
  record["stage"] = displayPath(*folder);
  if (auto ok = base::writeFileAtomic(readyRecordPath(*root, product), base::dumpCompact(record)); !ok) return fail(ok.error());
  return StagedRelease{*folder, check->manifest};
}

std::expected<Manifest, std::string> ValidateStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product) {
  auto root = CacheRoot();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  auto resolved = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected("resolve " + folder.string() + ": " + ec.message());
  auto given = withoutTrailingSeparator(std::filesystem::absolute(folder, ec).lexically_normal());
  if (ec || !samePath(resolved, given) || !samePath(resolved.parent_path(), *root) || !given.filename().string().starts_with("release-"))
    return std::unexpected("invalid update stage");
  if (auto ok = privateDir(*root); !ok) return std::unexpected(ok.error());
  if (auto ok = secureDirectory(given); !ok) return std::unexpected(ok.error());

  auto document = base::readFileLimited(given / "manifest.json", kMaxMetadataBytes + 1);
  if (!document) return std::unexpected(document.error());
  auto manifest = Verify(*document, PublicKey(ctx.settings.verificationKey),
                         {.product = product, .installedBuild = kInstalledBuild, .now = ctx.clock.now(), .serviceOrigin = ctx.settings.serviceOrigin});
  if (!manifest) return std::unexpected(manifest.error());
  if (auto ok = VerifyFile(given / "package", *manifest); !ok) return std::unexpected(ok.error());
  if (auto ok = VerifyNative(ctx, given, *manifest); !ok) return std::unexpected(ok.error());
  return *manifest;
}

StagedRelease Cached(const Context& ctx, std::string_view product) {
  if (!isProduct(product)) return {};
  auto root = CacheRoot();
  if (!root) return {};
  CacheLockGuard lock;
  StagedRelease out;
  auto text = base::readFileLimited(readyRecordPath(*root, product), kMaxReadyRecordBytes);
  auto record = text ? base::parseStrict(*text, {.maxBytes = kMaxReadyRecordBytes}) : std::unexpected(text.error());
  bool allText = record.has_value();
  if (record)
    for (const auto& [key, value] : record->items()) allText = allText && value.is_string();
  if (allText && record->contains("stage")) {
    auto folder = hostPathFromArgument((*record)["stage"].get<std::string>());
    if (folder) {
      if (auto manifest = ValidateStage(ctx, *folder, product)) out = StagedRelease{*folder, *manifest};
    }
  }
  return out;
}

std::string Result(std::string_view phase, const std::filesystem::path& folder, const Manifest& manifest) {
  base::Json out = base::Json::object();
  out["build"] = manifest.Build;
  out["phase"] = phase;
  out["stage"] = folder.empty() ? std::string() : displayPath(folder);
  out["version"] = manifest.Version;
  return base::dumpCompact(out);
}

std::string cleanupResultJson(const CacheCleanupResult& result) {
  base::Json out = base::Json::object();
  if (result.Stages.empty()) out["stages"] = nullptr;
  else out["stages"] = result.Stages;
  out["bytes"] = result.Bytes;
  return base::dumpCompact(out);
}

}  // namespace tarnwick::updater
