#pragma once
// File and pipe security on Linux, in the terms of Windows security descriptors.
// Owner, group and mode bits become an owner SID and up to three access-allowed entries:
// the owner's bits are the owner's entry, the group's bits an entry for the group, and the
// other bits an entry for Everyone; POSIX access-ACL entries for named users and groups
// add entries of their own. Local System is uid 0 and Builtin Administrators is the group
// TARNWICK_ADMINISTRATORS_GID (default 0). Linux folders inherit nothing from their parent,
// so a folder's list is always protected and its entries apply to objects and containers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/files/unique_fd.h"

namespace tarnwick::platform::security {

inline constexpr std::string_view kSidLocalSystem = "S-1-5-18";
inline constexpr std::string_view kSidAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kSidEveryone = "S-1-1-0";
inline constexpr std::string_view kSidInteractive = "S-1-5-4";
inline constexpr std::string_view kSidAuthenticatedUsers = "S-1-5-11";

inline constexpr std::uint16_t kDaclProtected = 0x1000;
inline constexpr std::uint8_t kAccessAllowedAceType = 0;
inline constexpr std::uint8_t kAccessDeniedAceType = 1;
inline constexpr std::uint8_t kObjectInheritAce = 0x01;
inline constexpr std::uint8_t kContainerInheritAce = 0x02;

// Generic rights as Linux permission bits of one class: 4 read, 2 write, 1 execute.
inline constexpr std::uint32_t kAccessRead = 4;
inline constexpr std::uint32_t kAccessWrite = 2;
inline constexpr std::uint32_t kAccessExecute = 1;
inline constexpr std::uint32_t kAccessFull = 7;

struct SystemError {
  int code = 0;  // errno
  std::string message;
};

struct AccessEntry {
  std::uint8_t type = kAccessAllowedAceType;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  std::string trustee;  // SID string
};

struct SecurityDescriptor {
  std::string owner;  // SID string; empty when absent
  std::uint16_t control = 0;
  // nullopt: no access list at all; a present but null list is `nullDacl`.
  std::optional<std::vector<AccessEntry>> dacl;
  bool nullDacl = false;
};

// The group id that stands for Builtin Administrators.
gid_t administratorsGid();
// The SID of a uid (0 is Local System) and of a gid (the administrators gid is
// Builtin Administrators).
std::string sidForUser(uid_t uid);
std::string sidForGroup(gid_t gid);

// The account this process acts as, and whether it is Local System.
uid_t processUid();
gid_t processGid();
bool runningAsLocalSystem();

// Parses the subset of SDDL this system writes: "O:<sid>", "G:<sid>", "D:" with flag "P"
// and allow/deny entries "(A;OICI;FA;;;SY)". Aliases SY, BA, IU, WD, AU and literal SIDs.
std::expected<SecurityDescriptor, SystemError> parseSddl(std::string_view sddl);

// Creates one directory whose owner, group and mode carry `descriptor`: entries for Local
// System or the owner become owner bits, Administrators the group bits, Everyone,
// Interactive and Authenticated Users the other bits. Fails with EEXIST when the path
// exists (whatever it is) and changes nothing then. A descriptor naming any other trustee
// is refused with EINVAL.
std::expected<void, SystemError> createDirectoryWithDescriptor(const std::filesystem::path& path, const SecurityDescriptor& descriptor);

// Owner, group and mode bits for a socket or file from `descriptor`, as above.
struct PosixSecurity {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};
std::expected<PosixSecurity, SystemError> toPosix(const SecurityDescriptor& descriptor);

// Creates one directory open to this process alone, then gives it `posix` through
// its own handle, so nobody else can slip in between; it is removed again when that
// fails. Fails with EEXIST when the path exists, changing nothing.
std::expected<void, SystemError> createDirectoryWithPosix(const std::filesystem::path& path, const PosixSecurity& posix);

// The directory itself, opened for reading: a link at the path fails with ELOOP and
// anything but a directory with ENOTDIR.
std::expected<base::UniqueFd, SystemError> openDirectoryNoFollow(const std::filesystem::path& path);

// Gives the open object `fd` (known as `path`) the group and mode of `posix` and drops
// every extended and inheritable entry; the owner stays as it is.
std::expected<void, SystemError> replaceAccessList(int fd, const std::filesystem::path& path, const PosixSecurity& posix);

// A path opened as itself: a symbolic link at the path is never followed.
class OpenedPath {
 public:
  static std::expected<OpenedPath, SystemError> open(const std::filesystem::path& path);
  // The object that a descriptor already holds (the descriptor stays the caller's).
  static std::expected<OpenedPath, SystemError> ofDescriptor(int fd);

  bool isDirectory() const;
  // A symbolic link, or a junction, mount point or placeholder that platform/fs marks.
  bool isReparsePoint() const;
  // Owner and access list of the object, as described at the top of this file.
  std::expected<SecurityDescriptor, SystemError> descriptor() const;

 private:
  explicit OpenedPath(int fd) : fd_(fd) {}
  base::UniqueFd fd_;
};

}  // namespace tarnwick::platform::security
