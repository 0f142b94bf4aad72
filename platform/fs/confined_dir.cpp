/*
 * Carries out file operations on Windows-style relative names beneath a directory held open by
 * descriptor. A name is first cleaned as text, then its parent is resolved to a descriptor without
 * following links, and the final system call acts on that descriptor plus the last name, so a
 * folder renamed meanwhile does not redirect it. Two process-wide flags remember whether the
 * kernel has the newer calls. Listing comes in two forms: DirectoryReader opens its own
 * descriptor, while EntryKindReader borrows the ConfinedDir's and shares its read position.
 */
#include "platform/fs/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <optional>

namespace tarnwick::platform::fs {

namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and a trailing separator gives a final "".
// cleanRelative drops them.
std::vector<std::string> splitPath(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; bytes of other letters must match exactly.
    auto lo = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lo(static_cast<unsigned char>(a[i])) != lo(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The on-disk name in dirFd that equals name ignoring case (the first in byte order).
std::optional<std::string> findCaseless(int dirFd, const std::string& name) {
  // Opening "." anew is needed because dirFd may be an O_PATH descriptor, which cannot be listed,
  // and it leaves the read position of the caller's descriptor alone.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Taking the smallest name makes the choice independent of directory order: with "Readme" and
    // "README" on disk, "readme" finds "README".
    if (sameIgnoringCase(n, name) && (!best || n < *best)) best = std::string(n);
  }
  // fdopendir took over fd, so this closes it too.
  closedir(d);
  return best;
}

// A directory descriptor: the caller's own (borrowed, never closed here) or one opened
// on the way (owned).
class Fd {
 public:
  // For a borrowed descriptor owned_ holds -1, so destruction leaves the caller's descriptor open.
  explicit Fd(int fd = -1, bool owned = true) : owned_(owned ? fd : -1), fd_(fd) {}
  int get() const { return fd_; }
  // Hands over an owned descriptor; a borrowed one yields -1, as it is not ours to give away.
  int release() {
    fd_ = -1;
    return owned_.release();
  }

 private:
  base::UniqueFd owned_;
  int fd_;
};

// One component in dirFd, never following a link; falls back to a caseless match.
int openComponent(int dirFd, std::string& name, int flags) {
  int fd = openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (auto actual = findCaseless(dirFd, name)) {
      // The caller's string takes the on-disk spelling.
      name = *actual;
      fd = openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    } else {
      // The search may have changed errno, and callers decide by it.
      errno = ENOENT;
    }
  }
  return fd;
}

// Cleared for the whole process at the first ENOSYS, so later lookups go straight to the walk.
std::atomic<bool> openat2Available{true};

// Resolves the parent of the last component of a cleaned path; gives the parent and
// the last name as found on disk (exact or caseless).
Result<std::pair<Fd, std::string>> resolveParent(int base, const std::string& cleaned, bool matchLast = true) {
  std::vector<std::string> parts;
  std::string last;
  // For "a\b\c.txt" parts becomes a, b and last becomes "c.txt"; the parts are then joined as
  // "a/b" for the kernel.
  if (cleaned.find_first_of("\\/") == std::string::npos) {
    last = cleaned;  // a name directly in base
  } else {
    parts = splitPath(cleaned);
    last = std::move(parts.back());
    parts.pop_back();
  }
  // With no folders in the name the result borrows base, so base must stay open as long as the
  // result is used.
  Fd cur(base, false);
  if (!parts.empty()) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "/") + p;
    if (openat2Available) {
      open_how how{};
      how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      // The kernel itself refuses to leave base or to pass through a link, which lets the whole
      // parent path be opened in one call.
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const long fd = syscall(SYS_openat2, base, joined.c_str(), &how, sizeof how);
      if (fd >= 0) {
        cur = Fd(static_cast<int>(fd));
        // With parts empty the walk below has nothing left to do. ENOSYS and ENOENT leave them in
        // place: the first needs the walk as a substitute, the second may be only a difference in
        // case.
        parts.clear();
      } else if (errno == ENOSYS) {
        openat2Available = false;
      } else if (errno != ENOENT) {
        return fail(Failure::fromErrno(errno));
      }
    }
    // The checked walk: one component at a time, links refused, names matched caselessly.
    for (auto& p : parts) {
      const int fd = openComponent(cur.get(), p, O_PATH | O_DIRECTORY);
      if (fd < 0) return fail(Failure::fromErrno(errno == ELOOP ? ENOTDIR : errno));
      // The assignment closes the previous folder, which is no longer needed once its child is
      // open.
      cur = Fd(fd);
    }
  }
  struct stat st{};
  // An exact match wins over a caseless one. If neither exists the name stays as given, so that
  // creating calls can use it.
  if (matchLast && last != "." && fstatat(cur.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(Failure::fromErrno(errno));
    if (auto actual = findCaseless(cur.get(), last)) last = *actual;
  }
  return std::pair<Fd, std::string>{std::move(cur), last};
}

Result<Fd> openResolved(int base, std::string_view rel, int flags) {
  auto cleaned = cleanRelative(rel);
  if (!cleaned) return fail(cleaned.error());
  if (*cleaned == ".") {
    // Going through "." gives a new open description with its own read position, instead of a
    // duplicate sharing that of base.
    const int fd = openat(base, ".", flags | O_CLOEXEC);
    if (fd < 0) return fail(Failure::fromErrno(errno));
    return Fd(fd);
  }
  // The name as given is tried first; only a name that is not there is looked up caselessly.
  auto parent = resolveParent(base, *cleaned, false);
  if (!parent) return fail(parent.error());
  int fd = openat(parent->first.get(), parent->second.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    auto actual = findCaseless(parent->first.get(), parent->second);
    if (!actual) return fail(Failure::fromErrno(ENOENT));
    fd = openat(parent->first.get(), actual->c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return Fd(fd);
}

}  // namespace

// Passing true only permits the attempt: a kernel without the call clears the flag again at the
// next use.
void setOpenat2ForTesting(bool available) { openat2Available = available; }

Result<std::string> cleanRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '\\' || rel.front() == '/') return fail(FailureKind::Invalid);
  // A colon is refused anywhere in the name, not just after a drive letter.
  if (rel.find(':') != std::string_view::npos) return fail(FailureKind::Invalid);
  // A single name (what a walk opens step by step) is already clean.
  if (rel.find_first_of("\\/") == std::string_view::npos) {
    // A lone "." passes unchanged; callers take it to mean the base itself.
    if (rel == "..") return fail(FailureKind::Invalid);
    return std::string(rel);
  }
  std::vector<std::string> kept;
  for (auto& p : splitPath(rel)) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // Steps are resolved as text, before the disk is consulted: "a\..\b" becomes "b" even if "a"
      // does not exist, while "a\..\..\b" runs out of kept parts and is refused.
      if (kept.empty()) return fail(FailureKind::Invalid);
      kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  // Names such as "a\.." cancel out to the base itself.
  if (kept.empty()) return std::string(".");
  std::string out;
  for (const auto& p : kept) out += (out.empty() ? "" : "\\") + p;
  return out;
}

Result<ConfinedDir> ConfinedDir::openPath(const std::filesystem::path& hostPath, std::string name) {
  // Links in the host path are followed here; confinement begins with the descriptor this yields.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return ConfinedDir(fd, std::move(name));
}

Result<OpenFile> ConfinedDir::open(std::string_view rel, int flags) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto fd = openResolved(fd_.get(), rel, flags);
  if (!fd) return fail(fd.error());
  return OpenFile(fd->release(), std::string(rel));
}

Result<FileInfo> ConfinedDir::lstat(std::string_view rel) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  // O_PATH together with O_NOFOLLOW opens a final link as itself, so the link is described and not
  // its target. It also needs no read permission on the file.
  auto fd = openResolved(fd_.get(), rel, O_PATH);
  if (!fd) return fail(fd.error());
  auto cleaned = cleanRelative(rel);
  // The same name was cleaned successfully inside openResolved, so cleaned holds a value. The
  // reported name is the last part as the caller spelled it, not as found on disk.
  std::string last = *cleaned;
  if (auto at = last.find_last_of('\\'); at != std::string::npos) last = last.substr(at + 1);
  return infoOfDescriptor(fd->get(), last);
}

Result<ConfinedDir> ConfinedDir::openDir(std::string_view rel) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto fd = openResolved(fd_.get(), rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  auto cleaned = cleanRelative(rel);
  // Avoids a doubled separator: "C:\" and "sub" give "C:\sub", "C:\data" and "sub" give
  // "C:\data\sub". For "." the name stays the same.
  std::string childName = *cleaned == "." ? name_ : name_ + (name_.ends_with('\\') ? "" : "\\") + *cleaned;
  return ConfinedDir(fd->release(), childName);
}

namespace {

// The held parent of a name inside base, and the last name as found on disk; "." and
// names that leave base are refused.
Result<std::pair<Fd, std::string>> entryOf(int base, std::string_view rel) {
  auto cleaned = cleanRelative(rel);
  if (!cleaned) return fail(cleaned.error());
  // These callers act on an entry within a parent folder, and the base has no such parent here;
  // "a\.." cleans to "." and is refused as well.
  if (*cleaned == ".") return fail(FailureKind::Invalid);
  return resolveParent(base, *cleaned);
}

Status renameEntry(int base, std::string_view from, std::string_view to, unsigned flags) {
  // Both ends are resolved before anything moves, so a bad destination leaves the source
  // untouched.
  auto a = entryOf(base, from);
  if (!a) return fail(a.error());
  auto b = entryOf(base, to);
  if (!b) return fail(b.error());
  if (renameat2(a->first.get(), a->second.c_str(), b->first.get(), b->second.c_str(), flags) != 0)
    return fail(Failure::fromErrno(errno));
  return {};
}

}  // namespace

Status ConfinedDir::remove(std::string_view rel) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto parent = entryOf(fd_.get(), rel);
  if (!parent) return fail(parent.error());
  struct stat st{};
  if (fstatat(parent->first.get(), parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(Failure::fromErrno(errno));
  // unlinkat needs AT_REMOVEDIR for a folder and rejects it for anything else. A folder must be
  // empty, and a link is removed itself, not its target.
  if (unlinkat(parent->first.get(), parent->second.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return fail(Failure::fromErrno(errno));
  return {};
}

Status ConfinedDir::rename(std::string_view from, std::string_view to) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  return renameEntry(fd_.get(), from, to, 0);
}

Status ConfinedDir::renameNoReplace(std::string_view from, std::string_view to) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  // entryOf has already turned the destination into the spelling on disk, so an existing
  // "report.txt" also blocks a move of another file to "REPORT.TXT".
  return renameEntry(fd_.get(), from, to, RENAME_NOREPLACE);
}

Result<OpenFile> ConfinedDir::create(std::string_view rel, unsigned mode) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto parent = entryOf(fd_.get(), rel);
  if (!parent) return fail(parent.error());
  // O_EXCL makes the existence check and the creation one step. As the name was matched
  // caselessly, an existing "File" also makes the creation of "file" fail.
  const int fd = openat(parent->first.get(), parent->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode & 0777));
  if (fd < 0) return fail(Failure::fromErrno(errno));
  return OpenFile(fd, std::string(rel));
}

Status ConfinedDir::makeDir(std::string_view rel, unsigned mode) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto parent = entryOf(fd_.get(), rel);
  if (!parent) return fail(parent.error());
  if (mkdirat(parent->first.get(), parent->second.c_str(), static_cast<mode_t>(mode & 0777)) != 0)
    return fail(Failure::fromErrno(errno));
  return {};
}

Result<OpenFile> ConfinedDir::openUnshared(std::string_view rel) const {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  auto parent = entryOf(fd_.get(), rel);
  if (!parent) return fail(parent.error());
  // O_NOFOLLOW makes a link at the name an error instead of opening its target.
  const int fd = openat(parent->first.get(), parent->second.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  OpenFile file(fd, std::string(rel));
  // The lock belongs to this open description, so a second openUnshared is refused even within the
  // same process. LOCK_NB reports that at once instead of waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return fail(Failure::fromWin32(kWinSharingViolation));
    return fail(Failure::fromErrno(err));
  }
  return file;
}

Status ConfinedDir::chmod(std::string_view rel, unsigned mode) const {
  // fchmod does not accept an O_PATH descriptor, hence a real open for reading. O_NONBLOCK keeps a
  // FIFO without a writer from blocking the call.
  auto f = open(rel, O_RDONLY | O_NONBLOCK);
  if (!f) return fail(f.error());
  struct stat st{};
  if (fstat(f->fd(), &st) != 0) return fail(Failure::fromErrno(errno));
  // Setting adds write for the owner alone, so 0444 becomes 0644; clearing takes it from everyone,
  // so 0664 becomes 0444. The other permission bits are kept.
  mode_t next = (mode & 0200) ? (st.st_mode | S_IWUSR) : (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  if (fchmod(f->fd(), next & 07777) != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Status ConfinedDir::close() {
  if (!fd_.valid()) return fail(FailureKind::Closed);
  const int rc = fd_.close();
  if (rc != 0) return fail(Failure::fromErrno(errno));
  return {};
}

Result<DirectoryReader> DirectoryReader::open(const ConfinedDir& dir) { return open(dir.fd()); }

Result<DirectoryReader> DirectoryReader::open(int dirFd) {
  // A separate description starts at the beginning and keeps its own position, so several readers
  // of one folder do not disturb each other.
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Failure::fromErrno(errno));
  DIR* d = fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return fail(Failure::fromErrno(err));
  }
  DirectoryReader r;
  r.dir_ = d;
  return r;
}

DirectoryReader::~DirectoryReader() {
  if (dir_) closedir(static_cast<DIR*>(dir_));
}

// The source is left closed, so the stream has one owner and closedir runs once.
DirectoryReader::DirectoryReader(DirectoryReader&& o) noexcept : dir_(o.dir_) { o.dir_ = nullptr; }

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& o) noexcept {
  if (this != &o) {
    if (dir_) closedir(static_cast<DIR*>(dir_));
    dir_ = o.dir_;
    o.dir_ = nullptr;
  }
  return *this;
}

DirectoryReader::Batch DirectoryReader::next(int n) {
  Batch batch;
  if (!dir_) {
    batch.failure = Failure::ofKind(FailureKind::Closed);
    return batch;
  }
  DIR* d = static_cast<DIR*>(dir_);
  const int dfd = dirfd(d);
  for (;;) {
    // Checked before the next read, so a full batch does not consume an entry it cannot return.
    if (n > 0 && static_cast<int>(batch.entries.size()) >= n) return batch;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero beforehand.
    errno = 0;
    dirent* e = readdir(d);
    if (!e) {
      // With five entries and n = 3 the calls give three, then two without a failure, then none
      // with end of data. With n <= 0 end of data accompanies the entries themselves.
      if (errno != 0) batch.failure = Failure::fromErrno(errno);
      else if (batch.entries.empty() || n <= 0) batch.failure = Failure::ofKind(FailureKind::EndOfData);
      return batch;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // O_PATH gives a handle for examining the entry without opening a device or FIFO for use, and
    // a link is described as itself.
    const int fd = openat(dfd, e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      batch.failure = Failure::fromErrno(errno);
      return batch;
    }
    auto info = infoOfDescriptor(fd, std::string(name));
    ::close(fd);
    if (!info) {
      batch.failure = info.error();
      return batch;
    }
    batch.entries.push_back(std::move(*info));
  }
}

Status DirectoryReader::close() {
  if (!dir_) return {};
  closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  return {};
}

namespace {

// Bytes requested from the kernel at a time; a larger listing takes several calls.
constexpr std::size_t kListingBuffer = 32768;

// Must match the records getdents64 writes. They vary in length, so d_reclen, not the size of this
// struct, leads to the next one.
struct linuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// The system call's number where the C library's headers do not know it yet.
#ifdef SYS_listxattrat
constexpr long kListxattratCall = SYS_listxattrat;
#else
constexpr long kListxattratCall = 465;
#endif

// Cleared at the first ENOSYS, after which entries go straight to the /proc route.
std::atomic<bool> listxattratAvailable{true};

// The markers of an entry of dfd, read through the entry's own name (a final link is not
// followed). ENOENT when the entry is gone.
Result<std::pair<std::uint32_t, std::uint32_t>> entryMarkers(int dfd, const char* name) {
  char path[4200];
  bool named = false;
  // The path is built at most once successfully, and only when needed: an entry without markers
  // costs no formatting where the direct call works.
  const auto procName = [&]() -> bool {
    if (!named) {
      const int len = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dfd, name);
      named = len >= 0 && static_cast<std::size_t>(len) < sizeof path;
    }
    return named;
  };
  char names[512];
  ssize_t n = -1;
  // Preset so that the fallback below also runs when the direct call is skipped.
  errno = ENOSYS;
  // One call from the folder's handle where the kernel has it, else through the /proc name.
  if (listxattratAvailable) {
    n = ::syscall(kListxattratCall, dfd, name, AT_SYMLINK_NOFOLLOW, names, sizeof names);
    if (n < 0 && errno == ENOSYS) listxattratAvailable = false;
  }
  if (n < 0 && errno == ENOSYS) {
    if (!procName()) return fail(Failure::fromErrno(ENAMETOOLONG));
    n = ::llistxattr(path, names, sizeof names);
  }
  // ERANGE means the names exceed the buffer, not that the entry is unusable: n stays negative and
  // both markers are then read directly. A file system without extended attributes counts as
  // having no markers.
  if (n < 0 && errno != ERANGE) {
    if (errno == ENOTSUP) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    return fail(Failure::fromErrno(errno));
  }
  const std::string_view listed(names, n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto has = [&](std::string_view wanted) {
    if (n < 0) return true;  // a long list: read the marker itself
    // The list is a run of NUL-terminated names. Whole names are compared, so a longer name with
    // the same beginning does not match.
    for (std::size_t at = 0; at < listed.size();) {
      const auto end = listed.find('\0', at);
      if (listed.substr(at, end - at) == wanted) return true;
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    return false;
  };
  const auto marker = [&](const char* key) -> std::uint32_t {
    char buf[32];
    if (!procName()) return 0;
    const ssize_t got = ::lgetxattr(path, key, buf, sizeof buf);
    if (got <= 0) return 0;
    std::string_view v(buf, static_cast<std::size_t>(got));
    if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
    std::uint32_t out = 0;
    // The value is hexadecimal text: "0x20" gives 32. Trailing characters or a number beyond 32
    // bits give 0, the same as an absent marker.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, 16);
    return ec == std::errc{} && p == v.data() + v.size() ? out : 0;
  };
  std::uint32_t tag = has(kReparseXattr) ? marker(kReparseXattr) : 0;
  std::uint32_t extra = has(kAttributesXattr) ? marker(kAttributesXattr) : 0;
  return std::pair<std::uint32_t, std::uint32_t>{tag, extra};
}

}  // namespace

Result<EntryKindReader> EntryKindReader::open(const ConfinedDir& dir, bool neverRead) {
  if (!dir.isOpen()) return fail(FailureKind::Closed);
  // The read position belongs to the shared descriptor, so an earlier listing would otherwise
  // leave this one starting partway or at the end.
  if (!neverRead && ::lseek(dir.fd(), 0, SEEK_SET) != 0) return fail(Failure::fromErrno(errno));
  EntryKindReader r;
  // Borrowed, so the ConfinedDir must stay open while the reader is in use.
  r.fd_ = dir.fd();
  return r;
}

DirectoryReader::Batch EntryKindReader::next(int n) {
  DirectoryReader::Batch batch;
  if (fd_ < 0) {
    batch.failure = Failure::ofKind(FailureKind::Closed);
    return batch;
  }
  for (;;) {
    if (n > 0 && static_cast<int>(batch.entries.size()) >= n) return batch;
    // Position and buffer outlive the call, so a batch may stop in the middle of a buffer and the
    // next call resumes there.
    if (at_ >= end_) {
      if (!done_) {
        if (!buffer_) buffer_.reset(new char[kListingBuffer]);
        const long got = ::syscall(SYS_getdents64, fd_, buffer_.get(), kListingBuffer);
        if (got < 0) {
          batch.failure = Failure::fromErrno(errno);
          return batch;
        }
        at_ = 0;
        end_ = static_cast<std::size_t>(got);
        // Zero bytes mark the end. Once set, further calls report end of data without asking the
        // kernel again.
        done_ = got == 0;
      }
      if (done_) {
        // Nothing is kept once the listing is over.
        buffer_.reset();
        if (batch.entries.empty() || n <= 0) batch.failure = Failure::ofKind(FailureKind::EndOfData);
        return batch;
      }
    }
    const auto* e = reinterpret_cast<const linuxDirent64*>(buffer_.get() + at_);
    // Advanced before any skip below, so a skipped entry is not met again.
    at_ += e->d_reclen;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    std::uint32_t tag = 0, extra = 0;
    // Only the file type comes from the listing; the permission bits filled in here are fixed
    // values and say nothing about the entry's real rights.
    switch (e->d_type) {
      case DT_DIR: st.st_mode = S_IFDIR | 0700; break;
      case DT_REG: st.st_mode = S_IFREG | 0600; break;
      case DT_LNK: st.st_mode = S_IFLNK | 0700; break;
      case DT_CHR: st.st_mode = S_IFCHR | 0600; break;
      case DT_BLK: st.st_mode = S_IFBLK | 0600; break;
      case DT_FIFO: st.st_mode = S_IFIFO | 0600; break;
      case DT_SOCK: st.st_mode = S_IFSOCK | 0600; break;
      default:
        // A file system that does not say: the entry's own status.
        if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          batch.failure = Failure::fromErrno(errno);
          return batch;
        }
    }
    // Links, devices, FIFOs and sockets are not asked for markers and keep zero for both.
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
      auto markers = entryMarkers(fd_, e->d_name);
      if (!markers) {
        if (markers.error().hasKind(FailureKind::NotFound)) continue;  // gone since it was listed
        batch.failure = markers.error();
        return batch;
      }
      tag = markers->first;
      extra = markers->second;
    }
    batch.entries.push_back(infoFromStat(st, std::string(name), tag, extra));
  }
}

Status EntryKindReader::close() {
  // Only forgets the descriptor, since the ConfinedDir closes it; a later next reports Closed.
  fd_ = -1;
  buffer_.reset();
  at_ = end_ = 0;
  return {};
}

}  // namespace tarnwick::platform::fs
