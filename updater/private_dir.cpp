/*
 * Creates update folders and locks down existing ones. The process user determines the base folder
 * and the private access list, which is built as a security descriptor and then translated into an
 * owner, group and mode. Securing an existing folder works on an open descriptor: its type, owner
 * and access entries are checked first, and the list is replaced only when they pass. Both
 * secureDirectory overloads end in secureHeld; the path version opens the folder itself, while the
 * other relies on a folder the caller already holds.
 */
#include "updater/private_dir.h"

#include <cerrno>

#include "platform/fs/file_info.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "updater/windows_folders.h"

namespace tarnwick::updater {
namespace {

bool isTrusted(const std::string& sid, const TokenUser& user) {
  return sid == platform::security::kSidLocalSystem || sid == platform::security::kSidAdministrators || sid == user.sid;
}

// Compares the open folder with whatever the path names at this moment. The path is looked up
// without following a link, and a lookup that fails on either side counts as a mismatch.
bool sameObject(int fd, const std::filesystem::path& path) {
  auto held = platform::fs::infoOfDescriptor(fd, {});
  auto named = platform::fs::lstatPath(path.string(), {});
  return held && named && platform::fs::sameFile(*held, *named);
}

// Replaces every entry with the private list: owner and group bits only, no extended
// entries, no inheritable defaults.
std::expected<void, std::string> applyPrivateList(int fd, const std::filesystem::path& path, const platform::security::SecurityDescriptor& descriptor) {
  auto posix = privatePosixForm(descriptor);
  if (!posix) return std::unexpected(posix.error().message);
  if (auto replaced = platform::security::replaceAccessList(fd, path, *posix); !replaced) return std::unexpected(replaced.error().message);
  return {};
}

std::expected<void, std::string> secureHeld(int fd, const std::filesystem::path& path);

}  // namespace

std::expected<platform::security::PosixSecurity, platform::security::SystemError> privatePosixForm(const platform::security::SecurityDescriptor& descriptor) {
  auto posix = platform::security::toPosix(descriptor);
  if (posix) return posix;
  // A process user other than Local System or Administrators has no place in root's owner
  // and group form. Its folders stay its own: it cannot hand them to the administrators'
  // group, and sharing its own group would let others change what it will install. Local
  // System keeps its access regardless.
  auto user = currentProcessUser();
  if (!user || user->isLocalSystem() || user->sid == platform::security::kSidAdministrators || !descriptor.dacl) return posix;
  // The fallback can express one user only. If the list names anyone besides Local System,
  // Administrators and that user, the original translation error is returned instead of silently
  // dropping that entry.
  for (const auto& entry : *descriptor.dacl)
    if (entry.trustee != platform::security::kSidLocalSystem && entry.trustee != platform::security::kSidAdministrators && entry.trustee != user->sid) return posix;
  // Mode 0700 leaves the group without access, so naming the process's own group here shares
  // nothing with its members.
  return platform::security::PosixSecurity{platform::security::processUid(), platform::security::processGid(), 0700};
}

std::expected<void, platform::security::SystemError> createDirectoryPrivately(const std::filesystem::path& path, const platform::security::SecurityDescriptor& descriptor) {
  auto posix = privatePosixForm(descriptor);
  if (!posix) return std::unexpected(posix.error());
  return platform::security::createDirectoryWithPosix(path, *posix);
}

bool TokenUser::isLocalSystem() const { return sid == platform::security::kSidLocalSystem; }

std::expected<TokenUser, std::string> currentProcessUser() { return TokenUser{platform::security::sidForUser(platform::security::processUid())}; }

std::expected<std::filesystem::path, std::string> cacheBaseDir() {
  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  if (user->isLocalSystem()) return platform::fs::programDataFolder();
  return environmentFolder("LocalAppData");
}

std::expected<platform::security::SecurityDescriptor, std::string> updateDirectoryDescriptor(const std::string& sid) {
  // P stops entries from being inherited from the parent folder, OICI passes each entry on to
  // files and subfolders, and FA grants full access. SY is Local System and BA is the
  // Administrators group.
  std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (sid != platform::security::kSidLocalSystem && sid != platform::security::kSidAdministrators) sddl += "(A;OICI;FA;;;" + sid + ")";
  auto descriptor = platform::security::parseSddl(sddl);
  if (!descriptor) return std::unexpected(descriptor.error().message);
  return *descriptor;
}

// Tries the folder itself first and climbs only when a parent is missing. If only /a exists and
// /a/b/c is asked for, creating c fails with ENOENT, the recursive call creates b, and c is then
// tried again.
std::expected<void, std::string> createPrivateDirectoryTree(const std::filesystem::path& path, const platform::security::SecurityDescriptor& descriptor) {
  auto created = createDirectoryPrivately(path, descriptor);
  // EEXIST shows only that the name is taken. What is there is neither inspected nor changed, so
  // an existing folder still has to go through secureDirectory before it can be relied on as
  // private.
  if (created || created.error().code == EEXIST) return {};
  if (created.error().code != ENOENT) return std::unexpected(created.error().message);
  auto parent = path.parent_path();
  // Ends the recursion: the root is its own parent, and a relative path of one component has an
  // empty one.
  if (parent == path || parent.empty()) return std::unexpected(created.error().message);
  if (auto up = createPrivateDirectoryTree(parent, descriptor); !up) return up;
  created = createDirectoryPrivately(path, descriptor);
  // Another process may have created the folder since the first attempt, so an existing name is
  // accepted here too.
  if (created || created.error().code == EEXIST) return {};
  return std::unexpected(created.error().message);
}

std::expected<void, std::string> makePrivateDirectory(const std::filesystem::path& path) {
  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  auto descriptor = updateDirectoryDescriptor(user->sid);
  if (!descriptor) return std::unexpected(descriptor.error());
  return createPrivateDirectoryTree(path, *descriptor);
}

std::expected<void, std::string> secureDirectory(const std::filesystem::path& path) {
  // The folder itself is held open, never what a link at its place points to.
  auto held = platform::security::openDirectoryNoFollow(path);
  if (!held) {
    // A link or something other than a folder at the path gets the fixed refusal text; other
    // failures keep the system's message.
    if (held.error().code == ELOOP || held.error().code == ENOTDIR) return std::unexpected("unsafe update directory");
    return std::unexpected(held.error().message);
  }
  const base::UniqueFd& handle = *held;
  // The name could have been pointed at another object since the open. The checks that follow
  // concern the descriptor, so they would say nothing about the folder now at the path.
  if (!sameObject(handle.get(), path)) return std::unexpected("unsafe update directory");
  return secureHeld(handle.get(), path);
}

std::expected<void, std::string> secureDirectory(const platform::fs::HeldFolder& folder) { return secureHeld(folder.fd(), folder.path()); }

platform::fs::FolderTrust updateFolderTrust() { return platform::fs::FolderTrust{{0, platform::security::processUid()}, platform::security::administratorsGid()}; }

// Derives its values through the same descriptor and translation as makePrivateDirectory, so a
// folder walk that creates folders uses the same owner, group and mode. Change both together.
std::expected<platform::fs::FolderCreation, std::string> privateFolderCreation() {
  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  auto descriptor = updateDirectoryDescriptor(user->sid);
  if (!descriptor) return std::unexpected(descriptor.error());
  auto posix = privatePosixForm(*descriptor);
  if (!posix) return std::unexpected(posix.error().message);
  return platform::fs::FolderCreation{posix->owner, posix->group, posix->mode};
}

std::string folderRefusalMessage(const platform::fs::FolderError& error, const std::filesystem::path& target) {
  using platform::fs::FolderRefusal;
  switch (error.refusal) {
    case FolderRefusal::Link:
      // A link at the target itself and a link higher up the path get different messages. The
      // target is normalized before the comparison, so spellings such as "a/./b" do not matter.
      return error.at == target.lexically_normal() ? "unsafe update directory" : "update directory must not use symbolic links";
    case FolderRefusal::NotAFolder: return "unsafe update directory";
    case FolderRefusal::UntrustedOwner: return "untrusted update directory owner";
    case FolderRefusal::OthersMayWrite: return "other users can modify the update directory";
    case FolderRefusal::None: break;
  }
  return error.message;
}

namespace {

std::expected<void, std::string> secureHeld(int fd, const std::filesystem::path& path) {
  auto opened = platform::security::OpenedPath::ofDescriptor(fd);
  if (!opened) return std::unexpected(opened.error().message);
  if (!opened->isDirectory() || opened->isReparsePoint()) return std::unexpected("unsafe update directory");
  // Junctions and mount points are real folders here that carry a reparse marker.
  auto info = platform::fs::infoOfDescriptor(fd, path.filename().string());
  if (!info) return std::unexpected("query " + displayPath(path) + ": " + info.error().message());
  if (info->reparseTag != 0) return std::unexpected("unsafe update directory");

  auto user = currentProcessUser();
  if (!user) return std::unexpected(user.error());
  auto descriptor = opened->descriptor();
  if (!descriptor) return std::unexpected(descriptor.error().message);
  if (descriptor->owner.empty() || !isTrusted(descriptor->owner, *user)) return std::unexpected("untrusted update directory owner");
  // On Windows a null list grants everyone full access, so a missing list is refused and not read
  // as an empty one.
  if (!descriptor->dacl || descriptor->nullDacl) return std::unexpected("unprotected update directory");
  for (const auto& entry : *descriptor->dacl) {
    if (entry.trustee.empty()) return std::unexpected("invalid update directory permissions");
    // Deny entries can only take access away, so they cannot make the folder writable by others.
    if (entry.type == platform::security::kAccessDeniedAceType) continue;
    if (entry.type != platform::security::kAccessAllowedAceType) return std::unexpected("unsupported update directory permissions");
    // One write bit is enough to refuse. Such a folder is not repaired, because tightening its
    // list would not undo what others had already put in it. Read access for others passes this
    // test and disappears when the list is replaced below.
    if (!isTrusted(entry.trustee, *user) && (entry.mask & platform::security::kAccessWrite) != 0)
      return std::unexpected("other users can modify the update directory");
  }

  auto privateList = updateDirectoryDescriptor(user->sid);
  if (!privateList) return std::unexpected(privateList.error());
  return applyPrivateList(fd, path, *privateList);
}

}  // namespace

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1, ec2;
  auto fa = std::filesystem::absolute(a, ec1).lexically_normal();
  auto fb = std::filesystem::absolute(b, ec2).lexically_normal();
  if (ec1 || ec2 || fa.empty() || fb.empty()) return false;
  // Normalizing keeps a trailing slash, so "/a/b/" and "/a/b" would otherwise differ. The size
  // test keeps the root "/" from becoming empty.
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  if (!platform::fs::equalsIgnoreCase(strip(fa.string()), strip(fb.string()))) return false;
  std::error_code ec;
  // Matching text is not enough: on a case-sensitive file system "/a/B" and "/a/b" can be two
  // folders. This asks the file system whether they are one object, and a path that does not exist
  // gives false.
  return std::filesystem::equivalent(fa, fb, ec) && !ec;
}

}  // namespace tarnwick::updater
