/*
 * Decides which release of a product counts as installed: the one recorded in its install folder,
 * or the running program's own. Each check that fails, from finding the folder to validating the
 * record, ends in the same fallback, so callers need no error path.
 */
#include "updater/installed_release.h"

#include "base/files/atomic_file.h"
#include "base/json/strict_json.h"
#include "updater/manifest.h"
#include "updater/settings.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

constexpr std::size_t kInstalledRecordLimit = 4096;

InstalledRelease ownRelease() { return InstalledRelease{kInstalledBuild, std::string(kInstalledVersion)}; }

}  // namespace

InstalledRelease installedRelease(std::string_view product) {
  if (product != "host" && product != "technician") return ownRelease();
  const auto dir = productInstallDir(product);
  if (!dir) return ownRelease();
  auto text = base::readFileLimited(*dir / std::string(kInstalledReleaseFile), kInstalledRecordLimit);
  if (!text) return ownRelease();
  auto record = base::parseStrict(*text, {.maxBytes = kInstalledRecordLimit});
  if (!record || !base::checkKnownKeys(*record, {"build", "version"})) return ownRelease();
  auto build = base::intMember(*record, "build");
  auto version = base::stringMember(*record, "version");
  // A record older than this program is left from an earlier install: the program itself
  // is the newer release then.
  if (!build || !version || *build <= kInstalledBuild || !isReleaseVersion(*version)) return ownRelease();
  // Only a build above kInstalledBuild gets here. A record with the same build has already fallen
  // back, so its version text is not used.
  return InstalledRelease{*build, *version};
}

}  // namespace tarnwick::updater
