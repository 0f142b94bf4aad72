#pragma once
// The saved sign-in: one small JSON record in the user's credential storage, and the
// lock under which every viewer process of the user renews, accepts and forgets sign-ins.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include <QFuture>

#include "app/service/tarnwick_service_settings.h"
#include "base/clock/clock.h"
#include "platform/credentials/credential_store.h"

namespace tarnwick::app {

inline constexpr std::size_t kMaxSavedSignInLength = 1024;
inline constexpr std::string_view kLockFileName = "tarnwick-device-session.lock";
inline constexpr std::chrono::seconds kLockDeadline{35};
inline constexpr std::chrono::milliseconds kLockPollInterval{100};

// {version: 2, refreshToken, sessionId, keyThumbprint} and nothing else, at most 1,024 characters.
bool validDeviceCredential(std::string_view text, const TarnwickServiceSettings& settings);

class TarnwickCredentials {
 public:
  virtual ~TarnwickCredentials() = default;
  // The saved text, or nullopt when nothing is saved.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  virtual std::expected<void, std::string> write(std::string_view text) = 0;
  // A missing record counts as removed.
  virtual std::expected<void, std::string> clear() = 0;
  // Runs `action` while holding the lock; fails (without running it) when the lock
  // cannot be taken. The action reports its own outcome through what it captures.
  virtual QCoro::Task<std::expected<void, std::string>> withLock(std::function<QCoro::Task<>()> action) = 0;
};

// The per-user application-support folder shared by all viewer processes:
// TARNWICK_APP_SUPPORT_DIR, else $XDG_DATA_HOME/tarnwick/technician or ~/.local/share/tarnwick/technician.
std::filesystem::path tarnwickAppSupportFolder();

struct TarnwickSystemCredentialsOptions {
  std::filesystem::path credentialRoot = platform::credentials::defaultRoot();
  std::filesystem::path appSupportFolder = tarnwickAppSupportFolder();
  base::Clock* lockClock = &base::systemClock();  // waits for the lock go through it
};

class TarnwickSystemCredentials final : public TarnwickCredentials {
 public:
  explicit TarnwickSystemCredentials(TarnwickServiceSettings settings, TarnwickSystemCredentialsOptions options = {});

  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> write(std::string_view text) override;
  std::expected<void, std::string> clear() override;
  QCoro::Task<std::expected<void, std::string>> withLock(std::function<QCoro::Task<>()> action) override;

  std::string targetName() const;

 private:
  using LockOutcome = std::expected<void, std::string>;
  QCoro::Task<LockOutcome> _withFileLock(std::function<QCoro::Task<>()> action);

  TarnwickServiceSettings _settings;
  TarnwickSystemCredentialsOptions _options;
  platform::credentials::CredentialStore _store;
  // Tail of this window's queue of lock holders, so that the window never competes
  // with itself for the file lock and a failing holder does not block the next.
  QFuture<LockOutcome> _processQueue;
};

}  // namespace tarnwick::app
