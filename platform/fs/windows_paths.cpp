/*
 * Translates between Windows path text and a folder tree on the host. toHostPath sorts its input
 * into UNC or drive form, checks the components and walks down from systemRoot(), choosing the
 * spelling found on disk at each level. toWindowsPath works on the text alone and reads the drive
 * or UNC form back from the first component under the root. Because the walk looks at the disk,
 * the same Windows path can map to a different host path once entries are created or renamed.
 */
#include "platform/fs/windows_paths.h"

#include "base/strings/ascii.h"

#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tarnwick::platform::fs {
namespace {

constexpr std::string_view kForbidden = "<>:\"|?*";

// Drops empty pieces, so "/ProgramData//x" gives "ProgramData" and "x", and a lone separator gives
// nothing. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the last character treats the end as a separator, so the final component
  // is emitted too.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      if (i > start) parts.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

Status checkComponent(std::string_view c) {
  if (c == "." || c == "..") return fail(Failure("relative path component in Windows path", FailureKind::Invalid));
  // Read as unsigned, or UTF-8 bytes from 0x80 up could be negative and fail the control-character
  // test.
  for (unsigned char ch : c) {
    if (ch < 32 || kForbidden.find(static_cast<char>(ch)) != std::string_view::npos)
      return fail(Failure("invalid character in Windows path", FailureKind::Invalid));
  }
  return {};
}

// Appends `name` to `dir`, reusing an existing entry whose name differs only in case.
std::filesystem::path appendInsensitive(const std::filesystem::path& dir, std::string_view name) {
  auto exact = dir / std::string(name);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing. An exact match
  // wins over one that differs in case.
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  // A missing or unreadable folder sets `ec` and ends the search, and the name is kept as given;
  // this is how paths that do not exist yet get mapped.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto entry = it->path().filename().string();
    if (equalsIgnoreCase(entry, name)) return it->path();
  }
  return exact;
}

}  // namespace

std::filesystem::path systemRoot() {
  const char* env = std::getenv("TARNWICK_SYSTEM_ROOT");
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path("/var/lib/tarnwick/system");
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return base::asciiEqualsIgnoreCase(a, b); }

Result<std::filesystem::path> toHostPath(std::string_view p) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::filesystem::path base;
  std::string_view rest;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) return fail(Failure("device paths are not supported", FailureKind::Invalid));
    auto parts = splitComponents(p.substr(2));
    if (parts.size() < 2) return fail(Failure("UNC path needs a server and a share", FailureKind::Invalid));
    for (auto part : parts)
      if (auto ok = checkComponent(part); !ok) return fail(ok.error());
    base = appendInsensitive(systemRoot(), "UNC");
    for (auto part : parts) base = appendInsensitive(base, part);
    return base;
  }
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    if (p.size() > 2 && !isSep(p[2])) return fail(Failure("drive-relative paths are not supported", FailureKind::Invalid));
    // The drive folder is the upper-case letter with no search on disk, so "c:" and "C:" both lead
    // to <root>/C.
    base = systemRoot() / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    rest = p.substr(2);
  } else {
    return fail(Failure("not an absolute Windows path", FailureKind::Invalid));
  }
  for (auto part : splitComponents(rest)) {
    if (auto ok = checkComponent(part); !ok) return fail(ok.error());
    base = appendInsensitive(base, part);
  }
  return base;
}

Result<std::string> toWindowsPath(const std::filesystem::path& hostPath) {
  auto root = systemRoot().lexically_normal();
  auto rel = hostPath.lexically_normal().lexically_relative(root);
  // A path outside the root comes out relative as "../x"; the result is empty when no relative
  // path can be formed.
  if (rel.empty() || rel.native().starts_with("..")) return fail(Failure("path is outside the system root", FailureKind::Invalid));
  auto it = rel.begin();
  std::string first = it->string();
  std::string out;
  if (equalsIgnoreCase(first, "UNC")) {
    // One backslash here and the one the loop puts before each component give "\\srv\sh" its
    // double start.
    out = "\\";
  } else if (first.size() == 1 && std::isalpha(static_cast<unsigned char>(first[0]))) {
    out = first + ":";
  } else {
    return fail(Failure("path is not on a mapped drive", FailureKind::Invalid));
  }
  ++it;
  if (it == rel.end()) return out + "\\";
  for (; it != rel.end(); ++it) {
    // A host path ending in a slash iterates with an empty last component, which would add a stray
    // backslash.
    if (it->empty()) continue;
    out += "\\" + it->string();
  }
  return out;
}

std::string joinWindows(std::string_view base, std::string_view name) {
  std::string out(base);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  std::string_view n = name;
  while (!n.empty() && (n.front() == '\\' || n.front() == '/')) n.remove_prefix(1);
  out += '\\';
  out += n;
  return out;
}

std::filesystem::path programDataFolder() { return systemRoot() / "C" / "ProgramData"; }

}  // namespace tarnwick::platform::fs
