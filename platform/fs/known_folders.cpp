/*
 * Derives the profile folder from the effective user's password entry, and the Downloads folder
 * from that.
 */
#include "platform/fs/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/fs/windows_paths.h"

namespace tarnwick::platform::fs {

std::string userProfileFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  std::string name = "user";
  // A failed lookup, a missing entry or an empty login name leaves the name as "user".
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    name = found->pw_name;
  return joinWindows("C:\\Users", name);
}

Result<std::string> knownDownloadsFolder() { return joinWindows(userProfileFolder(), "Downloads"); }

}  // namespace tarnwick::platform::fs
