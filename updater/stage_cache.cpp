/*
 * Downloads a release into a randomly named folder under the cache root, verifies it, and only
 * then writes the product's ready record that points at it. Using a stage starts again from the
 * folder path: the root is proved private, the folder opened inside it, and manifest and installer
 * are checked once more. A sweep before and after staging removes release folders that neither a
 * ready record names nor a running staging has locked. The ready record and the in-use lock are
 * thus what keep a folder alive, and a stage must always have one of them.
 */
#include "updater/stage_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/installed_release.h"
#include "updater/private_dir.h"
#include "updater/program_names.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

// Bounds the retries when a random name is already taken.
constexpr int kReleaseNameAttempts = 16;
constexpr std::string_view kReleasePrefix = "release-";
// The sweep reads the ready records of these products only. A product that is staged but not
// listed here would lose its stage at a later sweep.
constexpr std::string_view kProducts[] = {"host", "technician"};

std::string readyRecordName(std::string_view product) { return "ready-" + std::string(product) + ".json"; }

// Returns at most `limit` bytes. Callers pass their maximum plus one, so a file that is too long
// still shows as too long: a 5000-byte ready record comes back as 4097 bytes, over the 4096
// allowed.
std::expected<std::string, std::string> readWhole(const platform::fs::HeldFolder& folder, const std::string& name, std::size_t limit) {
  auto file = folder.openFile(name, O_RDONLY);
  if (!file) return std::unexpected(file.error().message());
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    auto r = file->read(out.data() + got, limit - got);
    got += r.count;
    if (r.failure || r.count == 0) break;
  }
  out.resize(got);
  return out;
}

std::expected<platform::fs::HeldFolder, std::string> createReleaseFolder(const platform::fs::HeldFolder& root) {
  auto creation = privateFolderCreation();
  if (!creation) return std::unexpected(creation.error());
  std::random_device random;
  for (int i = 0; i < kReleaseNameAttempts; ++i) {
    auto name = std::string(kReleasePrefix) + std::to_string(static_cast<std::uint32_t>(random()));
    auto made = root.makeFolder(name, *creation);
    if (made) {
      // Held as "being staged" until this run ends, so a cleanup beside it leaves it alone.
      if (auto locked = made->lockInUse(); !locked) return std::unexpected(locked.error().message());
      return std::move(*made);
    }
    // Only a name collision is worth another try; any other failure would just repeat with the
    // next name.
    if (made.error().code != EEXIST) return std::unexpected(made.error().message);
  }
  return std::unexpected("cannot create a release folder");
}

// The release folder named by a ready record, when it names one directly in the root.
std::optional<std::string> readyFolderName(const platform::fs::HeldFolder& root, std::string_view product, const std::filesystem::path& rootPath) {
  auto text = readWhole(root, readyRecordName(product), kMaxReadyRecordBytes + 1);
  if (!text || text->size() > kMaxReadyRecordBytes) return std::nullopt;
  auto record = base::parseStrict(*text, {.maxBytes = kMaxReadyRecordBytes});
  if (!record || !record->is_object()) return std::nullopt;
  // With all values known to be strings, the get<std::string>() below cannot throw on a record of
  // another shape.
  for (const auto& [key, value] : record->items())
    if (!value.is_string()) return std::nullopt;
  if (!record->contains("stage")) return std::nullopt;
  auto folder = hostPathFromArgument((*record)["stage"].get<std::string>());
  // A record that names a folder outside the root, or deeper inside it, yields no name; the sweep
  // then keeps all stages because the record itself exists.
  if (!folder || !samePath(folder->parent_path(), rootPath)) return std::nullopt;
  return folder->filename().string();
}

// Matches the names writeWhole makes, such as ".ready-host.json.tmp123". The two must change
// together, or files left by killed writes would stay in the root.
bool isTemporary(const std::string& name) { return name.starts_with('.') && name.find(".tmp") != std::string::npos; }

// Removes (or, with `preview`, counts) what no ready record names and no staging holds.
std::expected<CacheCleanupResult, std::string> sweep(const platform::fs::HeldFolder& root, const std::filesystem::path& rootPath, bool preview) {
  std::vector<std::string> keep;
  // A record that is there but names no stage here (unreadable, too long, elsewhere)
  // keeps every stage: nothing is deleted on a doubt.
  bool keepAll = false;
  for (auto product : kProducts) {
    if (auto name = readyFolderName(root, product, rootPath)) keep.push_back(*name);
    else keepAll = keepAll || root.info(readyRecordName(product)).has_value();
  }
  auto names = root.entryNames();
  if (!names) return std::unexpected(names.error().message());
  CacheCleanupResult result;
  for (const auto& name : *names) {
    if (isTemporary(name)) {
      auto info = root.info(name);
      if (!info || !info->isRegular()) continue;
      // A file that could not be removed is not counted, so the total covers only what really
      // went.
      if (!preview && !root.removeFile(name)) continue;
      result.Bytes += info->size;
      continue;
    }
    // Other names, such as the ready records themselves, fail the prefix test and stay.
    // Temporaries were dealt with above, so they go even when keepAll is set.
    if (keepAll || !name.starts_with(kReleasePrefix) || std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    auto folder = root.openFolder(name);
    if (!folder || !folder->lockInUse()) continue;  // not ours to judge, or being staged now
    std::int64_t bytes = 0;
    if (preview) {
      // Counts only regular files directly in the folder, which is where staging puts the manifest
      // and the installer.
      for (const auto& entry : folder->entryNames().value_or(std::vector<std::string>{}))
        if (auto info = folder->info(entry); info && info->isRegular()) bytes += info->size;
    } else {
      auto removed = root.removeTree(name);
      if (!removed) continue;
      bytes = *removed;
    }
    result.Stages.push_back(displayPath(rootPath / name));
    result.Bytes += bytes;
  }
  return result;
}

// An install killed while it ran leaves the installer under its running name; the next
// use of the stage puts it back.
void restorePackage(const platform::fs::HeldFolder& release) {
  // The rename happens only when "package" is absent, so an installer already there is never
  // replaced. A failure is left to the caller, whose opening of "package" then reports it.
  if (!release.info("package") && release.info(std::string(kRunningInstaller))) (void)release.rename(std::string(kRunningInstaller), "package");
}

// Releases the cache lock on every way out of an operation.
class CacheLockGuard {
 public:
  CacheLockGuard() : release_(lockCache()) {}
  ~CacheLockGuard() {
    // Calling an empty std::function would throw, and out of a destructor that ends the program.
    if (release_) release_();
  }
  CacheLockGuard(const CacheLockGuard&) = delete;
  CacheLockGuard& operator=(const CacheLockGuard&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

// A failure at any step up to the rename leaves the previous file under `name` as it was and drops
// the temporary.
std::expected<void, std::string> writeWhole(const platform::fs::HeldFolder& folder, const std::string& name, std::string_view data) {
  std::random_device random;
  std::string tmp = "." + name + ".tmp" + std::to_string(random());
  // O_EXCL refuses a name that already exists, a planted link included, instead of writing through
  // it.
  auto file = folder.openFile(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(file.error().message());
  // Syncing comes before the rename so that the final name does not point at data that a crash
  // could still lose. A failed close counts as a failed write.
  bool ok = file->writeAll(data).has_value() && file->sync().has_value() && file->close().has_value();
  if (ok && folder.rename(tmp, name)) return {};
  (void)folder.removeFile(tmp);
  return std::unexpected("cannot write " + displayPath(folder.path() / name));
}

std::function<void()> lockCache() {
  return [] {};
}

std::expected<std::filesystem::path, std::string> CacheRoot() {
  auto base = cacheBaseDir();
  if (!base) return std::unexpected(base.error());
  return *base / "Tarnwick" / "Updates";
}

// The path is made absolute first, so the trust check covers the folders from the top down and not
// just the part the caller gave.
std::expected<platform::fs::HeldFolder, std::string> privateDir(const std::filesystem::path& path) {
  auto creation = privateFolderCreation();
  if (!creation) return std::unexpected(creation.error());
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected("resolve " + displayPath(path) + ": " + ec.message());
  auto folder = platform::fs::HeldFolder::openTrusted(absolute, updateFolderTrust(), &*creation);
  if (!folder) return std::unexpected(folderRefusalMessage(folder.error(), absolute));
  if (auto ok = secureDirectory(*folder); !ok) return std::unexpected(ok.error());
  return std::move(*folder);
}

std::expected<StagedRelease, std::string> Stage(const Context& ctx, std::string_view product) {
  auto check = Check(product, ctx.settings, ctx.clock);
  if (!check) return std::unexpected(check.error());
  // Nothing newer is a success with an empty folder, and the cache is not touched for it.
  if (check->document.empty()) return StagedRelease{};
  auto rootPath = CacheRoot();
  if (!rootPath) return std::unexpected(rootPath.error());
  auto root = privateDir(*rootPath);
  if (!root) return std::unexpected(root.error());
  CacheLockGuard lock;
  (void)sweep(*root, *rootPath, false);

  auto folder = createReleaseFolder(*root);
  if (!folder) return std::unexpected(folder.error());
  std::string name = folder->path().filename().string();
  // Removes the folder this run made, so a failed staging leaves no partial release behind. The
  // ready record is written last, so an earlier one still names its own stage.
  auto fail = [&](std::string message) -> std::expected<StagedRelease, std::string> {
    (void)root->removeTree(name);
    return std::unexpected(std::move(message));
  };
  if (auto ok = writeWhole(*folder, "manifest.json", check->document); !ok) return fail(ok.error());
  if (auto ok = Download(*folder, "package", check->manifest, ctx.settings); !ok) return fail(ok.error());
  auto package = folder->openFile("package", O_RDONLY);
  if (!package) return fail(package.error().message());
  if (auto ok = VerifyNative(ctx, *folder, *package, check->manifest); !ok) return fail(ok.error());
  base::Json record = base::Json::object();
  record["stage"] = displayPath(*rootPath / name);
  // This write makes the stage the current one. It comes after all verification, because a record
  // written earlier would announce a stage that may yet be refused.
  if (auto ok = writeWhole(*root, readyRecordName(product), base::dumpCompact(record)); !ok) return fail(ok.error());
  // The stage is ready now; what it replaced goes.
  (void)sweep(*root, *rootPath, false);
  return StagedRelease{*rootPath / name, check->manifest};
}

// Narrows the trust step by step: the path must name a release folder directly in the root, the
// folder must be private, the manifest must verify, and the installer must match it. What comes
// back are the handles that were checked.
std::expected<ValidStage, std::string> openValidStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product) {
  auto rootPath = CacheRoot();
  if (!rootPath) return std::unexpected(rootPath.error());
  std::error_code ec;
  auto given = std::filesystem::absolute(folder, ec).lexically_normal();
  // A trailing separator leaves an empty last part: ".../release-5/" becomes ".../release-5" here,
  // so the parent comparison below sees the root.
  if (!ec && !given.has_filename()) given = given.parent_path();
  // symlink_status does not follow a link, so a dangling link counts as present and gets the
  // refusal further down, not "no such file".
  if (!ec && !std::filesystem::exists(std::filesystem::symlink_status(given, ec))) return std::unexpected("resolve " + displayPath(given) + ": " + std::strerror(ENOENT));
  if (ec || !samePath(given.parent_path(), *rootPath) || !given.filename().string().starts_with(kReleasePrefix))
    return std::unexpected("invalid update stage");
  auto root = privateDir(*rootPath);
  if (!root) return std::unexpected(root.error());
  // Opened by its one name inside the held root: a link or junction there is refused.
  auto release = root->openFolder(given.filename().string());
  if (!release) {
    // A refusal by the folder rules gets the general message; a plain system error keeps its own
    // text.
    if (release.error().refusal != platform::fs::FolderRefusal::None) return std::unexpected("invalid update stage");
    return std::unexpected(release.error().message);
  }
  if (auto ok = secureDirectory(*release); !ok) return std::unexpected(ok.error());
  // Must run before "package" is opened, which would otherwise fail after an interrupted install.
  restorePackage(*release);

  auto document = readWhole(*release, "manifest.json", kMaxMetadataBytes + 1);
  if (!document) return std::unexpected(document.error());
  // Judged against the build installed now and the present time, not those at staging, so a stage
  // accepted earlier can be refused later.
  auto manifest = Verify(*document, PublicKey(ctx.settings.verificationKey),
                         {.product = product, .installedBuild = installedRelease(product).build, .now = ctx.clock.now(), .serviceOrigin = ctx.settings.serviceOrigin});
  if (!manifest) return std::unexpected(manifest.error());
  auto package = release->openFile("package", O_RDONLY);
  if (!package) return std::unexpected(package.error().message());
  // Both checks read the descriptor that is returned, so the install can run the very file that
  // was verified even if the name leads elsewhere by then.
  if (auto ok = VerifyFile(*package, *manifest); !ok) return std::unexpected(ok.error());
  if (auto ok = VerifyNative(ctx, *release, *package, *manifest); !ok) return std::unexpected(ok.error());
  return ValidStage{std::move(*release), std::move(*package), *manifest};
}

std::expected<Manifest, std::string> ValidateStage(const Context& ctx, const std::filesystem::path& folder, std::string_view product) {
  auto stage = openValidStage(ctx, folder, product);
  if (!stage) return std::unexpected(stage.error());
  return stage->manifest;
}

// Any failure on the way reads as "no stage"; callers that need the reason use ValidateStage.
StagedRelease Cached(const Context& ctx, std::string_view product) {
  // The product becomes part of a file name below, so an unknown one is turned away first.
  if (!isProduct(product)) return {};
  auto rootPath = CacheRoot();
  if (!rootPath) return {};
  CacheLockGuard lock;
  auto root = privateDir(*rootPath);
  if (!root) return {};
  (void)sweep(*root, *rootPath, false);
  auto name = readyFolderName(*root, product, *rootPath);
  if (!name) return {};
  auto folder = *rootPath / *name;
  // A ready record alone proves nothing about the folder's present contents.
  auto manifest = ValidateStage(ctx, folder, product);
  if (!manifest) return {};
  return StagedRelease{folder, *manifest};
}

// A preview also goes through privateDir, which creates the root when it is missing.
std::expected<CacheCleanupResult, std::string> CleanCache(bool preview) {
  auto rootPath = CacheRoot();
  if (!rootPath) return std::unexpected(rootPath.error());
  auto root = privateDir(*rootPath);
  if (!root) return std::unexpected(root.error());
  CacheLockGuard lock;
  return sweep(*root, *rootPath, preview);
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
  // An empty list is written as null, not as []. The keys appear in the order they are set, and
  // readers of the text may compare it literally.
  if (result.Stages.empty()) out["stages"] = nullptr;
  else out["stages"] = result.Stages;
  out["bytes"] = result.Bytes;
  return base::dumpCompact(out);
}

}  // namespace tarnwick::updater
