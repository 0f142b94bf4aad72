/*
 * Turns search patterns into scopes, each made of a drive root and a list of folder components. A
 * pattern is checked, has its variables filled in, is checked again because the values may bring
 * in bad text, and is then split at the backslashes. The resulting scopes go into a list that
 * merges repeats without regard to case and enforces the limit. One bad pattern fails the whole
 * call, while a pattern whose variable has no value is quietly left out. The local-drives keyword
 * skips these steps and adds each given drive root as an optional scope.
 */
#include "host/dunmere_scopes.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "host/sessionfs/path_ops.h"
#include "platform/session/drives.h"
#include "base/strings/ascii.h"

namespace tarnwick::host {
namespace {

using dunmere::DiscoveryScope;

// NUL, CR, LF and the characters no Windows name may hold (but "*", which matches).
constexpr std::string_view kForbidden("\0\r\n?<>\"|", 8);

// Names are matched with exactly this spelling and case between percent signs. The closing sign is
// part of the token, so "%ProgramFiles%" does not match inside "%ProgramFiles(x86)%".
constexpr const char* kVariables[] = {"SystemDrive", "ProgramFiles", "ProgramFiles(x86)", "OneDrive", "OneDriveConsumer", "OneDriveCommercial"};

bool driveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string trimBackslashes(std::string s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains its own token cannot make
  // this loop forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Keeps the scopes in order, one per identity; a required repeat makes the first required.
class scopeList {
 public:
  bool add(DiscoveryScope scope) {
    std::string identity = base::asciiLower(scope.Path);
    identity.push_back('\0');
    for (std::size_t i = 0; i < scope.Pattern.size(); ++i) {
      if (i) identity.push_back('\0');
      identity += base::asciiLower(scope.Pattern[i]);
    }
    if (auto it = index_.find(identity); it != index_.end()) {
      // Only the change from optional to required is made; an optional repeat leaves a required
      // scope as it is.
      if (!scope.OptionalVolume) scopes_[it->second].OptionalVolume = false;
      return true;
    }
    // Tested after the lookup, so with 64 scopes held a repeat still succeeds and only a new
    // identity fails.
    if (scopes_.size() >= kDunmereScopeLimit) return false;
    index_.emplace(std::move(identity), scopes_.size());
    scopes_.push_back(std::move(scope));
    return true;
  }
  std::vector<DiscoveryScope> take() { return std::move(scopes_); }

 private:
  std::vector<DiscoveryScope> scopes_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

const std::vector<std::string>& defaultDunmereSearchPaths() {
  static const std::vector<std::string> paths = {
      "%SystemDrive%\\Users\\*\\Dropbox*", "%SystemDrive%\\Users\\*\\OneDrive*", "%SystemDrive%\\Users\\*\\Desktop",
      "%ProgramFiles%\\Kantech",           "%ProgramFiles(x86)%\\Kantech",        kDunmereLocalDataDrives,
  };
  return paths;
}

std::vector<std::string> dunmereDataDriveRoots(std::string_view systemDrive) {
  const std::string system = base::asciiLower(trimBackslashes(std::string(systemDrive.empty() ? "C:" : systemDrive)));
  std::vector<std::string> roots;
  for (char c = 'A'; c <= 'Z'; ++c) {
    std::string root{c, ':', '\\'};
    if (base::asciiLower(trimBackslashes(root)) == system) continue;
    roots.push_back(std::move(root));
  }
  return roots;
}

// Success can still mean an empty list, when every pattern names a variable that has no value.
std::expected<std::vector<DiscoveryScope>, std::string> configuredDunmereScopes(const std::vector<std::string>& patterns,
                                                                               const DunmereVariableLookup& lookup,
                                                                               const std::vector<std::string>& driveRoots) {
  if (patterns.empty() || patterns.size() > kDunmereSearchPathLimit) return std::unexpected("invalid search paths");
  scopeList scopes;
  for (const auto& pattern : patterns) {
    if (pattern == kDunmereLocalDataDrives) {
      for (const auto& root : driveRoots) {
        if (root.size() < 3 || !driveLetter(root[0]) || root[1] != ':' || root[2] != '\\') return std::unexpected("invalid local drive");
        // An empty pattern stands for the whole drive. These scopes are optional, since a listed
        // letter need not have a drive behind it.
        if (!scopes.add(DiscoveryScope{root, {}, true, true})) return std::unexpected("too many search scopes");
      }
      continue;
    }
    // Checking the raw text first means a malformed pattern fails the call even when its variable
    // is unset and it would otherwise be skipped.
    if (pattern.size() > kDunmerePatternBytes || pattern.find("**") != std::string::npos ||
        pattern.find_first_of(kForbidden) != std::string::npos)
      return std::unexpected("invalid search pattern");
    std::string expanded = pattern;
    bool skipped = false;
    for (const char* name : kVariables) {
      const std::string token = std::string("%") + name + "%";
      if (expanded.find(token) == std::string::npos) continue;
      std::string value = lookup ? lookup(name) : std::string();
      // The same fallback as in dunmereDataDriveRoots, so both agree on the system drive when the
      // variable is missing.
      if (value.empty() && std::string_view(name) == "SystemDrive") value = "C:";
      if (value.empty()) {
        skipped = true;
        break;
      }
      replaceAll(expanded, token, value);
    }
    if (skipped) continue;
    // Done after the expansion so that slashes inside variable values are converted too.
    std::replace(expanded.begin(), expanded.end(), '/', '\\');
    // A percent sign left here is an unknown variable or a literal one; both are refused, so a
    // folder with "%" in its name cannot be configured.
    if (expanded.find('%') != std::string::npos) return std::unexpected("invalid search pattern");
    // An expanded variable may bring what the pattern itself may not hold.
    if (expanded.size() > kDunmerePatternBytes || expanded.find("**") != std::string::npos ||
        expanded.find_first_of(kForbidden) != std::string::npos)
      return std::unexpected("invalid search pattern");
    const bool unc = expanded.rfind("\\\\", 0) == 0;
    const bool drive = expanded.size() >= 3 && expanded[1] == ':' && expanded[2] == '\\';
    // The two tests give different reasons: "C:temp" is an invalid pattern, while "\\server\share"
    // and "1:\x" are well formed but not on a local drive.
    if (!unc && !drive) return std::unexpected("invalid search pattern");
    if (unc || !driveLetter(expanded[0])) return std::unexpected("search scope is not a local drive");
    // A colon after the drive's own names a stream or a device, never a folder.
    if (expanded.find(':', 2) != std::string::npos) return std::unexpected("invalid search pattern");
    DiscoveryScope scope;
    // For "C:\Users\*\Desktop\" the path is "C:\" and the rest, after one trailing backslash is
    // dropped, splits into "Users", "*" and "Desktop".
    scope.Path = expanded.substr(0, 3);
    std::string rest = expanded.substr(3);
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    if (!rest.empty()) {
      std::size_t start = 0;
      for (;;) {
        const auto at = rest.find('\\', start);
        std::string comp = rest.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // Empty components come from doubled backslashes; "." and ".." would let a pattern point
        // somewhere other than it reads.
        if (comp.empty() || comp == "." || comp == "..") return std::unexpected("invalid search component");
        scope.Pattern.push_back(std::move(comp));
        if (at == std::string::npos) break;
        start = at + 1;
      }
    }
    scope.ExcludeVolumeMetadata = scope.Pattern.empty();
    // A path that was written out is required. Listing "D:\" next to the keyword therefore gives
    // one scope for D:\, and it is required.
    scope.OptionalVolume = false;
    if (!scopes.add(std::move(scope))) return std::unexpected("too many search scopes");
  }
  return scopes.take();
}

std::expected<std::vector<DiscoveryScope>, std::string> currentDunmereDiscoveryScopes(const std::optional<std::vector<std::string>>& searchPaths) {
  auto env = [](std::string_view name) -> std::string {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. An
    // unset variable becomes empty, which the expansion treats as having no value.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  return configuredDunmereScopes(searchPaths ? *searchPaths : defaultDunmereSearchPaths(), env, dunmereDataDriveRoots(env("SystemDrive")));
}

bool platformDunmereLocalDrive(std::string_view root) {
  if (root.size() < 2 || !driveLetter(root[0]) || root[1] != ':') return false;
  // Lower case letters lie above upper case ones in ASCII, so 'd' becomes 'D' and 'D' stays as it
  // is.
  const char letter = static_cast<char>(root[0] >= 'a' ? root[0] - 'a' + 'A' : root[0]);
  auto type = platform::session::DriveType::NoRootDir;
  const auto asked = sessionfs::WithPath(std::string{letter, ':', '\\'}, [&]() -> sessionfs::Status {
    type = platform::session::driveType(letter);
    return {};
  });
  // If the root could not be reached under its chosen access, the drive counts as not local rather
  // than as an error.
  if (!asked) return false;
  return type == platform::session::DriveType::Removable || type == platform::session::DriveType::Fixed;
}

}  // namespace tarnwick::host
