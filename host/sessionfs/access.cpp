/*
 * Decides under whose identity a Windows path is accessed: the process itself or the user at the
 * console. A cloud folder in the console user's profile is tested first, then the drive is judged
 * by what the process can reach, and last the console user's own view of the drive is probed. The
 * result is a strategy object through which callers run their file work. The choice depends on the
 * current session and drives, so it is made again for each request.
 */
#include "host/sessionfs/access.h"

#include "host/sessionfs/windows_names.h"
#include "platform/fs/confined_dir.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/drives.h"
#include "platform/session/thread_identity.h"

namespace tarnwick::sessionfs {

using platform::fs::fail;

// If the identity cannot be taken, fn is not run and nothing needs reverting, because the guard is
// built only after success. The guard's destructor restores the thread on return and also when fn
// throws.
Status UserAccess::run(const std::function<Status()>& fn) {
  if (auto st = platform::session::impersonateOnThread(token_); !st) return st;
  struct Revert {
    ~Revert() { platform::session::revertThreadIdentity(); }
  } revert;
  return fn();
}

Result<std::string> hostPathOf(std::string_view path) {
  auto host = platform::fs::toHostPath(cleanWindowsPath(path));
  if (!host) return fail(host.error());
  return host->string();
}

Result<FileInfo> lstatWindowsPath(std::string_view path) {
  auto host = hostPathOf(path);
  if (!host) return fail(host.error());
  auto info = platform::fs::lstatPath(*host, windowsBase(path));
  if (!info) return fail(Failure::path("lstat", path, info.error()));
  return info;
}

bool cloudMarkedPath(const std::string& path) {
  // A path with a wildcard character does not name one entry, so it counts as unmarked without a
  // lookup.
  if (path.find_first_of("*?") != std::string::npos) return false;
  auto info = lstatWindowsPath(cleanWindowsPath(path));
  return info && (info->attributes & platform::fs::kAttrReparsePoint) && platform::fs::cloudTag(info->reparseTag);
}

// Walks upward from the path until a folder is marked or the profile is reached. With profile
// C:\Users\ana and path C:\Users\ana\Cloud\sets it asks about sets, then Cloud, then stops. The
// profile itself is never asked about, and a path equal to it gives false.
bool profileCloudPath(std::string_view path, std::string_view profile,
                      const std::function<bool(const std::string&)>& marked) {
  const std::string p = cleanWindowsPath(path);
  const std::string prof = cleanWindowsPath(profile);
  const std::string rel = windowsRel(lowerAscii(prof), lowerAscii(p));
  if (rel.empty() || rel == "." || !isLocalName(rel)) return false;
  std::string cur = p;
  for (int depth = 0; depth < 32 && !equalFold(cur, prof); ++depth) {
    if (marked(cur)) return true;
    std::string parent = windowsDir(cur);
    // A parent equal to its child means the top was reached, so the walk cannot go further.
    if (parent == cur) break;
    cur = parent;
  }
  return false;
}

Status readableDriveRoot(std::string_view root) {
  if (auto st = platform::session::checkDriveRootAccess(static_cast<char>(root.front())); !st) return st;
  auto host = hostPathOf(root);
  if (!host) return fail(host.error());
  auto dir = platform::fs::ConfinedDir::openPath(*host, std::string(root));
  if (!dir) return fail(dir.error());
  auto reader = platform::fs::DirectoryReader::open(*dir);
  if (!reader) return fail(reader.error());
  auto batch = reader->next(1);
  if (!batch.entries.empty()) return {};
  // An empty drive ends with EndOfData and no entry, which still proves the root readable.
  if (batch.failure && !batch.failure->hasKind(FailureKind::EndOfData)) return fail(*batch.failure);
  return {};
}

namespace {

bool processIsLocalSystem() {
  auto user = platform::session::sessions().processUser();
  return user && user->isLocalSystem();
}

// The console user's token, refused when nobody is at the console or it is SYSTEM.
Result<platform::session::UserToken> consoleUserToken() {
  const auto& s = platform::session::sessions();
  const auto id = s.activeConsoleSessionId();
  // Both values mean there is no console session to take a token from.
  if (id == 0 || id == platform::session::kNoConsoleSession) return fail(FailureKind::NotFound);
  auto token = s.queryUserToken(id);
  if (!token) return fail(token.error());
  if (token->isLocalSystem()) return fail(FailureKind::Permission);
  return token;
}

// True means the question is settled and `out` holds either direct access or an error; false
// leaves `out` alone so that the caller can try the console user.
bool serviceReachable(char letter, std::string_view driveRoot, Result<AccessPtr>& out) {
  auto drives = platform::session::logicalDrives();
  if (!drives) {
    out = fail(drives.error());
    return true;
  }
  // Bit 0 is drive A, so C is bit 2, mask 4.
  if (!(*drives & (1u << (letter - 'A')))) return false;
  auto windowsDir = platform::session::sessions().windowsDirectory();
  if (!windowsDir) {
    out = fail(windowsDir.error());
    return true;
  }
  const auto type = platform::session::driveType(letter);
  // The Windows drive and types outside the four listed get direct access without a probe.
  // Unknown, NoRootDir, Removable and Fixed drives must first show a readable root; that test
  // stands last because it touches the drive.
  if (equalFold(windowsDir->substr(0, 2), driveRoot.substr(0, 2)) ||
      (type != platform::session::DriveType::Unknown && type != platform::session::DriveType::NoRootDir &&
       type != platform::session::DriveType::Removable && type != platform::session::DriveType::Fixed) ||
      readableDriveRoot(driveRoot)) {
    out = AccessPtr(std::make_unique<DirectAccess>());
    return true;
  }
  return false;
}

// Asks for the drives and the type again under the user's identity, since that user may see other
// drives than the service. Here only Removable and Fixed are accepted.
Status probeUserDrive(UserAccess& access, char letter, const std::string& driveRoot) {
  return access.run([&]() -> Status {
    auto drives = platform::session::logicalDrives();
    if (!drives) return fail(drives.error());
    if (!(*drives & (1u << (letter - 'A')))) return fail(FailureKind::NotFound);
    const auto type = platform::session::driveType(letter);
    if (type != platform::session::DriveType::Removable && type != platform::session::DriveType::Fixed)
      return fail(FailureKind::Permission);
    return readableDriveRoot(driveRoot);
  });
}

}  // namespace

// Any failed lookup gives null, the same answer as a path outside a cloud folder. The path is made
// only after the process is known to be SYSTEM and the console user's profile has been found.
AccessPtr profileCloudAccess(const std::function<std::string()>& makePath) {
  if (!processIsLocalSystem()) return nullptr;
  auto token = consoleUserToken();
  if (!token) return nullptr;
  auto profile = platform::session::sessions().userProfileDirectory(*token);
  if (!profile) return nullptr;
  const std::string path = makePath();
  if (!isDrivePath(path) || !profileCloudPath(path, *profile, cloudMarkedPath)) return nullptr;
  return std::make_unique<UserAccess>(*token);
}

AccessPtr profileCloudAccess(std::string_view path) {
  if (!isDrivePath(path)) return nullptr;
  return profileCloudAccess([path] { return std::string(path); });
}

Result<AccessPtr> forPath(std::string_view path, bool* byDrive) {
  if (byDrive) *byDrive = false;
  if (auto cloud = profileCloudAccess(path)) return cloud;
  // From here on the drive decides, so the flag stays true even when a later step fails.
  if (byDrive) *byDrive = true;
  if (!isDrivePath(path)) return AccessPtr(std::make_unique<DirectAccess>());
  char letter = path.front();
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return AccessPtr(std::make_unique<DirectAccess>());
  const std::string driveRoot = std::string(1, letter) + ":\\";
  Result<AccessPtr> decided = AccessPtr(nullptr);
  if (serviceReachable(letter, driveRoot, decided)) return decided;
  auto user = platform::session::sessions().processUser();
  if (!user) return fail(user.error());
  // Only SYSTEM goes on to borrow the console user's identity; another account works as itself.
  if (!user->isLocalSystem()) return AccessPtr(std::make_unique<DirectAccess>());
  auto token = consoleUserToken();
  if (!token) return fail(token.error());
  auto access = std::make_unique<UserAccess>(*token);
  // The strategy is handed out only after the user has proved able to read the drive root.
  if (auto st = probeUserDrive(*access, letter, driveRoot); !st) return fail(st.error());
  return AccessPtr(std::move(access));
}

}  // namespace tarnwick::sessionfs
