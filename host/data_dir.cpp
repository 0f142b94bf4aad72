/*
 * Works out where the agent keeps its settings and lets state be written only to a folder whose
 * owner and access list pass a strict check. A write goes through protectDirectory, which creates
 * or verifies the folder, then clears leftovers of killed writers, then replaces the file
 * atomically; a folder that fails the check ends the write before anything inside it is touched.
 * Paths stay in Windows form until hostPath maps them, and nothing is cached between calls.
 */
#include "host/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/files/atomic_file.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::host {
namespace {


// Owned by Administrators, with P shutting out entries from the parent folder and OICI passing
// both full-access entries on to files and subfolders. It must satisfy privateDirectory, or a
// folder created with it would be refused at once.
constexpr std::string_view kProtectedDescriptor = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The fallback serves only an unset variable; one that is set but empty is returned empty.
std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string(fallback);
}

Error systemError(const platform::security::SystemError& e) {
  ErrorKind kind = e.code == ENOENT ? ErrorKind::notFound : (e.code == EACCES || e.code == EPERM) ? ErrorKind::permission : ErrorKind::generic;
  return makeError(e.message, kind);
}

bool isPrivateTrustee(const std::string& sid) { return sid == platform::security::kSidLocalSystem || sid == platform::security::kSidAdministrators; }

}  // namespace

std::string dataDir() { return platform::fs::joinWindows(envOr("ProgramData", "C:\\ProgramData"), "Tarnwick"); }

std::string hostExecutable() {
  return platform::fs::joinWindows(platform::fs::joinWindows(envOr("ProgramFiles", "C:\\Program Files"), "TarnwickHost"), "TarnwickHost");
}

std::string dataFile(std::string_view name) { return platform::fs::joinWindows(dataDir(), name); }

Result<std::filesystem::path> hostPath(std::string_view windowsPath) {
  auto p = platform::fs::toHostPath(windowsPath);
  if (!p) return fail(p.error().message());
  return *p;
}

bool privateDirectory(const platform::security::SecurityDescriptor& d) {
  if (!isPrivateTrustee(d.owner)) return false;
  // Without the protected flag, inheritable entries of the parent folder could add further
  // accounts.
  if ((d.control & platform::security::kDaclProtected) == 0) return false;
  // A null DACL grants everyone full access, so it is refused just like a missing one.
  if (!d.dacl || d.nullDacl || d.dacl->size() != 2) return false;
  std::set<std::string> trustees;
  for (const auto& entry : *d.dacl) {
    constexpr std::uint8_t inherit = platform::security::kObjectInheritAce | platform::security::kContainerInheritAce;
    if (entry.type != platform::security::kAccessAllowedAceType || (entry.flags & inherit) != inherit || !isPrivateTrustee(entry.trustee)) return false;
    trustees.insert(entry.trustee);
  }
  // Counting distinct accounts catches duplicates: two entries for SYSTEM pass the loop but leave
  // one trustee, so the folder is refused.
  return trustees.size() == 2;
}

Result<> protectDirectory(std::string_view windowsPath) {
  auto path = hostPath(windowsPath);
  if (!path) return std::unexpected(path.error());
  auto descriptor = platform::security::parseSddl(kProtectedDescriptor);
  if (!descriptor) return std::unexpected(systemError(descriptor.error()));
  // An existing folder is not an error here, because the checks below judge it exactly as they
  // judge a new one.
  if (auto created = platform::security::createDirectoryWithDescriptor(*path, *descriptor); !created && created.error().code != EEXIST) {
    return std::unexpected(systemError(created.error()));
  }
  auto opened = platform::security::OpenedPath::open(*path);
  if (!opened) return std::unexpected(wrap("could not secure Host settings directory: %w", systemError(opened.error())));
  // A reparse point could lead the settings to some other folder, so it is refused even when its
  // target is private.
  if (opened->isReparsePoint() || !opened->isDirectory()) return fail("Host settings must be stored in a normal private directory");
  auto actual = opened->descriptor();
  if (!actual) return std::unexpected(systemError(actual.error()));
  if (!privateDirectory(*actual)) return std::unexpected(errInsecureHostDirectory());
  return {};
}

Result<> replaceFile(std::string_view source, std::string_view destination) {
  auto from = hostPath(source);
  if (!from) return std::unexpected(from.error());
  auto to = hostPath(destination);
  if (!to) return std::unexpected(to.error());
  // Write-through: the folder entry reaches the disk before we report success.
  if (auto replaced = platform::fs::replacePath(from->string(), to->string()); !replaced) {
    ErrorKind kind = replaced.error().hasKind(platform::fs::FailureKind::NotFound) ? ErrorKind::notFound : ErrorKind::generic;
    return fail(std::string("replace ") + std::string(destination) + ": " + replaced.error().message(), kind);
  }
  return {};
}

void removeStaleStateTemporaries(const std::filesystem::path& folder) {
  // A file such as the recovery record may never be written again, so its leftovers go
  // with the next write of any of them.
  for (const char* name : {"host.json", "access.json", "enrollment-recovery.json"}) base::removeStaleTemporaries(folder / name);
}

Result<> writeStateFile(std::string_view folder, std::string_view name, std::string_view content) {
  if (auto p = protectDirectory(folder); !p) return p;
  auto path = hostPath(platform::fs::joinWindows(folder, name));
  if (!path) return std::unexpected(path.error());
  // Runs only after the folder has been verified, so nothing is deleted from a folder that failed
  // the check.
  removeStaleStateTemporaries(path->parent_path());
  if (auto w = base::writeFileAtomic(*path, content, 0600); !w) return fail(w.error().message);
  return {};
}

}  // namespace tarnwick::host
