/*
 * Decides whether a manifest can be restored on Windows, stopping at the first rule broken.
 * Identity and count are checked first, then each entry's path, size and checksum, while folded
 * paths are gathered in a set; conflicts between files and folders and the declared total are
 * judged once all entries are in.
 */
#include "host/dunmere/package/validate_manifest.h"

#include <cctype>
#include <string>

#include <unordered_set>

#include "base/encoding/base64.h"
#include "base/strings/device_names.h"
#include "base/strings/unicode_fold.h"
#include "host/dunmere/examine/set_names.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::Failure;
using platform::fs::fail;

bool safeElement(std::string_view element) {
  if (element.empty() || element == "." || element == "..") return false;
  // Windows drops trailing spaces and dots, so "a." would land on the same file as "a".
  if (element.back() == ' ' || element.back() == '.') return false;
  // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so a byte test finds
  // every control character; an undecodable byte stands for U+FFFD, which is allowed.
  for (unsigned char c : element)
    if (c < 0x20 || c == 0x7F) return false;
  return !base::isWindowsDeviceName(element);
}

}  // namespace

bool safePath(std::string_view name) {
  if (name.empty() || name.size() > kMaxRestorePathBytes) return false;
  // The explicit length keeps the NUL in the search set. A colon would name a drive or an
  // alternate data stream.
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  // With no empty, "." or ".." element and no leading or trailing slash, the path is
  // already in clean form.
  std::size_t start = 0;
  while (true) {
    auto slash = name.find('/', start);
    // For "a/" the last start equals the size, which substr allows; it gives an empty element, and
    // that is refused.
    if (!safeElement(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

platform::fs::Status ValidateManifest(std::string_view siteID, const Manifest& m) {
  if (siteID.empty() || siteID != m.SiteID || m.Schema != 1 || m.Kind != "data" || !dataName(m.SetName) || m.HostID.empty() ||
      m.Files.empty() || m.Files.size() > kMaxManifestFiles)
    return fail(Failure("invalid or wrong-site manifest"));
  std::unordered_set<std::string> seen;
  std::int64_t total = 0;
  for (const auto& f : m.Files) {
    if (!safePath(f.Path) || f.Bytes < 0 || f.Bytes > kMaxRestoreFileBytes || f.SHA256.size() != 64)
      return fail(Failure("invalid manifest entry"));
    if (!base::hexDecode(f.SHA256)) return fail(Failure("invalid checksum"));
    if (!seen.insert(base::unicodeFold(f.Path)).second) return fail(Failure("duplicate restore path"));
    // No overflow: total is at most 64 GiB before an addition of at most 16 GiB.
    total += f.Bytes;
    if (total > kMaxRestoreTotalBytes) return fail(Failure("restore size limit exceeded"));
  }
  // Needs the complete set, since a conflicting file may be listed after the path that needs the
  // folder. "a/b/c" looks up "a" and "a/b".
  for (const auto& path : seen)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (seen.contains(path.substr(0, slash))) return fail(Failure("file conflicts with restore directory"));
  if (m.Bytes != total) return fail(Failure("manifest size mismatch"));
  return {};
}

}  // namespace tarnwick::dunmere
