/*
 * Translates access rules between Windows descriptors and the owner, group, mode bits and ACLs of
 * files. On the way in, parseSddl builds a SecurityDescriptor from text, toPosix reduces it to an
 * owner, group and mode, and createDirectoryWithPosix or replaceAccessList applies the result. On
 * the way out, an OpenedPath holds one object and its descriptor() builds a SecurityDescriptor
 * from mode and ACL. Both ways use administratorsGid, which reads the environment at each call, so
 * that setting has to stay the same between them.
 */
#include "platform/security/security_descriptor.h"

#include "platform/fs/file_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/files/unique_fd.h"

namespace tarnwick::platform::security {
namespace {

SystemError sysError(int code, std::string_view what) {
  return SystemError{code, std::string(what) + ": " + std::strerror(code)};
}

// Accepts five two-letter aliases or a SID written out, which is passed on without checking what
// follows "S-1-". An empty result means unknown, and callers turn it into an error.
std::string aliasToSid(std::string_view alias) {
  if (alias == "SY") return std::string(kSidLocalSystem);
  if (alias == "BA") return std::string(kSidAdministrators);
  if (alias == "IU") return std::string(kSidInteractive);
  if (alias == "WD") return std::string(kSidEveryone);
  if (alias == "AU") return std::string(kSidAuthenticatedUsers);
  if (alias.starts_with("S-1-")) return std::string(alias);
  return {};
}

// Reads the rights two letters at a time and joins them, so "GRGX" gives read and execute. An
// empty text is a mask of 0, not an error; an odd letter left over or an unknown pair fails the
// whole text.
std::optional<std::uint32_t> rightsToMask(std::string_view rights) {
  std::uint32_t mask = 0;
  while (!rights.empty()) {
    if (rights.size() < 2) return std::nullopt;
    auto r = rights.substr(0, 2);
    if (r == "GA" || r == "FA") {
      mask |= kAccessFull;
    } else if (r == "GR" || r == "FR") {
      mask |= kAccessRead;
    } else if (r == "GW" || r == "FW") {
      mask |= kAccessWrite;
    } else if (r == "GX" || r == "FX") {
      mask |= kAccessExecute;
    } else {
      return std::nullopt;
    }
    rights.remove_prefix(2);
  }
  return mask;
}

// Works like rightsToMask: "OICI" sets both inheritance flags, no text sets none, and any other
// pair is refused.
std::optional<std::uint8_t> aceFlags(std::string_view flags) {
  std::uint8_t out = 0;
  while (!flags.empty()) {
    if (flags.size() < 2) return std::nullopt;
    auto f = flags.substr(0, 2);
    if (f == "OI") {
      out |= kObjectInheritAce;
    } else if (f == "CI") {
      out |= kContainerInheritAce;
    } else {
      return std::nullopt;
    }
    flags.remove_prefix(2);
  }
  return out;
}

// Splits an entry such as "A;OICI;FA;;;BA" at its five semicolons into six fields: type, flags,
// rights, two that must be empty, and trustee. Deny entries are accepted here, though toPosix
// refuses them later.
std::expected<AccessEntry, SystemError> parseAce(std::string_view ace) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= ace.size(); ++i) {
    // The end of the text closes the last field as a semicolon would, which is why the loop runs
    // to size() inclusive.
    if (i == ace.size() || ace[i] == ';') {
      fields.push_back(ace.substr(start, i - start));
      start = i + 1;
    }
  }
  SystemError bad{EINVAL, "invalid access entry"};
  if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return std::unexpected(bad);
  AccessEntry entry;
  if (fields[0] == "A") {
    entry.type = kAccessAllowedAceType;
  } else if (fields[0] == "D") {
    entry.type = kAccessDeniedAceType;
  } else {
    return std::unexpected(bad);
  }
  auto flags = aceFlags(fields[1]);
  auto mask = rightsToMask(fields[2]);
  entry.trustee = aliasToSid(fields[5]);
  if (!flags || !mask || entry.trustee.empty()) return std::unexpected(bad);
  entry.flags = *flags;
  entry.mask = *mask;
  return entry;
}

// Reads flags up to the first parenthesis, then entries with nothing between them. In
// "P(A;;FA;;;SY)" the P sets the protected bit, and the text between positions 1 and 12 goes to
// parseAce. An empty body is a valid list without entries, which is not the same as having no
// list.
std::expected<std::vector<AccessEntry>, SystemError> parseDacl(std::string_view body, std::uint16_t& control) {
  std::vector<AccessEntry> entries;
  std::size_t i = 0;
  while (i < body.size() && body[i] != '(') {
    if (body[i] != 'P') return std::unexpected(SystemError{EINVAL, "unsupported access-list flag"});
    control |= kDaclProtected;
    ++i;
  }
  while (i < body.size()) {
    if (body[i] != '(') return std::unexpected(SystemError{EINVAL, "invalid access list"});
    auto close = body.find(')', i);
    if (close == std::string_view::npos) return std::unexpected(SystemError{EINVAL, "invalid access list"});
    auto entry = parseAce(body.substr(i + 1, close - i - 1));
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(*entry);
    i = close + 1;
  }
  return entries;
}

// Converts `path`'s POSIX access ACL (if any) into named-user and named-group entries.
void appendAclEntries(int fd, std::vector<AccessEntry>& out) {
  char buf[4096];
  // The attribute is read through /proc because the descriptor may have been opened with O_PATH,
  // and fgetxattr refuses such descriptors.
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::getxattr(procPath.c_str(), "system.posix_acl_access", buf, sizeof(buf));
  // This also covers -1, the result for a file without an ACL.
  if (n < 4) return;
  // Layout: a 4-byte version, then entries of tag (2), perm (2) and id (4) bytes.
  constexpr std::uint16_t kUser = 0x02, kGroup = 0x08;
  // With 44 bytes the offsets are 4, 12, 20, 28 and 36, so five entries are read; a partial one at
  // the end is not.
  for (ssize_t off = 4; off + 8 <= n; off += 8) {
    std::uint16_t tag = 0, perm = 0;
    std::uint32_t id = 0;
    std::memcpy(&tag, buf + off, 2);
    std::memcpy(&perm, buf + off + 2, 2);
    std::memcpy(&id, buf + off + 4, 4);
    // Owner, owning group, mask and others have tags of their own and are skipped; descriptor()
    // takes its basic entries from the mode bits.
    if ((tag != kUser && tag != kGroup) || perm == 0) continue;
    out.push_back(AccessEntry{kAccessAllowedAceType, kObjectInheritAce | kContainerInheritAce, perm,
                              tag == kUser ? sidForUser(id) : sidForGroup(id)});
  }
}

}  // namespace

// Unset, empty or not wholly numeric settings, such as "100x", give group 0.
gid_t administratorsGid() {
  const char* v = std::getenv("TARNWICK_ADMINISTRATORS_GID");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  unsigned long gid = std::strtoul(v, &end, 10);
  return (end != nullptr && *end == '\0') ? static_cast<gid_t>(gid) : 0;
}

uid_t processUid() { return ::geteuid(); }
gid_t processGid() { return ::getegid(); }
bool runningAsLocalSystem() { return processUid() == 0; }

// User 0 maps to the system account and others get their number appended: 1000 becomes
// "S-1-22-1-1000".
std::string sidForUser(uid_t uid) {
  if (uid == 0) return std::string(kSidLocalSystem);
  return "S-1-22-1-" + std::to_string(uid);
}

// The administrators' group is tested first, so it never appears under its numeric form.
std::string sidForGroup(gid_t gid) {
  if (gid == administratorsGid()) return std::string(kSidAdministrators);
  return "S-1-22-2-" + std::to_string(gid);
}

// Walks through parts of the form "X:body". For "O:SYD:P(A;;FA;;;BA)" the first part ends at
// position 4, where "D:" begins, so the owner's body is "SY" and the rest is the access list.
// Parts may come in any order, and those left out keep the descriptor's defaults.
std::expected<SecurityDescriptor, SystemError> parseSddl(std::string_view sddl) {
  SecurityDescriptor out;
  std::string seen;
  std::size_t i = 0;
  while (i < sddl.size()) {
    if (i + 2 > sddl.size() || sddl[i + 1] != ':') return std::unexpected(SystemError{EINVAL, "invalid security descriptor"});
    char part = sddl[i];
    // A part runs to the next "X:" that does not sit inside parentheses.
    std::size_t end = i + 2;
    int depth = 0;
    for (; end < sddl.size(); ++end) {
      if (sddl[end] == '(') ++depth;
      if (sddl[end] == ')') --depth;
      if (depth == 0 && end + 1 < sddl.size() && sddl[end + 1] == ':' && (sddl[end] == 'O' || sddl[end] == 'G' || sddl[end] == 'D' || sddl[end] == 'S')) break;
    }
    auto body = sddl.substr(i + 2, end - i - 2);
    // Each part once: a second access list after "D:NO_ACCESS_CONTROL" would hand entries to
    // a descriptor already taken as having no list.
    if (seen.find(part) != std::string::npos) return std::unexpected(SystemError{EINVAL, "invalid security descriptor"});
    seen += part;
    if (part == 'O') {
      out.owner = aliasToSid(body);
      if (out.owner.empty()) return std::unexpected(SystemError{EINVAL, "invalid owner"});
    } else if (part == 'G') {
      // The group of a descriptor has no Windows meaning for this system.
    } else if (part == 'D') {
      if (body == "NO_ACCESS_CONTROL") {
        // nullDacl tells this case from an empty list; toPosix refuses it but accepts a list
        // without entries.
        out.nullDacl = true;
        out.dacl = std::vector<AccessEntry>{};
      } else {
        auto entries = parseDacl(body, out.control);
        if (!entries) return std::unexpected(entries.error());
        out.dacl = std::move(*entries);
      }
    } else {
      return std::unexpected(SystemError{EINVAL, "unsupported security descriptor part"});
    }
    i = end;
  }
  return out;
}

// Reduces a descriptor to what mode bits can express and fails on anything else instead of
// dropping it. The owner is always user 0, whether the descriptor names the system, the
// administrators or nobody. Inheritance flags are not looked at.
std::expected<PosixSecurity, SystemError> toPosix(const SecurityDescriptor& descriptor) {
  PosixSecurity out;
  out.owner = 0;
  out.group = administratorsGid();
  if (!descriptor.owner.empty() && descriptor.owner != kSidLocalSystem && descriptor.owner != kSidAdministrators) {
    return std::unexpected(SystemError{EINVAL, "unsupported owner " + descriptor.owner});
  }
  if (!descriptor.dacl || descriptor.nullDacl) return std::unexpected(SystemError{EINVAL, "an access list is required"});
  for (const auto& e : *descriptor.dacl) {
    if (e.type != kAccessAllowedAceType) return std::unexpected(SystemError{EINVAL, "deny entries are not supported"});
    // Entries for the same class add up. Bits of 5 for the administrators become 5 << 3, which is
    // 050 in the mode.
    mode_t bits = static_cast<mode_t>(e.mask & kAccessFull);
    if (e.trustee == kSidLocalSystem) {
      out.mode |= bits << 6;
    } else if (e.trustee == kSidAdministrators) {
      // Everyone, interactive and authenticated users share the "other" class, so a right given to
      // one of them is given to all.
      out.mode |= bits << 3;
    } else if (e.trustee == kSidEveryone || e.trustee == kSidInteractive || e.trustee == kSidAuthenticatedUsers) {
      out.mode |= bits;
    } else {
      return std::unexpected(SystemError{EINVAL, "unsupported trustee " + e.trustee});
    }
  }
  return out;
}

// The descriptor is converted before anything is created, so an unsupported one leaves no
// directory behind.
std::expected<void, SystemError> createDirectoryWithDescriptor(const std::filesystem::path& path, const SecurityDescriptor& descriptor) {
  auto posix = toPosix(descriptor);
  if (!posix) return std::unexpected(posix.error());
  return createDirectoryWithPosix(path, *posix);
}

// Creates the directory closed to all but its creator, then sets ownership and only then the final
// mode. With the mode set first, the group the directory was created with would briefly get the
// rights meant for posix.group. An existing path is an error from mkdir and is left untouched.
std::expected<void, SystemError> createDirectoryWithPosix(const std::filesystem::path& path, const PosixSecurity& posix) {
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(sysError(errno, "create directory " + path.string()));
  // Owner and mode are changed through this descriptor, so both changes reach the same directory
  // even if the name is moved meanwhile.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int rc = fd.valid() ? 0 : -1;
  struct stat st{};
  if (rc == 0) rc = ::fstat(fd.get(), &st);
  // Skipped when both already match, so a process without the right to change owners can still
  // succeed.
  if (rc == 0 && (st.st_uid != posix.owner || st.st_gid != posix.group)) rc = ::fchown(fd.get(), posix.owner, posix.group);
  // Unlike the mode given to mkdir, this one is not reduced by the umask.
  if (rc == 0) rc = ::fchmod(fd.get(), posix.mode);
  if (rc != 0) {
    // Saved before rmdir, which may overwrite errno.
    int err = errno;
    ::rmdir(path.c_str());
    return std::unexpected(sysError(err, "secure directory " + path.string()));
  }
  return {};
}

// Fails when the last component is a symbolic link; links earlier in the path are followed.
std::expected<base::UniqueFd, SystemError> openDirectoryNoFollow(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(sysError(errno, "open " + path.string()));
  return fd;
}

// Makes the mode bits the whole access rule of an open file or directory: group first, then mode,
// then removal of both ACLs. The path serves only for error messages. A failure part way leaves
// the earlier steps in place.
std::expected<void, SystemError> replaceAccessList(int fd, const std::filesystem::path& path, const PosixSecurity& posix) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(sysError(errno, "query " + path.string()));
  // A user id of -1 tells fchown to leave the owner as it is.
  if (st.st_gid != posix.group && ::fchown(fd, static_cast<uid_t>(-1), posix.group) != 0) return std::unexpected(sysError(errno, "secure " + path.string()));
  if (::fchmod(fd, posix.mode) != 0) return std::unexpected(sysError(errno, "secure " + path.string()));
  for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
    // ENODATA and ENOTSUP mean that there is no such ACL to remove, which is the wanted state.
    if (::fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != ENOTSUP) return std::unexpected(sysError(errno, "secure " + path.string()));
  }
  return {};
}

// O_PATH needs no read permission on the object itself, and together with O_NOFOLLOW it opens a
// symbolic link rather than its target.
std::expected<OpenedPath, SystemError> OpenedPath::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError(errno, "open " + path.string()));
  return OpenedPath(fd);
}

// Works on a duplicate, so the caller keeps its own descriptor and may close it at any time.
std::expected<OpenedPath, SystemError> OpenedPath::ofDescriptor(int fd) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(sysError(errno, "query security"));
  return OpenedPath(own);
}

bool OpenedPath::isDirectory() const {
  struct stat st{};
  return ::fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also false when the information cannot be obtained.
bool OpenedPath::isReparsePoint() const {
  auto info = fs::infoOfDescriptor(fd_.get(), "");
  return info && (info->attributes & fs::kAttrReparsePoint) != 0;
}

// Lists the owner, group and everyone entries from the mode, then the named ACL entries. Mode 0750
// gives 7 to the owner and 5 to the group, and no entry for everyone because its bits are 0. Only
// allow entries are produced, and the list is always marked as protected.
std::expected<SecurityDescriptor, SystemError> OpenedPath::descriptor() const {
  struct stat st{};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(sysError(errno, "query security"));
  SecurityDescriptor out;
  out.owner = sidForUser(st.st_uid);
  out.control = kDaclProtected;
  std::vector<AccessEntry> entries;
  constexpr std::uint8_t inherit = kObjectInheritAce | kContainerInheritAce;
  auto add = [&](mode_t bits, std::string trustee) {
    if (bits != 0) entries.push_back(AccessEntry{kAccessAllowedAceType, inherit, static_cast<std::uint32_t>(bits), std::move(trustee)});
  };
  add((st.st_mode >> 6) & 7, sidForUser(st.st_uid));
  add((st.st_mode >> 3) & 7, sidForGroup(st.st_gid));
  add(st.st_mode & 7, std::string(kSidEveryone));
  // Symbolic links carry no POSIX ACL on Linux.
  if (!S_ISLNK(st.st_mode)) appendAclEntries(fd_.get(), entries);
  out.dacl = std::move(entries);
  return out;
}

}  // namespace tarnwick::platform::security
