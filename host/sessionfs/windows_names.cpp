/*
 * Resolves Windows paths as text and judges names without asking the file system. Much of the work
 * rests on two helpers: volumeLength measures a drive or UNC prefix, and eachComponent walks the
 * text after it, skipping empty parts. windowsDir and windowsRel pass their input through
 * cleanWindowsPath first, so from there on '\' is the one separator they have to handle.
 */
#include "host/sessionfs/windows_names.h"

#include "base/strings/ascii.h"
#include "base/strings/device_names.h"

#include <array>
#include <vector>

namespace tarnwick::sessionfs {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// Calls f with each non-empty component of s, in order, as a view into s.
template <typename F>
void eachComponent(std::string_view s, F&& f) {
  std::size_t at = 0;
  while (at < s.size()) {
    if (isSep(s[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < s.size() && !isSep(s[end])) ++end;
    f(s.substr(at, end - at));
    at = end;
  }
}

std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  eachComponent(s, [&](std::string_view part) { out.emplace_back(part); });
  return out;
}

// Splits "C:" / "\\server\share" volume prefixes off.
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    std::size_t i = 2;
    int seps = 0;
    // The UNC volume ends at the second separator after the leading pair: 11 for \\srv\share\x,
    // which leaves \x. With fewer separators the whole text is the volume.
    for (; i < p.size(); ++i) {
      if (isSep(p[i]) && ++seps == 2) break;
    }
    return i;
  }
  return 0;
}

}  // namespace

std::string lowerAscii(std::string_view s) { return base::asciiLower(s); }

bool equalFold(std::string_view a, std::string_view b) { return base::asciiEqualsIgnoreCase(a, b); }

bool isDrivePath(std::string_view p) {
  return p.size() >= 3 && p[1] == ':' && p[2] == '\\' && !(p[0] == '\\' && p[1] == '\\');
}

bool isLocalName(std::string_view path) {
  if (path.empty() || isSep(path.front())) return false;
  if (path.find(':') != std::string_view::npos) return false;
  int depth = 0;
  bool local = true;
  eachComponent(path, [&](std::string_view part) {
    if (!local || part == ".") return;
    if (part == "..") {
      // Depth is tested at every step and not only at the end, so a\..\..\b fails at -1 although b
      // would bring it back to 0.
      local = --depth >= 0;
      return;
    }
    if (base::isWindowsDeviceName(part)) local = false;
    ++depth;
  });
  return local;
}

std::string cleanWindowsPath(std::string_view path) {
  const std::size_t vol = volumeLength(path);
  std::string out(path.substr(0, vol));
  for (auto& c : out) c = c == '/' ? '\\' : c;
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isSep(rest.front());
  // The body is built in place: leading ".." steps (only below an unrooted start) and then
  // the kept components, each kept one remembered by where it begins, so that a later ".."
  // takes it back off.
  if (rooted) out += '\\';
  const std::size_t bodyAt = out.size();
  std::vector<std::size_t> kept;
  eachComponent(rest, [&](std::string_view part) {
    if (part == ".") return;
    if (part == "..") {
      if (!kept.empty()) {
        // The recorded position lies before the separator, so both go: in a\b the offsets are 0
        // and 1, and a ".." cuts back to a.
        out.resize(kept.back());
        kept.pop_back();
      } else if (!rooted) {
        // Nothing is left to take back. An unrooted path keeps the step, which never enters kept
        // and so cannot be cancelled later; a rooted one drops it.
        if (out.size() > bodyAt) out += '\\';
        out += "..";
      }
      return;
    }
    kept.push_back(out.size());
    if (out.size() > bodyAt) out += '\\';
    out += part;
  });
  if (out.empty()) return ".";
  return out;
}

std::string windowsDir(std::string_view path) {
  const std::string clean = cleanWindowsPath(path);
  const std::size_t vol = volumeLength(clean);
  const auto at = clean.find_last_of('\\');
  if (at == std::string::npos || at < vol) return vol ? clean.substr(0, vol) + "." : ".";
  // The separator after the volume is the root and must stay: C:\a gives C:\, since C: alone means
  // the drive's current directory.
  if (at == vol) return clean.substr(0, vol + 1);
  return clean.substr(0, at);
}

std::string windowsBase(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
  p = p.substr(volumeLength(p));
  const auto at = p.find_last_of("\\/");
  if (at != std::string_view::npos) p = p.substr(at + 1);
  return p.empty() ? (path.empty() ? "." : "\\") : std::string(p);
}

std::string windowsRel(std::string_view base, std::string_view target) {
  const std::string b = cleanWindowsPath(base);
  const std::string t = cleanWindowsPath(target);
  const std::size_t bv = volumeLength(b);
  const std::size_t tv = volumeLength(t);
  if (!equalFold(b.substr(0, bv), t.substr(0, tv))) return {};
  const auto bc = components(std::string_view(b).substr(bv));
  const auto tc = components(std::string_view(t).substr(tv));
  std::size_t i = 0;
  while (i < bc.size() && i < tc.size() && bc[i] == tc[i]) ++i;
  std::string out;
  // One ".." for each base component beyond the common part, then the rest of the target: from
  // C:\a\b to C:\a\c\d gives ..\c\d. Equal paths give ".", so an empty result means another
  // volume.
  for (std::size_t k = i; k < bc.size(); ++k) out += (out.empty() ? "" : "\\") + std::string("..");
  for (std::size_t k = i; k < tc.size(); ++k) out += (out.empty() ? "" : "\\") + tc[k];
  return out.empty() ? "." : out;
}

}  // namespace tarnwick::sessionfs
