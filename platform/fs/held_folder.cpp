/*
 * Opens folders and then works inside them through a held descriptor instead of a path.
 * openTrusted walks down from the root, judging each folder through its own descriptor before
 * using it to open the next, and can create missing ones through secureNew. The members of
 * HeldFolder take single plain names and resolve them against fd_, so a later rename or link swap
 * higher up does not redirect them. path_ supplies the text for messages and child folders.
 * removeTree empties a folder through removeBelow, within limits on depth and entries.
 */
#include "platform/fs/held_folder.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::fs {
namespace {

// Folders below a held release folder are few and flat; deeper trees are not ours.
constexpr int kMaxTreeDepth = 16;
// removeTree spends this over the whole tree, while entryNames applies it to one folder.
constexpr std::size_t kMaxTreeEntries = 100000;

FolderError systemError(int code, const std::string& what) { return FolderError{FolderRefusal::None, code, what + ": " + std::strerror(code), {}}; }

FolderError refusal(FolderRefusal kind, const std::filesystem::path& at) {
  // Indexed by the value of FolderRefusal, so the order must follow that enum.
  static constexpr const char* texts[] = {"", "is a link or junction", "is not a folder", "has an untrusted owner", "may be changed by other users"};
  return FolderError{kind, 0, at.string() + " " + texts[static_cast<int>(kind)], at};
}

bool trustedOwner(uid_t uid, const FolderTrust& trust) {
  for (uid_t owner : trust.owners)
    if (owner == uid) return true;
  return false;
}

// The checks every folder on the way passes: a real folder without a junction marker,
// a trusted owner, and no write access for anyone else.
std::optional<FolderError> judge(int fd, const std::filesystem::path& at, const FolderTrust& trust) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return systemError(errno, "query " + at.string());
  // Reached because openTrusted opens with O_PATH and O_NOFOLLOW, which yields the link itself
  // instead of an error.
  if (S_ISLNK(st.st_mode)) return refusal(FolderRefusal::Link, at);
  if (!S_ISDIR(st.st_mode)) return refusal(FolderRefusal::NotAFolder, at);
  auto info = infoOfDescriptor(fd, at.filename().string());
  // A Failure does not keep the errno value, so EIO is reported as the code.
  if (!info) return systemError(EIO, "query " + at.string());
  if (info->reparseTag != 0) return refusal(FolderRefusal::Link, at);
  if (!trustedOwner(st.st_uid, trust)) return refusal(FolderRefusal::UntrustedOwner, at);
  // Mode 0775 passes only when the folder's group is trust.writerGroup.
  bool groupWrites = (st.st_mode & S_IWGRP) != 0 && st.st_gid != trust.writerGroup;
  // World write is accepted with the sticky bit, which keeps users from renaming or deleting each
  // other's entries. Mode 1777 passes this test but must still pass the group test above.
  bool othersWrite = (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0;
  if (groupWrites || othersWrite) return refusal(FolderRefusal::OthersMayWrite, at);
  return std::nullopt;
}

// A readable descriptor of the same folder, for the calls that an O_PATH one cannot make.
int readable(int fd) { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::expected<base::UniqueFd, FolderError> secureNew(int parent, const std::string& name, const std::filesystem::path& at, const FolderCreation& create) {
  // Created as 0700 so that no other ordinary user can enter before owner and mode are settled.
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return std::unexpected(systemError(errno, "create directory " + at.string()));
  base::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int rc = fd.valid() ? 0 : -1;
  struct stat st{};
  if (rc == 0) rc = ::fstat(fd.get(), &st);
  // Ownership changes while the mode is still 0700, so the group bits of create.mode never apply
  // to a group other than create.group. The fchmod that follows is not cut down by the umask, as a
  // mode given to mkdirat would be.
  if (rc == 0 && (st.st_uid != create.owner || st.st_gid != create.group)) rc = ::fchown(fd.get(), create.owner, create.group);
  if (rc == 0) rc = ::fchmod(fd.get(), create.mode);
  if (rc != 0) {
    // Saved first, because the cleanup call may overwrite errno.
    int err = errno;
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    return std::unexpected(systemError(err, "secure directory " + at.string()));
  }
  return fd;
}

// Allows one path component only, so a name given to an *at call cannot lead out of the held
// folder.
bool plainName(const std::string& name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos; }

// The names in a folder, at most `limit` of them; more is a failure.
Result<std::vector<std::string>> listNames(int dirFd, std::size_t limit) {
  int listFd = readable(dirFd);
  if (listFd < 0) return std::unexpected(Failure::fromErrno(errno));
  // On success the stream owns listFd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return std::unexpected(Failure::fromErrno(errno));
  }
  std::vector<std::string> names;
  bool tooMany = false;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // Tested before adding, so exactly `limit` names pass and one more fails; with limit 0 an
    // empty folder still succeeds.
    if (names.size() == limit) {
      tooMany = true;
      break;
    }
    names.push_back(std::move(n));
  }
  ::closedir(dir);
  if (tooMany) return std::unexpected(Failure("folder holds too many entries", FailureKind::Invalid));
  return names;
}

// Deletes what is in dirFd, not the folder itself, and gives the summed sizes of the regular files
// removed. An error stops it midway: entries already deleted stay deleted and the sum is lost.
Result<std::int64_t> removeBelow(int dirFd, int depth, std::size_t& budget) {
  // The folder given to removeTree has depth 0, so folders may nest 16 levels below it.
  if (depth > kMaxTreeDepth) return std::unexpected(Failure("folder tree too deep to remove", FailureKind::Invalid));
  auto names = listNames(dirFd, budget);
  if (!names) return std::unexpected(names.error());
  // Cannot wrap, since listNames fails above the budget. The budget is shared by reference: from
  // 10, a folder with 4 entries leaves 6 for everything not yet listed.
  budget -= names->size();
  std::int64_t bytes = 0;
  for (const auto& n : *names) {
    struct stat st{};
    // Not following links means that a link is unlinked itself and its target stays untouched.
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(Failure::fromErrno(errno));
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the entry was swapped for a link after the status call.
      base::UniqueFd child(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return std::unexpected(Failure::fromErrno(errno));
      auto below = removeBelow(child.get(), depth + 1, budget);
      if (!below) return below;
      bytes += *below;
      // Must follow the recursion, as only an empty folder can be removed.
      if (::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(Failure::fromErrno(errno));
    } else {
      if (S_ISREG(st.st_mode)) bytes += st.st_size;
      if (::unlinkat(dirFd, n.c_str(), 0) != 0) return std::unexpected(Failure::fromErrno(errno));
    }
  }
  return bytes;
}

}  // namespace

std::expected<HeldFolder, FolderError> HeldFolder::openTrusted(const std::filesystem::path& path, const FolderTrust& trust, const FolderCreation* create) {
  if (!path.is_absolute()) return std::unexpected(systemError(EINVAL, "open " + path.string()));
  base::UniqueFd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return std::unexpected(systemError(errno, "open /"));
  std::filesystem::path at = "/";
  if (auto bad = judge(cur.get(), at, trust)) return std::unexpected(*bad);
  // Normalizing is textual, so "/a/../b" walks only "b". A trailing slash leaves an empty last
  // part, skipped below.
  for (const auto& part : path.lexically_normal().relative_path()) {
    std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(systemError(EINVAL, "open " + path.string()));
    at /= name;
    base::UniqueFd next(::openat(cur.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() && errno == ENOENT && create != nullptr) {
      auto made = secureNew(cur.get(), name, at, *create);
      // EEXIST means that someone else made the folder in the meantime. It is then opened and
      // judged like one found at the start, and so is a folder made here: its owner and mode must
      // satisfy trust too.
      if (!made && made.error().code != EEXIST) return std::unexpected(made.error());
      next.reset(::openat(cur.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.valid()) return std::unexpected(systemError(errno, "open " + at.string()));
    if (auto bad = judge(next.get(), at, trust)) return std::unexpected(*bad);
    // Moves down only after the folder has passed judge, so each lookup starts from a judged
    // parent.
    cur = std::move(next);
  }
  // The walk used O_PATH descriptors, which cannot list or lock; the held one must be readable.
  base::UniqueFd held(readable(cur.get()));
  if (!held.valid()) return std::unexpected(systemError(errno, "open " + at.string()));
  return HeldFolder(std::move(held), path.lexically_normal());
}

std::expected<HeldFolder, FolderError> HeldFolder::openFolder(const std::string& name) const {
  auto at = path_ / name;
  if (!plainName(name)) return std::unexpected(systemError(EINVAL, "open " + at.string()));
  base::UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return std::unexpected(refusal(FolderRefusal::Link, at));
    if (errno == ENOTDIR) return std::unexpected(refusal(FolderRefusal::NotAFolder, at));
    return std::unexpected(systemError(errno, "open " + at.string()));
  }
  // The junction marker is an attribute on an ordinary folder, so the open succeeds and the marker
  // has to be checked afterwards.
  auto info = infoOfDescriptor(fd.get(), name);
  if (!info) return std::unexpected(systemError(EIO, "query " + at.string()));
  if (info->reparseTag != 0) return std::unexpected(refusal(FolderRefusal::Link, at));
  return HeldFolder(std::move(fd), at);
}

std::expected<HeldFolder, FolderError> HeldFolder::makeFolder(const std::string& name, const FolderCreation& create) const {
  auto at = path_ / name;
  if (!plainName(name)) return std::unexpected(systemError(EINVAL, "create directory " + at.string()));
  // An existing folder is an error here (EEXIST), unlike in openTrusted.
  auto fd = secureNew(fd_.get(), name, at, create);
  if (!fd) return std::unexpected(fd.error());
  return HeldFolder(std::move(*fd), at);
}

Result<OpenFile> HeldFolder::openFile(const std::string& name, int flags, mode_t mode) const {
  if (!plainName(name)) return std::unexpected(Failure::ofKind(FailureKind::Invalid));
  // Links are refused whatever flags the caller passes; mode matters only when the flags create a
  // file.
  int fd = ::openat(fd_.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(Failure::path("open", (path_ / name).string(), Failure::fromErrno(errno)));
  return OpenFile(fd, name);
}

Result<FileInfo> HeldFolder::info(const std::string& name) const {
  if (!plainName(name)) return std::unexpected(Failure::ofKind(FailureKind::Invalid));
  // O_PATH needs no read permission on the file, does not block on a pipe, and describes a link
  // rather than its target.
  base::UniqueFd fd(::openat(fd_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(Failure::path("query", (path_ / name).string(), Failure::fromErrno(errno)));
  return infoOfDescriptor(fd.get(), name);
}

Status HeldFolder::rename(const std::string& from, const std::string& to) const {
  if (!plainName(from) || !plainName(to)) return std::unexpected(Failure::ofKind(FailureKind::Invalid));
  // Both names resolve in the same folder, and an existing file called `to` is replaced in one
  // atomic step.
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
    return std::unexpected(Failure::path("rename", (path_ / from).string(), Failure::fromErrno(errno)));
  return {};
}

Status HeldFolder::removeFile(const std::string& name) const {
  if (!plainName(name)) return std::unexpected(Failure::ofKind(FailureKind::Invalid));
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return std::unexpected(Failure::path("remove", (path_ / name).string(), Failure::fromErrno(errno)));
  return {};
}

Result<std::int64_t> HeldFolder::removeTree(const std::string& name) const {
  auto folder = openFolder(name);
  // Only the message is carried over, so this failure has kind Other and no Windows code.
  if (!folder) return std::unexpected(Failure(folder.error().message));
  std::size_t budget = kMaxTreeEntries;
  auto bytes = removeBelow(folder->fd(), 0, budget);
  if (!bytes) return bytes;
  if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0)
    return std::unexpected(Failure::path("remove", (path_ / name).string(), Failure::fromErrno(errno)));
  return bytes;
}

Result<std::vector<std::string>> HeldFolder::entryNames() const { return listNames(fd_.get(), kMaxTreeEntries); }

Status HeldFolder::lockInUse() const {
  // Does not wait: a lock held elsewhere fails at once. The lock belongs to this open descriptor,
  // so a second HeldFolder opened on the same folder conflicts even within one process.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(Failure::fromErrno(errno));
  return {};
}

// The name resolves only within this process and while fd stays open.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace tarnwick::platform::fs
