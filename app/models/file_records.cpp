/*
 * Reads directory listings from JSON, sorts and selects their entries, and does path arithmetic
 * for Windows and POSIX paths whatever system it runs on. The path helpers work on text through
 * parse, which splits a root from its parts; ensureNoLinks is where the disk is read. For a
 * download, mapDirectory turns a remote folder into a local one and refuses names or climbs that
 * would leave the root, while ensureNoLinks examines the folders along such a path. Entries get
 * their full paths from format, and reconcile relies on these to match an old selection to a new
 * listing.
 */
#include "app/models/file_records.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "base/strings/ascii.h"
#include "base/strings/device_names.h"
#include "platform/fs/host_files.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::app::models {

namespace {

FileRecordError badJson(const base::JsonError& e) { return {FileRecordCode::badJson, e.message}; }

std::string lowered(std::string_view s) {
  std::string out(s);
  // The cast matters because tolower is undefined for a negative char, which a non-ASCII byte can
  // be. Folding is byte by byte, so a multi-byte UTF-8 letter is not folded as one.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSeparator(char c, bool isWindows) { return c == '/' || (isWindows && c == '\\'); }
char separator(bool isWindows) { return isWindows ? '\\' : '/'; }

// A path split into its root ("C:\", "\\server\share", "\", "/" or none) and its parts; empty
// and "." parts are dropped, ".." parts kept as they are.
struct ParsedPath {
  std::string root;
  std::vector<std::string> parts;
};

ParsedPath parse(std::string_view path, bool isWindows) {
  ParsedPath out;
  size_t i = 0;
  if (isWindows) {
    if (path.size() >= 2 && isSeparator(path[0], true) && isSeparator(path[1], true)) {
      // \\server\share
      size_t j = 2;
      int seen = 0;
      // Stops at the second separator after the leading pair, so "\\server\share\docs" gives the
      // root "\\server\share" and the part "docs". With no second separator the whole text is the
      // root.
      while (j < path.size()) {
        if (isSeparator(path[j], true) && ++seen == 2) break;
        ++j;
      }
      out.root = "\\\\";
      for (size_t k = 2; k < j; ++k) out.root += isSeparator(path[k], true) ? '\\' : path[k];
      i = j;
    } else if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
      out.root = std::string(path.substr(0, 2));
      i = 2;
      // "C:\a" has the root "C:\" while "C:a" has the root "C:"; the two roots compare as
      // different, so neither path counts as lying under the other.
      if (path.size() > 2 && isSeparator(path[2], true)) {
        out.root += '\\';
        i = 3;
      }
    } else if (!path.empty() && isSeparator(path[0], true)) {
      out.root = "\\";
      i = 1;
    }
  } else if (!path.empty() && path[0] == '/') {
    out.root = "/";
    i = 1;
  }
  std::string part;
  // Dropping empty and "." parts makes "/a//./b" and "/a/b" parse alike, and a trailing separator
  // adds no part.
  auto flush = [&] {
    if (!part.empty() && part != ".") out.parts.push_back(part);
    part.clear();
  };
  for (; i < path.size(); ++i) {
    if (isSeparator(path[i], isWindows)) flush();
    else part += path[i];
  }
  flush();
  return out;
}

bool sameName(std::string_view a, std::string_view b, bool isWindows) {
  return isWindows ? lowered(a) == lowered(b) : a == b;
}

std::string unparse(const ParsedPath& p, bool isWindows) {
  std::string out = p.root;
  for (size_t i = 0; i < p.parts.size(); ++i) {
    // A separator goes between the root and the first part only if the root does not end in one:
    // "C:\" needs none, a share root does. An empty path comes out as ".".
    if (i > 0 || (!out.empty() && !isSeparator(out.back(), isWindows))) out += separator(isWindows);
    out += p.parts[i];
  }
  if (out.empty()) return ".";
  return out;
}

// path relative to base as parts, ".." where path leaves base; none when the roots differ.
std::optional<std::vector<std::string>> relativeParts(std::string_view base, std::string_view path, bool isWindows) {
  auto b = parse(base, isWindows);
  auto p = parse(path, isWindows);
  if (!sameName(b.root, p.root, isWindows)) return std::nullopt;
  // For base "/a/b" and path "/a/c/d" one part is shared, so the one base part left becomes ".."
  // and the result is "..", "c", "d". Equal paths give an empty list, which differs from none.
  size_t common = 0;
  while (common < b.parts.size() && common < p.parts.size() &&
         sameName(b.parts[common], p.parts[common], isWindows))
    ++common;
  std::vector<std::string> out(b.parts.size() - common, "..");
  out.insert(out.end(), p.parts.begin() + static_cast<std::ptrdiff_t>(common), p.parts.end());
  return out;
}

bool lessByName(const EntryPtr& a, const EntryPtr& b) { return lowered(a->name) < lowered(b->name); }

std::string extensionOf(const std::string& name) {
  auto low = lowered(name);
  auto dot = low.rfind('.');
  // A name without a dot sorts by its whole lowered name, and only the last dot counts: "a.tar.GZ"
  // gives "gz".
  return dot == std::string::npos ? low : low.substr(dot + 1);
}

FileRecordError formatError(std::string message) { return {FileRecordCode::format, std::move(message)}; }

}  // namespace

QDateTime Entry::lastModified() const {
  // Times are in seconds and Qt takes milliseconds. Values whose product with 1000 would overflow
  // int64_t give an invalid QDateTime instead.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
  if (modifiedTime > kMaxSeconds || modifiedTime < -kMaxSeconds) return {};
  return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000);
}

FileRecordResult<Entry> Entry::fromJson(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(FileRecordError{FileRecordCode::badJson, "entry is not an object"});
  auto type = base::intMember(json, "entry_type");
  if (!type) return std::unexpected(badJson(type.error()));
  auto modified = base::intMember(json, "modified_time");
  if (!modified) return std::unexpected(badJson(modified.error()));
  auto name = base::stringMember(json, "name");
  if (!name) return std::unexpected(badJson(name.error()));
  auto size = base::intMember(json, "size");
  if (!size) return std::unexpected(badJson(size.error()));
  Entry e;
  // The path is not part of the record; it stays unset until FileDirectory::format joins it from
  // the folder and the name.
  e.entryType = *type;
  e.modifiedTime = *modified;
  e.name = std::move(*name);
  e.size = *size;
  return e;
}

std::string sortByText(SortBy sort) {
  switch (sort) {
    case SortBy::name: return "Name";
    case SortBy::type: return "Type";
    case SortBy::modified: return "Modified";
    case SortBy::size: return "Size";
  }
  return {};
}

FileRecordResult<FileDirectory> FileDirectory::fromJson(const base::Json& json) {
  if (!json.is_object()) return std::unexpected(FileRecordError{FileRecordCode::badJson, "listing is not an object"});
  auto id = base::intMember(json, "id");
  if (!id) return std::unexpected(badJson(id.error()));
  auto path = base::stringMember(json, "path");
  if (!path) return std::unexpected(badJson(path.error()));
  auto it = json.find("entries");
  if (it == json.end() || !it->is_array())
    return std::unexpected(FileRecordError{FileRecordCode::badJson, "member entries is missing or not an array"});
  FileDirectory dir;
  dir.id = *id;
  dir.path = std::move(*path);
  dir.entries.reserve(it->size());
  for (const auto& item : *it) {
    auto entry = Entry::fromJson(item);
    // One unreadable entry fails the whole listing, so a caller does not get a partial folder that
    // looks complete.
    if (!entry) return std::unexpected(entry.error());
    dir.entries.push_back(std::make_shared<Entry>(std::move(*entry)));
  }
  return dir;
}

FileRecordResult<FileDirectory> FileDirectory::fromText(std::string_view text) {
  // Text above 64 MiB (64 shifted left by 20 bits) is over the limit given to the parser.
  auto json = base::parseStrict(text, {.maxBytes = 64u << 20});
  if (!json) return std::unexpected(badJson(json.error()));
  return fromJson(*json);
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  // The entries are shared pointers, so the new paths also show to other holders of them, such as
  // a selection. isWindows must describe the system the listing came from, as it picks the
  // separator.
  for (auto& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort, true);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending) { entries = sortList(entries, sort, ascending); }

void FileDirectory::clear() {
  entries.clear();
  id = 0;
  path.clear();
}

std::vector<EntryPtr> sortList(const std::vector<EntryPtr>& entries, SortBy sort, bool ascending) {
  // Sorting by time mixes folders and files, unlike the other orders. Here ascending means newest
  // first, and the reversal for descending also reverses entries with equal times.
  if (sort == SortBy::modified) {
    auto out = entries;
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return a->modifiedTime > b->modifiedTime; });
    if (!ascending) std::reverse(out.begin(), out.end());
    return out;
  }
  if (sort != SortBy::name && sort != SortBy::type && sort != SortBy::size) return {};
  std::vector<EntryPtr> folders, files;
  for (const auto& e : entries) (e->isDirectory() ? folders : files).push_back(e);
  // Folders are ordered by name whichever key is chosen and stay ahead of the files, even in
  // descending order, because the two groups are reversed separately.
  std::stable_sort(folders.begin(), folders.end(), lessByName);
  switch (sort) {
    case SortBy::name: std::stable_sort(files.begin(), files.end(), lessByName); break;
    case SortBy::type:
      std::stable_sort(files.begin(), files.end(),
                       [](const EntryPtr& a, const EntryPtr& b) { return extensionOf(a->name) < extensionOf(b->name); });
      break;
    default:
      // Ascending by size puts the largest file first.
      std::stable_sort(files.begin(), files.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->size > b->size; });
      break;
  }
  if (!ascending) {
    std::reverse(folders.begin(), folders.end());
    std::reverse(files.begin(), files.end());
  }
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

namespace PathUtil {

std::string join(std::string_view base, std::string_view name, bool isWindows) {
  if (name.empty()) return std::string(base);
  // A name with a root of its own replaces the base, so joining "C:\a" and "D:\b" gives "D:\b".
  // Callers that must stay below base have to check the name first.
  if (!parse(name, isWindows).root.empty() || base.empty()) return std::string(name);
  std::string out(base);
  if (!isSeparator(out.back(), isWindows)) out += separator(isWindows);
  out += name;
  return out;
}

std::vector<std::string> split(std::string_view path, bool isWindows) {
  auto p = parse(path, isWindows);
  std::vector<std::string> out;
  if (!p.root.empty()) out.push_back(p.root);
  out.insert(out.end(), p.parts.begin(), p.parts.end());
  return out;
}

std::string dirname(std::string_view path, bool isWindows) {
  auto p = parse(path, isWindows);
  // A path that is only a root is its own parent: "C:\" stays "C:\". A single relative name such
  // as "a" gives ".".
  if (!p.parts.empty()) p.parts.pop_back();
  return unparse(p, isWindows);
}

bool validName(std::string_view name, bool isWindows) {
  if (name.empty()) return false;
  // The length 2 is given because the POSIX set holds a NUL, at which a plain C string would end.
  const std::string_view forbidden = isWindows ? std::string_view("<>:\"/\\|?*") : std::string_view("/\0", 2);
  if (name.find_first_of(forbidden) != std::string_view::npos) return false;
  // A folder made or renamed under a device's name would open the device, not a folder.
  return !isWindows || !base::isWindowsDeviceName(name);
}

std::string getOtherSidePath(std::string_view mainRootPath, std::string_view mainPath, bool mainIsWindows,
                             std::string_view otherRootPath, bool otherIsWindows) {
  std::string out(otherRootPath);
  auto parts = relativeParts(mainRootPath, mainPath, mainIsWindows);
  // With main root "C:\src", main path "C:\src\a\b" and other root "/home/u" the result is
  // "/home/u/a/b". If the main paths have different roots, the other side stays at its own root.
  if (!parts) return out;
  for (const auto& part : *parts) out = join(out, part, otherIsWindows);
  return out;
}

std::optional<std::vector<std::string>> partsWithin(std::string_view base, std::string_view path, bool isWindows) {
  auto parts = relativeParts(base, path, isWindows);
  if (!parts) return std::nullopt;
  // "a/../../etc" climbs out of base after a first part that stays inside: a path with any
  // ".." below base is not taken as within it.
  if (std::find(parts->begin(), parts->end(), "..") != parts->end()) return std::nullopt;
  return parts;
}

}  // namespace PathUtil

namespace DownloadPaths {

bool validName(std::string_view name, bool windowsTarget) {
  // "." and ".." are refused as well, since they would name the folder itself or its parent
  // instead of a new entry.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos) return false;
  if (!windowsTarget) return true;
  if (name.find_first_of("<>:\"\\|?*") != std::string_view::npos) return false;
  if (base::isWindowsDeviceName(name)) return false;
  // Windows strips trailing dots and spaces, so "a." would end up as "a" and could meet another
  // entry of that name.
  return name.back() != '.' && name.back() != ' ';
}

bool validRelativePath(std::string_view path, bool sourceIsWindows, bool windowsTarget) {
  const std::string_view separators = sourceIsWindows ? std::string_view("/\\") : std::string_view("/");
  if (path.empty()) return false;
  for (;;) {
    // Each part is checked, empty ones included, so "a//b", "/a" and "a/" are refused. A backslash
    // splits only for a Windows source; from other sources it belongs to the name, which a Windows
    // target then refuses.
    const auto at = path.find_first_of(separators);
    if (!validName(path.substr(0, at), windowsTarget)) return false;
    if (at == std::string_view::npos) return true;
    path.remove_prefix(at + 1);
  }
}

FileRecordResult<std::string> mapDirectory(std::string_view remoteRoot, std::string_view remoteDir,
                                           std::string_view localRoot, bool localIsWindows, bool remoteIsWindows) {
  auto refused = [&] { return std::unexpected(formatError("Invalid download directory: " + std::string(remoteDir))); };
  if (remoteDir.find('\0') != std::string_view::npos) return refused();
  // partsWithin looks for ".." only below the root, so one shared with the root would pass: root
  // "/a/.." and folder "/a/../b" leave just "b". This loop refuses ".." anywhere in the remote
  // folder.
  for (const auto& part : parse(remoteDir, remoteIsWindows).parts)
    if (part == "..") return refused();
  auto rel = PathUtil::partsWithin(remoteRoot, remoteDir, remoteIsWindows);
  if (!rel) return refused();
  std::string out(localRoot);
  for (const auto& part : *rel) {
    if (!validName(part, localIsWindows)) return refused();
    out = PathUtil::join(out, part, localIsWindows);
  }
  // The place must be the one the "within" check finds below the root, part for part. A root
  // that is no folder of its own ("C:", relative to that drive's current folder, or
  // "\\server", whose first part would become the share) maps elsewhere, and is refused.
  if (!rel->empty()) {
    // For the local root "C:" and the part "x", join gives "C:\x", whose root "C:\" is not "C:",
    // so partsWithin returns none and the mapping is refused.
    auto back = PathUtil::partsWithin(localRoot, out, localIsWindows);
    if (!back || back->size() != rel->size()) return refused();
  }
  return out;
}

// Walks from the root to the target one part at a time and looks at each folder on the way, since
// a link in the middle would lead the download elsewhere. The root itself is not examined, and a
// target equal to it is refused.
FileRecordResult<void> ensureNoLinks(std::string_view localRoot, std::string_view target) {
  auto invalid = [&] { return std::unexpected(formatError("Invalid download directory: " + std::string(target))); };
  auto rel = PathUtil::partsWithin(localRoot, target, true);
  if (!rel || rel->empty()) return invalid();
  std::string current(localRoot);
  for (const auto& part : *rel) {
    current = PathUtil::join(current, part, true);
    auto host = platform::fs::toHostPath(current);
    if (!host) return invalid();
    auto info = platform::fs::lstatPath(host->string(), part);
    if (!info) {
      // A part that does not exist yet is no link, so the walk goes on; any other failure to read
      // it refuses the target.
      if (info.error().hasKind(platform::fs::FailureKind::NotFound)) continue;
      return invalid();
    }
    if (info->isLink() || info->reparseTag == platform::fs::kTagMountPoint ||
        info->reparseTag == platform::fs::kTagSymlink)
      return std::unexpected(formatError("Download directory contains a link: " + current));
  }
  return {};
}

}  // namespace DownloadPaths

void SelectedItems::add(const EntryPtr& entry) {
  if (!entry || entry->isDrive()) return;
  auto list = items.get();
  // Entries are compared by pointer, so the same file from a newer listing counts as a different
  // one until reconcile has swapped the pointers.
  if (std::find(list.begin(), list.end(), entry) != list.end()) return;
  list.push_back(entry);
  items.set(std::move(list));
}

void SelectedItems::remove(const EntryPtr& entry) {
  auto list = items.get();
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  items.set(std::move(list));
}

// Run this with entries that format has already given paths, as the path is the key. A selected
// entry is replaced by its fresh object, and is dropped when its path is gone or now has another
// type, such as a file replaced by a folder. The order of selection is kept.
void SelectedItems::reconcile(const std::vector<EntryPtr>& fresh) {
  if (items.get().empty()) return;
  std::unordered_map<std::string, EntryPtr> byPath;
  for (const auto& e : fresh) byPath[e->path] = e;
  std::vector<EntryPtr> kept;
  for (const auto& old : items.get()) {
    auto it = byPath.find(old->path);
    if (it != byPath.end() && it->second->entryType == old->entryType) kept.push_back(it->second);
  }
  items.set(std::move(kept));
}

bool SelectedItems::valid() const {
  const auto& list = items.get();
  // An empty selection is not valid, and neither is one made up of drives alone.
  return std::any_of(list.begin(), list.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

}  // namespace tarnwick::app::models
