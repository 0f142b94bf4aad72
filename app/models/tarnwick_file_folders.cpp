/*
 * Chooses the folders that file transfers start in and tidies their paths. Local downloads come
 * from the system's known folder, or else from the user profile through tarnwickInitialFolder,
 * which joins a relative folder to a base and normalises the result. The path helpers work on text
 * alone and do not touch the disk.
 */
#include "app/models/tarnwick_file_folders.h"

#include <cctype>
#include <vector>

#include "base/strings/ascii.h"
#include "platform/fs/known_folders.h"
#include "platform/gui/environment.h"

namespace tarnwick::app {

namespace {
namespace folder_paths {


bool isFolderSeparator(char c, bool isWindows) { return c == '/' || (isWindows && c == '\\'); }

bool hasDrive(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

bool isAbsolute(std::string_view p, bool isWindows) {
  if (p.empty()) return false;
  if (isFolderSeparator(p[0], isWindows)) return true;
  // A drive needs a separator after it: "C:\a" is absolute, "C:a" is not.
  return isWindows && hasDrive(p) && p.size() >= 3 && isFolderSeparator(p[2], true);
}

// "." dropped, ".." resolved against the part before it where there is one, doubled and
// trailing separators dropped; on Windows every separator a backslash.
std::string normalise(std::string_view p, bool isWindows) {
  const char sep = isWindows ? '\\' : '/';
  std::string root;
  if (isWindows && hasDrive(p)) {
    // The drive is set aside in the root, so a ".." cannot remove it.
    root = std::string(p.substr(0, 2));
    p.remove_prefix(2);
  }
  const bool rooted = !p.empty() && isFolderSeparator(p[0], isWindows);
  if (rooted) root += sep;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is taken too.
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && !isFolderSeparator(p[i], isWindows)) continue;
    auto part = p.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace folder_paths
}  // namespace

std::string tarnwickRemoteFolder(std::string_view value) {
  const auto v = base::asciiTrim(value);
  // The match is exact in case, so "desktop" gives "Downloads".
  if (v == "Desktop" || v == "Downloads" || v == "Documents") return std::string(v);
  return "Downloads";
}

std::string tarnwickLocalDownloads(const std::function<void(const std::string&)>& debug) {
  auto known = platform::fs::knownDownloadsFolder();
  if (known && !known->empty()) return *known;
  // Only a failed lookup is reported; an empty result goes on to the profile silently.
  if (!known && debug) debug("Could not resolve the system Downloads folder: " + known.error().message());
  const auto profile = platform::gui::environmentVariable("USERPROFILE").value_or("");
  return tarnwickInitialFolder(profile, "", true);
}

// With base "C:\Users\x" and folder "a/../b" on Windows the result is "C:\Users\x\b". An absolute
// folder ignores the base, and an empty base leaves the result relative.
std::string tarnwickInitialFolder(std::string_view base, std::string_view folder, bool isWindows) {
  std::string wanted(base::asciiTrim(folder));
  if (wanted.empty()) wanted = "Downloads";
  if (!folder_paths::isAbsolute(wanted, isWindows)) {
    std::string joined(base);
    if (!joined.empty() && !folder_paths::isFolderSeparator(joined.back(), isWindows)) joined += isWindows ? '\\' : '/';
    wanted = joined + wanted;
  }
  return folder_paths::normalise(wanted, isWindows);
}

}  // namespace tarnwick::app
