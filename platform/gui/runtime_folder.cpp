/*
 * Prepares the owner-only folder for local sockets: the root must be a real folder, while the
 * named one inside it must also belong to this user and be closed to others.
 */
#include "platform/gui/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/runtime_folder.h"

namespace tarnwick::platform::gui {
namespace {

std::expected<void, std::string> ensurePrivateDir(const std::filesystem::path& dir, bool mustBePrivate) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused below.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected("cannot read " + dir.string());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  // 077 covers group and others: mode 0770 leaves 070 and is refused, 0700 leaves 0.
  if (mustBePrivate && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    return std::unexpected(dir.string() + " is not private to this user");
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> privateRuntimeFolder(const std::string& name) {
  const std::filesystem::path root = fs::runtimeFolder();
  std::error_code ec;
  // The error is dropped because the next check reports a root that is still absent.
  std::filesystem::create_directories(root, ec);
  if (auto ok = ensurePrivateDir(root, false); !ok) return std::unexpected(ok.error());
  auto dir = root / name;
  if (auto ok = ensurePrivateDir(dir, true); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace tarnwick::platform::gui
