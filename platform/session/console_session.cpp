/*
 * Tells which user runs this process, who is at the console and where their profiles lie. Callers
 * go through sessions(), which gives a fake with fixed answers while a ScopedSessionsForTesting
 * lives and otherwise an object that reads TARNWICK_ environment settings on each call. The
 * settings know a single console session, number 1, which exists only while a console uid is set.
 */
#include "platform/session/console_session.h"

#include <pwd.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/session/env_number.h"

namespace tarnwick::platform::session {

namespace {

using detail::envNumber;

// A variable that is set but empty counts as unset.
std::string envText(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string defaultProfile(uid_t uid) { return "C:\\Users\\" + std::to_string(uid); }

// A user process in the login records (terminal, graphical or remote logins) of the account.
bool loggedInThroughLogin(uid_t uid) {
  static std::mutex mu;  // the record walk keeps its position in the C library
  std::lock_guard lock(mu);
  bool found = false;
  ::setutxent();
  // The cap bounds the walk however long the login records are.
  for (int i = 0; i < 4096 && !found; ++i) {
    const utmpx* entry = ::getutxent();
    if (entry == nullptr) break;
    if (entry->ut_type != USER_PROCESS) continue;
    // ut_user has no terminating null when the name fills the field, hence strnlen.
    std::string name(entry->ut_user, ::strnlen(entry->ut_user, sizeof entry->ut_user));
    passwd pw{};
    passwd* result = nullptr;
    char buffer[4096];
    // Names are resolved so that uids can be compared. A failed lookup, such as for a deleted
    // account, just moves on to the next record.
    found = ::getpwnam_r(name.c_str(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && result->pw_uid == uid;
  }
  ::endutxent();
  return found;
}

class SettingsSessions final : public Sessions {
 public:
  Result<UserToken> processUser() const override {
    return UserToken{geteuid(), getegid(), {}};
  }
  Result<std::string> processProfileDirectory() const override {
    // Root gets the system profile whatever TARNWICK_PROFILE says.
    if (geteuid() == 0) return std::string("C:\\Windows\\system32\\config\\systemprofile");
    return envText("TARNWICK_PROFILE", defaultProfile(geteuid()));
  }
  std::uint32_t activeConsoleSessionId() const override {
    return envNumber("TARNWICK_CONSOLE_UID") ? 1 : kNoConsoleSession;
  }
  Result<UserToken> queryUserToken(std::uint32_t session) const override {
    auto uid = envNumber("TARNWICK_CONSOLE_UID");
    if (session != 1 || !uid) return fs::fail(fs::Failure::fromWin32(1008));
    const auto gid = envNumber("TARNWICK_CONSOLE_GID");
    // Without a gid setting the uid serves as gid, so uid 1000 alone gives group 1000.
    return UserToken{static_cast<uid_t>(*uid), static_cast<gid_t>(gid ? *gid : *uid), {}};
  }
  Result<std::string> userProfileDirectory(const UserToken& token) const override {
    // The profile setting applies to the console user only; another uid, say 1001, gets
    // C:\Users\1001.
    if (auto uid = envNumber("TARNWICK_CONSOLE_UID"); uid && *uid == token.uid)
      return envText("TARNWICK_CONSOLE_PROFILE", defaultProfile(token.uid));
    return defaultProfile(token.uid);
  }
  Result<std::string> windowsDirectory() const override { return envText("TARNWICK_WINDOWS_DIR", "C:\\Windows"); }
  bool interactiveUser(uid_t uid) const override {
    // Checked first, which spares the console user the locked walk through the login records.
    if (auto console = envNumber("TARNWICK_CONSOLE_UID"); console && *console == uid) return true;
    return loggedInThroughLogin(uid);
  }
};

class FakeSessions final : public Sessions {
 public:
  explicit FakeSessions(FakeSessionsConfig c) : c_(std::move(c)) {}
  Result<UserToken> processUser() const override { return c_.process; }
  Result<std::string> processProfileDirectory() const override { return c_.processProfile; }
  std::uint32_t activeConsoleSessionId() const override { return c_.consoleSession; }
  Result<UserToken> queryUserToken(std::uint32_t session) const override {
    if (session != c_.consoleSession) return fs::fail(fs::Failure::fromWin32(1008));
    return c_.consoleUser;
  }
  Result<std::string> userProfileDirectory(const UserToken& token) const override {
    // The console user wins when both uids are equal. Unlike the settings version, an unknown uid
    // fails here.
    if (token.uid == c_.consoleUser.uid) return c_.consoleProfile;
    if (token.uid == c_.process.uid) return c_.processProfile;
    return fs::fail(fs::FailureKind::NotFound);
  }
  Result<std::string> windowsDirectory() const override { return c_.windowsDir; }
  bool interactiveUser(uid_t uid) const override {
    if (c_.consoleSession != kNoConsoleSession && c_.consoleUser.uid == uid) return true;
    return std::find(c_.loggedIn.begin(), c_.loggedIn.end(), uid) != c_.loggedIn.end();
  }

 private:
  FakeSessionsConfig c_;
};

const Sessions& settingsSessions() {
  static const SettingsSessions s;
  return s;
}

// Does not own its target; null selects the settings object.
std::atomic<const Sessions*> current{nullptr};

}  // namespace

const Sessions& sessions() {
  const Sessions* s = current.load();
  return s ? *s : settingsSessions();
}

// fake_ has to be initialised before previous_, because the exchange publishes its pointer.
ScopedSessionsForTesting::ScopedSessionsForTesting(FakeSessionsConfig config)
    : fake_(std::make_unique<FakeSessions>(std::move(config))), previous_(current.exchange(fake_.get())) {}

// Scopes must end in reverse order. If an outer one ended first, the inner one would later put
// back a pointer to the outer's destroyed fake.
ScopedSessionsForTesting::~ScopedSessionsForTesting() { current.store(previous_); }

}  // namespace tarnwick::platform::session
