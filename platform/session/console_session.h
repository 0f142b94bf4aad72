#pragma once
// The console session and its user, and the identity of this process. On these
// machines SYSTEM is uid 0 and the console user is a setting:
//   TARNWICK_CONSOLE_UID, TARNWICK_CONSOLE_GID (default: the uid), TARNWICK_CONSOLE_PROFILE
//   (default C:\Users\<uid>); the process user's profile is TARNWICK_PROFILE (default
//   C:\Users\<euid>); the Windows directory is TARNWICK_WINDOWS_DIR (default C:\Windows).
// Tests replace the whole source with ScopedSessionsForTesting.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/failure.h"

namespace tarnwick::platform::session {

using fs::Failure;
using fs::Result;

inline constexpr std::uint32_t kNoConsoleSession = 0xFFFFFFFF;

// A user's token: who the user is to the file system.
struct UserToken {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
  bool isLocalSystem() const { return uid == 0; }
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  // The user of this process's own token.
  virtual Result<UserToken> processUser() const = 0;
  // Profile folder (a Windows path) of this process's user.
  virtual Result<std::string> processProfileDirectory() const = 0;
  // The active console session id; 0 or kNoConsoleSession when nobody is at the console.
  virtual std::uint32_t activeConsoleSessionId() const = 0;
  // The user token of a session.
  virtual Result<UserToken> queryUserToken(std::uint32_t session) const = 0;
  // Profile folder (a Windows path) of a token's user.
  virtual Result<std::string> userProfileDirectory(const UserToken& token) const = 0;
  // The Windows directory (a Windows path).
  virtual Result<std::string> windowsDirectory() const = 0;
  // Whether the account is an interactive user: one with a logon session at this
  // computer (the console user, or a user logged in as recorded in the login records).
  // Service accounts have none.
  virtual bool interactiveUser(uid_t uid) const = 0;
};

// The process-wide source (settings-backed unless a test replaced it).
const Sessions& sessions();

// Fixed answers for tests.
struct FakeSessionsConfig {
  UserToken process;  // uid 0 means the process is LocalSystem
  std::string processProfile = "C:\\Windows\\system32\\config\\systemprofile";
  std::uint32_t consoleSession = kNoConsoleSession;
  UserToken consoleUser;
  std::string consoleProfile;
  std::string windowsDir = "C:\\Windows";
  // Accounts logged in besides the console user.
  std::vector<uid_t> loggedIn;
};

class ScopedSessionsForTesting {
 public:
  explicit ScopedSessionsForTesting(FakeSessionsConfig config);
  ~ScopedSessionsForTesting();
  ScopedSessionsForTesting(const ScopedSessionsForTesting&) = delete;
  ScopedSessionsForTesting& operator=(const ScopedSessionsForTesting&) = delete;

 private:
  std::unique_ptr<Sessions> fake_;
  const Sessions* previous_;
};

}  // namespace tarnwick::platform::session
