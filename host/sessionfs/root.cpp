/*
 * Opens, lists and reads the contents of one folder through a held directory handle, running file
 * work under the access strategy that goes with that handle. A child folder is reached by opening
 * one path element after another and examining what each open returned; the resulting root owns
 * its own handle and its own strategy. Metadata reads go through a bounded reader and are
 * bracketed by checks before and after, so a file that changes meanwhile is refused. A directory
 * listing borrows the root it came from, so that root must stay in place, unmoved, while the
 * listing is in use.
 */
#include "host/sessionfs/root.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "host/sessionfs/windows_names.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::sessionfs {

using platform::fs::fail;

// One object is built on first use and returned by reference, so every refusal for non-local data
// carries the same failure value.
const Failure& ErrDiscoveryCloudData() {
  static const Failure f("discovery marker requires local cloud data");
  return f;
}

// Missing attributes count as not local: without the attribute word there is no proof that reading
// would leave the cloud client alone.
bool discoveryLocalFile(const FileInfo& info) {
  return info.hasAttributes && (info.attributes & platform::fs::kAttrNotLocalMask) == 0;
}

namespace {

// Asks the open descriptor, so the answer concerns the object held and not whatever its name leads
// to now. A failed query answers false.
bool cloudFile(int fd) {
  auto info = platform::fs::infoOfDescriptor(fd, {});
  return info && !(info->attributes & platform::fs::kAttrDirectory) && (info->attributes & platform::fs::kAttrReparsePoint) &&
         platform::fs::cloudTag(info->reparseTag);
}

// A real directory, or a folder that a cloud-sync client manages; never a mount point
// or another kind of reparse point.
bool directoryFile(int fd, const FileInfo& info) {
  if (!info.isDirectory() || info.isLink() || !info.hasAttributes) return false;
  if (!(info.attributes & platform::fs::kAttrReparsePoint)) return true;
  // The reparse bit alone does not tell a cloud folder from a mount point, so the tag decides, and
  // a failed query counts as refusal.
  auto handle = platform::fs::infoOfDescriptor(fd, {});
  return handle && (handle->attributes & platform::fs::kAttrDirectory) && platform::fs::cloudTag(handle->reparseTag);
}

// Gives errors chosen here the same "open metadata" wording and name as those that come from a
// real open.
Failure openMetadataFailure(std::string_view name, int err) {
  return Failure::path("open metadata", name, Failure::fromErrno(err));
}

// Opens a single-element name in the root's own directory without following a
// reparse point, without opening a directory and without touching data it does not
// need: forData opens for reading, otherwise for attributes only.
Result<OpenFile> openMetadataFile(const platform::fs::ConfinedDir& dir, std::string_view name, bool forData) {
  // The folder is looked at by name and by handle, and the two must be the same real directory
  // before any name in it is opened.
  auto dot = dir.lstat(".");
  if (!dot) return fail(dot.error());
  auto parent = dir.open(".", O_RDONLY | O_DIRECTORY);
  if (!parent) return fail(parent.error());
  auto parentInfo = parent->stat();
  if (!parentInfo) return fail(parentInfo.error());
  if (!platform::fs::sameFile(*dot, *parentInfo) || !directoryFile(parent->fd(), *parentInfo)) return fail(FailureKind::Invalid);
  // O_PATH yields a handle that can be examined without opening the file's contents; the checks
  // below all use it.
  auto path = dir.open(name, O_PATH);
  if (!path) return fail(Failure::path("open metadata", name, path.error()));
  auto info = path->stat();
  if (!info) return fail(Failure::path("open metadata", name, info.error()));
  // A directory that also carries the irregular bit passes here, so an attributes-only caller can
  // examine it; the data branch below still refuses it.
  if (info->isDirectory() && !(info->type & platform::fs::kTypeIrregular)) return fail(openMetadataFailure(name, EISDIR));
  if (!forData) return path;
  // Only a regular file is opened for data: a device or pipe could act on being opened.
  if (info->isLink() || (info->type & (platform::fs::kTypeDevice | platform::fs::kTypePipe | platform::fs::kTypeSocket)) || info->isDirectory())
    return fail(openMetadataFailure(name, EACCES));
  // Reopens from the handle just examined and not by name, so the file that is read is the one
  // whose type was checked.
  auto data = platform::fs::reopenForReading(*path);
  if (!data) return fail(Failure::path("open metadata", name, data.error()));
  return data;
}

// The open of a name refused because it is a link (O_NOFOLLOW) or no directory.
bool isLinkOrFile(const Failure& f) {
  // The errno values are first turned into failures so that both sides are compared as Win32
  // codes.
  return f.hasWin32(platform::fs::Failure::fromErrno(ELOOP).win32()) || f.hasWin32(platform::fs::Failure::fromErrno(ENOTDIR).win32());
}

// Accepts "marker.json" but refuses ".", "a\b", "a/b" and "a:b"; on Windows a colon would select a
// drive or an alternate stream.
bool singleElementName(std::string_view path) {
  return isLocalName(path) && path != "." && path.find_first_of(":/\\") == std::string_view::npos &&
         windowsBase(path) == path;
}

// Entries gathered before a failure are returned along with it.
Listing listAll(const platform::fs::ConfinedDir& dir, int n) {
  Listing out;
  auto reader = platform::fs::DirectoryReader::open(dir);
  if (!reader) {
    out.failure = reader.error();
    return out;
  }
  auto batch = reader->next(n);
  out.entries = std::move(batch.entries);
  // When everything was asked for (n <= 0), reaching the end is the normal result and is dropped.
  // With a positive n it is kept, so the caller can tell that the folder is exhausted.
  if (batch.failure && !(n <= 0 && batch.failure->hasKind(FailureKind::EndOfData))) out.failure = batch.failure;
  return out;
}

}  // namespace

// A failure is sticky: after one refused or failed read all later reads are refused, and
// ReadLocalMetadata rejects the whole operation even if its callback ignored the error.
ReadOutcome MetadataReader::ReadAt(std::span<char> buffer, std::int64_t offset) {
  const auto len = static_cast<std::int64_t>(buffer.size());
  // The offset is tested against the size before the subtraction, which therefore cannot go
  // negative, and no sum is formed that could overflow. With size 100 and offset 80, 20 bytes pass
  // and 21 are refused.
  if (failed_ || offset < 0 || len > remaining_ || buffer.size() > kMetadataReadLimit || offset > size_ ||
      len > size_ - offset) {
    failed_ = true;
    return {0, Failure::ofKind(FailureKind::Invalid)};
  }
  // Checked again before each read, because the file may have lost its local data since it was
  // opened.
  auto info = file_.stat();
  if (!info) {
    failed_ = true;
    return {0, info.error()};
  }
  if (!discoveryLocalFile(*info)) {
    failed_ = true;
    return {0, ErrDiscoveryCloudData()};
  }
  auto got = file_.readAt(buffer.data(), buffer.size(), offset);
  // The budget counts bytes delivered, not distinct bytes: reading the same range twice is charged
  // twice.
  remaining_ -= static_cast<std::int64_t>(got.count);
  if (got.failure) failed_ = true;
  return got;
}

Listing Directory::Read(int n) {
  Listing out;
  if (closed_) {
    out.failure = Failure::ofKind(FailureKind::Closed);
    return out;
  }
  if (n < 1 || n > 256) {
    out.failure = Failure::ofKind(FailureKind::Invalid);
    return out;
  }
  // The callback reports success even when the batch ended with a failure, so that failure, end of
  // data included, reaches the caller beside the entries. Only a failure of the access run itself
  // replaces it.
  auto st = root_->access().run([&]() -> Status {
    auto batch = reader_.next(n);
    out.entries = std::move(batch.entries);
    out.failure = batch.failure;
    return {};
  });
  if (!st) out.failure = st.error();
  return out;
}

// A second call succeeds without touching the reader; Read answers Closed from the first call on.
Status Directory::Close() {
  if (closed_) return {};
  closed_ = true;
  return reader_.close();
}

// A destructor has no way to report the result, so callers who care about a failed close must call
// Close themselves.
Root::~Root() {
  if (root_.isOpen()) (void)Close();
}

Result<AccessPtr> Root::childAccess(std::string_view path, bool& byDrive) const {
  // The child's full name, made only when a choice needs it.
  const auto full = [&] { return cleanWindowsPath(platform::fs::joinWindows(Name(), path)); };
  // A drive's strategy does not change below its root: only a cloud folder of the console
  // user's profile asks for another one. Choosing it afresh for every folder would probe
  // the drive again each time.
  if (!byDrive_) return forPath(full(), &byDrive);
  if (auto cloud = profileCloudAccess(full)) {
    byDrive = false;
    return cloud;
  }
  byDrive = true;
  // The child gets its own copy because Close also closes the strategy; a shared one would end the
  // parent's access with the child's.
  return access_->clone();
}

// Walks "a\b\c" as three opens: a from this root, b from a, c from b. The strategy is chosen
// first, since the opens already run under it.
Result<Root> Root::OpenRoot(std::string_view path) {
  if (path != "." && !isLocalName(path)) return fail(FailureKind::Invalid);
  bool byDrive = false;
  auto access = childAccess(path, byDrive);
  if (!access) return fail(access.error());
  bool examined = false;
  auto walked = runFor<platform::fs::ConfinedDir>(**access, [&]() -> Result<platform::fs::ConfinedDir> {
    auto cleaned = platform::fs::cleanRelative(path);
    if (!cleaned) return fail(cleaned.error());
    // "." skips the walk and so leaves examined false; the first listing of that root then checks
    // the handle itself.
    if (*cleaned == ".") return root_.openDir(".");
    // The first step starts from this root's own handle.
    std::optional<platform::fs::ConfinedDir> current;
    std::string rest = *cleaned;
    while (!rest.empty()) {
      const auto at = rest.find('\\');
      const std::string comp = rest.substr(0, at);
      rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
      // One open from the folder already held, never through a link: what the open
      // gives is examined itself, so nothing can change between a look and the open.
      auto child = (current ? *current : root_).openDir(comp);
      if (!child) {
        // A link or a plain file in the path gives the same Invalid as an element that opens but
        // fails the directory check.
        if (isLinkOrFile(child.error())) return fail(FailureKind::Invalid);
        return fail(child.error());
      }
      auto info = platform::fs::infoOfDescriptor(child->fd(), comp);
      if (!info) return fail(info.error());
      if (!directoryFile(child->fd(), *info)) return fail(FailureKind::Invalid);
      current = std::move(*child);
    }
    examined = true;
    return std::move(*current);
  });
  // No Root will take over the strategy on this path, so it has to be closed here.
  if (!walked) {
    (*access)->close();
    return fail(walked.error());
  }
  // A child opened by name was examined on its own handle just now.
  return Root(std::move(*walked), std::move(*access), byDrive, examined);
}

Result<Directory> Root::OpenDirectory() {
  // The flag is good for one listing and is cleared before the attempt, so a later listing
  // examines the folder again even if this one fails.
  const bool examined = examined_;
  examined_ = false;
  auto reader = runFor<platform::fs::EntryKindReader>(*access_, [&]() -> Result<platform::fs::EntryKindReader> {
    // The listing is read from the handle itself, so it lists the folder the root holds;
    // what must be checked is that this is still a real folder and no mount point (done
    // already when the handle was opened a moment ago by name).
    if (!examined) {
      auto info = platform::fs::infoOfDescriptor(root_.fd(), ".");
      if (!info) return fail(info.error());
      if (!directoryFile(root_.fd(), *info)) return fail(FailureKind::Invalid);
    }
    return platform::fs::EntryKindReader::open(root_, examined);
  });
  if (!reader) return fail(reader.error());
  return Directory(this, std::move(*reader));
}

// The limit is the total number of bytes the callback may read, not a maximum file size; a larger
// file is accepted and its size is passed to the callback.
Status Root::ReadLocalMetadata(std::string_view path, std::int64_t limit, const MetadataRead& read) {
  if (!singleElementName(path) || limit < 1 || limit > kLocalMetadataLimit || !read) return fail(FailureKind::Invalid);
  return access_->run([&]() -> Status {
    auto before = root_.lstat(path);
    if (!before) return fail(before.error());
    if (before->isDirectory() || before->isLink()) return fail(FailureKind::Invalid);
    if (!discoveryLocalFile(*before)) return fail(ErrDiscoveryCloudData());
    auto file = openMetadataFile(root_, path, true);
    if (!file) return fail(file.error());
    auto opened = file->stat();
    if (!opened) return fail(opened.error());
    if (!discoveryLocalFile(*opened)) return fail(ErrDiscoveryCloudData());
    // A cloud client's file may show as irregular instead of regular; it is accepted only if its
    // descriptor carries a cloud tag.
    const bool fileKind = opened->isRegular() || (opened->type == platform::fs::kTypeIrregular && cloudFile(file->fd()));
    if (opened->size < 0 || !platform::fs::sameFile(*opened, *before) || !fileKind) return fail(FailureKind::Invalid);
    MetadataReader reader(*file, opened->size, limit);
    // The callback runs inside this root's access run. Under a user strategy it must not call back
    // into methods that start another run, since a nested user run on the same thread is refused.
    if (auto st = read(reader, opened->size); !st) return st;
    if (reader.failed()) return fail(FailureKind::Invalid);
    // Both the handle and the name are looked at again: the handle shows a change to the file
    // read, the name shows that another file took its place. A file that grew from 100 to 120
    // bytes during the read is refused although its identity still matches.
    auto after = file->stat();
    if (!after) return fail(after.error());
    auto current = root_.lstat(path);
    if (!current) return fail(current.error());
    if (!discoveryLocalFile(*after) || !discoveryLocalFile(*current)) return fail(ErrDiscoveryCloudData());
    const bool unchanged = platform::fs::sameFile(*current, *before) && platform::fs::sameFile(*after, *opened) &&
                           opened->size == after->size && opened->modified == after->modified &&
                           current->size == after->size && current->modified == after->modified;
    if (!unchanged) return fail(FailureKind::Invalid);
    return {};
  });
}

Status Root::ReadDiscoveryMetadata(std::string_view path, const MetadataRead& read) {
  return ReadLocalMetadata(path, kDiscoveryMarkerLimit, read);
}

Result<std::string> Root::ReadDiscoveryMarker(std::string_view path, std::int64_t limit) {
  if (!isLocalName(path) || limit < 1 || limit > kDiscoveryMarkerLimit) return fail(FailureKind::Invalid);
  std::string data;
  auto st = ReadLocalMetadata(path, limit + 1, [&](MetadataReader& reader, std::int64_t size) -> Status {
    // Refused before the buffer is sized, so an oversized file costs no allocation.
    if (size > limit) return fail(FailureKind::Invalid);
    data.resize(static_cast<std::size_t>(size));
    // A file of 100,000 bytes takes two reads, 65,536 at offset 0 and 34,464 at offset 65,536. An
    // empty file takes none and gives an empty string.
    for (std::int64_t off = 0; off < size;) {
      const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(kMetadataReadLimit), size - off);
      auto got = reader.ReadAt(std::span<char>(data.data() + off, static_cast<std::size_t>(n)), off);
      if (got.failure) return fail(*got.failure);
      off += n;
    }
    return {};
  });
  if (!st) return fail(st.error());
  return data;
}

// An irregular entry counts as regular if it is a cloud file and still the very object that info
// describes. Every failure on the way answers false.
bool Root::RegularFile(std::string_view path, const FileInfo& info) {
  if (info.isRegular()) return true;
  if (info.type != platform::fs::kTypeIrregular || !isLocalName(path) || path.find(':') != std::string_view::npos) return false;
  const std::string dir = windowsDir(path);
  std::optional<Root> child;
  Root* parent = this;
  if (dir != ".") {
    // Going through OpenRoot checks each folder on the way and gives the parent its own strategy,
    // which may differ from this root's inside a cloud folder.
    auto opened = OpenRoot(dir);
    if (!opened) return false;
    child.emplace(std::move(*opened));
    parent = &*child;
  }
  const std::string last = windowsBase(path);
  bool answer = false;
  auto st = parent->access_->run([&]() -> Status {
    auto file = openMetadataFile(parent->root_, last, false);
    if (!file) return {};
    auto handle = file->stat();
    if (!handle || !platform::fs::sameFile(*handle, info)) return {};
    answer = cloudFile(file->fd());
    return {};
  });
  return st && answer;
}

Result<FileInfo> Root::Lstat(std::string_view path) {
  return runFor<FileInfo>(*access_, [&] { return root_.lstat(path); });
}

Listing Root::ReadDir(std::string_view path, int n) {
  Listing out;
  auto st = access_->run([&]() -> Status {
    auto dir = root_.openDir(path);
    if (!dir) return fail(dir.error());
    // The listing's own failure stays in out, so partial entries survive; the status returned here
    // covers the open alone.
    out = listAll(*dir, n);
    return {};
  });
  if (!st) out.failure = st.error();
  return out;
}

Result<OpenFile> Root::Open(std::string_view path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging.
  return runFor<OpenFile>(*access_, [&] { return root_.open(path, O_RDONLY | O_NONBLOCK); });
}

bool Root::SameFile(const FileInfo& a, const FileInfo& b) {
  // Stays false if the access run fails, so an unanswered comparison counts as different files.
  bool same = false;
  auto st = access_->run([&]() -> Status {
    same = platform::fs::sameFile(a, b);
    return {};
  });
  return st && same;
}

Status Root::Remove(std::string_view path) {
  return access_->run([&] { return root_.remove(path); });
}

Status Root::Rename(std::string_view from, std::string_view to) {
  return access_->run([&] { return root_.rename(from, to); });
}

Status Root::Chmod(std::string_view path, unsigned mode) {
  return access_->run([&] { return root_.chmod(path, mode); });
}

Status Root::Close() {
  // The directory handle goes first and its status is the one returned; the strategy is closed
  // even when that fails.
  auto st = root_.isOpen() ? root_.close() : Status{};
  if (access_) access_->close();
  return st;
}

bool validViewPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  std::size_t start = 0;
  // Runs one step past the end so that the last element is checked like the others. "a/b" yields a
  // and b; "/a", "a/" and "a//b" each yield an empty element and are refused.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const auto part = name.substr(start, i - start);
      if (part.empty() || part == "." || part == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

namespace {
std::string viewToWindows(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}
}  // namespace

Result<OpenFile> RootFS::Open(std::string_view name) {
  if (!validViewPath(name)) return fail(FailureKind::Invalid);
  return r_.Open(viewToWindows(name));
}

Listing RootFS::ReadDir(std::string_view name) {
  if (!validViewPath(name)) return Listing{{}, Failure::ofKind(FailureKind::Invalid)};
  // Zero asks for all entries, so reaching the end is not reported as a failure.
  Listing out = r_.ReadDir(viewToWindows(name), 0);
  std::sort(out.entries.begin(), out.entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return out;
}

}  // namespace tarnwick::sessionfs
