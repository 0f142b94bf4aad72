/*
 * Replaces small files so that a reader sees either the old content or the new, and reads them
 * back under a size limit. A write clears abandoned temporaries, creates and locks its own, fills
 * and flushes it, then renames it over the target. The flock on a temporary is what writers and
 * cleaners share: it tells a file in use from an abandoned one. Work in the folder goes through
 * one open folder descriptor, so it stays in the same folder even if the path is changed
 * meanwhile.
 */
#include "base/files/atomic_file.h"

#include "base/files/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::base {
namespace {

// Two digits per random byte, so randomDigits draws 8 bytes. isTemporary relies on the same count
// to recognise the names.
constexpr std::size_t kRandomDigits = 16;
// A folder holds few state files; a listing this long is not ours to tidy.
constexpr std::size_t kMaxEntriesExamined = 100000;

// Reads errno, so call it before another system call can overwrite the reason. ELOOP is what an
// open with O_NOFOLLOW reports for a symbolic link.
FileError errnoError(std::string_view what, const std::filesystem::path& p) {
  FileCode code = errno == ENOENT ? FileCode::notFound : errno == ELOOP ? FileCode::isLink : FileCode::failed;
  return {code, std::string(what) + " " + p.string() + ": " + std::strerror(errno)};
}

struct TempPattern {
  std::string prefix;
  std::string suffix;
};

// "state.json" gives the prefix ".state-" and the suffix ".json".
TempPattern temporaryPattern(const std::filesystem::path& path) {
  auto name = path.filename();
  return {"." + name.stem().string() + "-", name.extension().string()};
}

bool isTemporary(std::string_view entry, const TempPattern& p) {
  // The exact length is checked first, so prefix and suffix cannot overlap and the substr below is
  // in range.
  if (entry.size() != p.prefix.size() + kRandomDigits + p.suffix.size() || !entry.starts_with(p.prefix) || !entry.ends_with(p.suffix)) return false;
  auto digits = entry.substr(p.prefix.size(), kRandomDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<std::string, FileError> randomDigits() {
  unsigned char bytes[kRandomDigits / 2];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return failure(FileCode::failed, "the random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Collects the names before anything is deleted, so the folder is not changed by the caller while
// it is being listed. A failure gives an empty list, which only means nothing is tidied.
std::vector<std::string> temporariesIn(int dirFd, const TempPattern& pattern) {
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so a duplicate is used to keep the caller's
  // open. The duplicate shares its read position with dirFd, hence the rewind before reading.
  int listing = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return names;
  }
  ::rewinddir(dir);
  std::size_t examined = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (++examined > kMaxEntriesExamined) break;
    if (isTemporary(entry->d_name, pattern)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// A writer holds a lock on its temporary until it has renamed it, so one that can be
// locked was left by a writer that died.
void removeStaleTemporaries(int dirFd, const TempPattern& pattern) {
  for (const auto& name : temporariesIn(dirFd, pattern)) {
    // O_NONBLOCK keeps the open from waiting on a pipe that happens to have a matching name; the
    // S_ISREG test then skips it.
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held{}, named{};
    if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // Does not wait: a lock that is taken means the writer is still at work.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have come to mean another file between the open and the lock. Device and inode
    // must match, so that only the file locked here is unlinked.
    if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// Creates and locks a new temporary. A cleaner may unlink a file in the moment between its
// creation and the lock; such a file is given up for a new name.
std::expected<std::pair<UniqueFd, std::string>, FileError> createTemporary(int dirFd, const std::filesystem::path& path, const TempPattern& pattern,
                                                                             mode_t mode) {
  // Only a name already in use or a file lost to a cleaner leads to another try; other failures
  // return at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto digits = randomDigits();
    if (!digits) return std::unexpected(digits.error());
    std::string name = pattern.prefix + *digits + pattern.suffix;
    UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(errnoError("cannot create", path.parent_path() / name));
    }
    struct stat st{};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) return std::unexpected(errnoError("cannot lock", path.parent_path() / name));
    // No links left means a cleaner unlinked the file before the lock was gained, so there would
    // be no name to rename later.
    if (st.st_nlink == 0) continue;
    return std::make_pair(std::move(fd), std::move(name));
  }
  return failure(FileCode::failed, "cannot create a temporary file beside " + path.string());
}

bool writeWhole(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop drops what was accepted and goes on with
    // the rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

UniqueFd openFolderOf(const std::filesystem::path& path) {
  auto dir = path.parent_path();
  // A bare file name has no parent part and means the current folder.
  if (dir.empty()) dir = ".";
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::expected<void, FileError> writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  UniqueFd dir = openFolderOf(path);
  if (!dir.valid()) return std::unexpected(errnoError("cannot open folder of", path));
  const std::string name = path.filename().string();
  struct stat st{};
  // Looks at the link itself, not its target; renaming over it would replace the link and leave
  // the target unchanged.
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return failure(FileCode::isLink, "refusing to write through a link: " + path.string());
  }
  const TempPattern pattern = temporaryPattern(path);
  removeStaleTemporaries(dir.get(), pattern);
  auto temporary = createTemporary(dir.get(), path, pattern, mode);
  if (!temporary) return std::unexpected(temporary.error());
  auto& [fd, tmpName] = *temporary;
  const auto tmpPath = path.parent_path() / tmpName;
  // Builds the error before unlinking, since unlinkat may change errno.
  auto failed = [&](std::string_view what, const std::filesystem::path& p) {
    auto e = errnoError(what, p);
    ::unlinkat(dir.get(), tmpName.c_str(), 0);
    return std::unexpected(e);
  };
  // The umask may have removed bits from the mode at creation; this sets it exactly.
  if (::fchmod(fd.get(), mode) != 0) return failed("cannot set mode of", tmpPath);
  if (!writeWhole(fd.get(), data)) return failed("cannot write", tmpPath);
  // Must come before the rename, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return failed("cannot flush", tmpPath);
  // The lock is held until the rename is done, so no cleaner takes the file meanwhile.
  if (::renameat(dir.get(), tmpName.c_str(), dir.get(), name.c_str()) != 0) return failed("cannot replace", path);
  ::fsync(dir.get());
  return {};
}

void removeStaleTemporaries(const std::filesystem::path& path) {
  UniqueFd dir = openFolderOf(path);
  if (dir.valid()) removeStaleTemporaries(dir.get(), temporaryPattern(path));
}

// Counts the locked temporaries too, since it goes by name alone.
std::size_t countTemporariesForTesting(const std::filesystem::path& path) {
  UniqueFd dir = openFolderOf(path);
  return dir.valid() ? temporariesIn(dir.get(), temporaryPattern(path)).size() : 0;
}

std::expected<std::string, FileError> readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return failure(FileCode::notFound, "not found");
    return std::unexpected(errnoError("cannot open", path));
  }
  struct stat st{};
  // Asks about the open descriptor rather than the path, so the check concerns the very file that
  // is read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errnoError("cannot stat", path));
  if (!S_ISREG(st.st_mode)) return failure(FileCode::notRegular, "not a regular file: " + path.string());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("cannot read", path));
    }
    if (n == 0) break;
    // Counts bytes actually read instead of trusting the reported size, so a file that grows
    // meanwhile is still stopped. Exactly maxBytes is allowed.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) return failure(FileCode::tooLarge, path.filename().string() + " exceeds " + std::to_string(maxBytes) + " bytes");
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, FileError> removeFileIfExists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errnoError("cannot remove", path));
  return {};
}

}  // namespace tarnwick::base
