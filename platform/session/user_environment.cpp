/*
 * Builds a user's starting environment from the account database, the session source and this
 * computer's folder layout. The account and both Windows directories must be found before any
 * entry is written, so a failure returns no partial list. Windows variables are derived by
 * splitting drives off those directories and adding fixed subfolders to the profile.
 */
#include "platform/session/user_environment.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/fs/runtime_folder.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::platform::session {

namespace {

// "C:\Users\ann" -> "C:" and "\Users\ann"; a path without a drive keeps it whole.
std::pair<std::string, std::string> driveAndRest(const std::string& path) {
  // A bare "C:" gives "C:" and "\", so HOMEPATH is not empty for a drive root.
  if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.size() > 2 ? path.substr(2) : std::string("\\")};
  return {std::string(), path};
}

}  // namespace

Result<std::vector<std::string>> userEnvironment(const UserToken& token) {
  passwd pw{};
  passwd* account = nullptr;
  std::vector<char> buffer(16384);
  // An unknown uid returns 0 with a null account, so both results are tested. The account's
  // strings point into buffer, which must outlive their use below.
  if (::getpwuid_r(token.uid, &pw, buffer.data(), buffer.size(), &account) != 0 || account == nullptr)
    return fs::fail(fs::FailureKind::NotFound);
  const auto& s = sessions();
  auto profile = s.userProfileDirectory(token);
  if (!profile) return fs::fail(profile.error());
  auto windows = s.windowsDirectory();
  if (!windows) return fs::fail(windows.error());
  const std::string name = account->pw_name ? account->pw_name : "";
  const auto [homeDrive, homePath] = driveAndRest(*profile);
  // With "D:\Windows" the system drive is "D:" and ProgramData becomes "D:\ProgramData"; a Windows
  // directory without a drive falls back to "C:".
  const std::string systemDrive = driveAndRest(*windows).first.empty() ? "C:" : driveAndRest(*windows).first;

  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + std::string(account->pw_dir ? account->pw_dir : "/"),
      "USER=" + name,
      "LOGNAME=" + name,
      "USERNAME=" + name,
      "USERPROFILE=" + *profile,
      "HOMEDRIVE=" + homeDrive,
      "HOMEPATH=" + homePath,
      "APPDATA=" + *profile + "\\AppData\\Roaming",
      "LOCALAPPDATA=" + *profile + "\\AppData\\Local",
      "TEMP=" + *profile + "\\AppData\\Local\\Temp",
      "TMP=" + *profile + "\\AppData\\Local\\Temp",
      "SystemDrive=" + systemDrive,
      "SystemRoot=" + *windows,
      "windir=" + *windows,
      "ProgramData=" + systemDrive + "\\ProgramData",
      "ALLUSERSPROFILE=" + systemDrive + "\\ProgramData",
      "ProgramFiles=" + systemDrive + "\\Program Files",
      "PUBLIC=" + systemDrive + "\\Users\\Public",
  };
  if (account->pw_shell && *account->pw_shell) env.push_back(std::string("SHELL=") + account->pw_shell);
  // The logon session's own runtime folder, when the user has one.
  const std::string runtime = "/run/user/" + std::to_string(token.uid);
  struct stat st{};
  // lstat does not follow a symbolic link, so a link at this path is left out, as is a folder
  // owned by another uid.
  if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == token.uid) env.push_back("XDG_RUNTIME_DIR=" + runtime);
  // The layout of this computer's Windows folders, as the platform resolved it for this process,
  // and the folder of its local sockets when one is set.
  env.push_back("TARNWICK_SYSTEM_ROOT=" + fs::systemRoot().string());
  if (auto runtime = fs::runtimeFolderSetting()) env.push_back("TARNWICK_RUNTIME_DIR=" + runtime->string());
  return env;
}

}  // namespace tarnwick::platform::session
