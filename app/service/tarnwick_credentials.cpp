/*
 * Keeps one saved sign-in per service origin in the credential store and runs actions on it one at
 * a time. withLock orders actions twice: within this object by a chain of futures in
 * _processQueue, then against other holders of the same lock file. The blocking wait for that file
 * runs on lockWaiterThreads, so the caller's loop stays free. read, write and clear do not take
 * the lock themselves; steps that belong together go into one action.
 */
#include "app/service/tarnwick_credentials.h"

#include <cstdlib>
#include <memory>

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_blocking_threads.h"
#include "app/service/tarnwick_shared_step.h"
#include "app/service/tarnwick_token_forms.h"
#include "base/json/strict_json.h"
#include "platform/credentials/file_lock.h"
#include "platform/fs/user_data_folder.h"

namespace tarnwick::app {
namespace {

constexpr std::string_view kUnavailable = "Secure credential storage is unavailable.";
constexpr std::string_view kInvalidSaved = "Invalid saved sign-in.";

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Keeps the lead byte's payload bits: for n = 3 the mask is 0x7F >> 3 = 0x0F.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses longer spellings of short characters: C0 AF decodes to 0x2F, which is below 0x80 and
    // needs one byte.
    bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

using LockResult = std::expected<std::shared_ptr<platform::credentials::FileLock>, std::string>;

LockResult acquireWithDeadline(const std::filesystem::path& path, base::Clock* clock) {
  auto deadline = clock->monotonic() + kLockDeadline;
  while (true) {
    auto lock = platform::credentials::FileLock::tryAcquire(path);
    if (lock) return std::make_shared<platform::credentials::FileLock>(std::move(*lock));
    // Only a busy lock is worth waiting for; other failures end at once. The deadline is tested
    // after an attempt, so the lock is tried at least once.
    if (lock.error().failure != platform::credentials::FileLock::Failure::Busy || clock->monotonic() > deadline)
      return std::unexpected(lock.error().message);
    clock->sleepFor(kLockPollInterval, {});
  }
}

}  // namespace

bool validDeviceCredential(std::string_view text, const TarnwickServiceSettings& settings) {
  if (text.size() > kMaxSavedSignInLength) return false;
  auto json = base::parseStrict(text, {.maxBytes = kMaxSavedSignInLength});
  // Exactly four members, so an unknown extra one is refused as well as a missing one.
  if (!json || json->size() != 4) return false;
  auto version = json->find("version");
  if (version == json->end() || !version->is_number_integer() || version->get<std::int64_t>() != 2) return false;
  auto textOf = [&](const char* key) {
    auto it = json->find(key);
    // A missing or non-string member becomes empty text and is left to the form checks below.
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return isTokenOfKind(textOf("refreshToken"), settings.refreshTokenPrefix) && isSessionIdForm(textOf("sessionId")) &&
         isThumbprintForm(textOf("keyThumbprint"));
}

std::filesystem::path tarnwickAppSupportFolder() { return platform::fs::userDataFolder("TARNWICK_APP_SUPPORT_DIR", "technician"); }

// The queue starts with a finished step, so the first withLock has nothing to wait for.
TarnwickSystemCredentials::TarnwickSystemCredentials(TarnwickServiceSettings settings, TarnwickSystemCredentialsOptions options)
    : _settings(std::move(settings)),
      _options(std::move(options)),
      _store(_options.credentialRoot),
      _processQueue(completedStep<LockOutcome>({})) {}

// The origin keeps sign-ins of different services apart. Changing this text would leave existing
// records unfound.
std::string TarnwickSystemCredentials::targetName() const { return "Tarnwick Technician:" + _settings.origin + "/session-v1"; }

// No record is a success with an empty optional, so callers can tell "not signed in" from a store
// that failed.
std::expected<std::optional<std::string>, std::string> TarnwickSystemCredentials::read() {
  auto record = _store.read(targetName());
  if (!record) {
    if (record.error() == platform::credentials::kErrorNotFound) return std::optional<std::string>();
    return std::unexpected(std::string(kUnavailable));
  }
  if (record->blob.size() > kMaxSavedSignInLength || !validUtf8(record->blob)) return std::unexpected(std::string(kInvalidSaved));
  return std::optional<std::string>(std::move(record->blob));
}

// Checked before the store is touched, so a refused text leaves the earlier record in place.
std::expected<void, std::string> TarnwickSystemCredentials::write(std::string_view text) {
  if (!validDeviceCredential(text, _settings)) return std::unexpected(std::string("Invalid sign-in."));
  if (!_store.write({targetName(), "Tarnwick Technician", std::string(text)})) return std::unexpected(std::string(kUnavailable));
  return {};
}

// A record that is already gone counts as removed, so clearing twice succeeds.
std::expected<void, std::string> TarnwickSystemCredentials::clear() {
  auto removed = _store.remove(targetName());
  if (!removed && removed.error() != platform::credentials::kErrorNotFound) return std::unexpected(std::string("Saved sign-in could not be removed."));
  return {};
}

QCoro::Task<std::expected<void, std::string>> TarnwickSystemCredentials::withLock(std::function<QCoro::Task<>()> action) {
  QFuture<LockOutcome> previous = _processQueue;
  // Each step awaits the one before it, whether that succeeded or not, so one failed action does
  // not block the queue. The step uses `this`, so the object must outlive its queued steps.
  QFuture<LockOutcome> next = startSharedStep<LockOutcome>([this, previous, action]() -> QCoro::Task<LockOutcome> {
    (void)co_await previous;  // its outcome belongs to its own caller
    co_return co_await _withFileLock(action);
  });
  _processQueue = next;
  co_return co_await next;
}

QCoro::Task<TarnwickSystemCredentials::LockOutcome> TarnwickSystemCredentials::_withFileLock(std::function<QCoro::Task<>()> action) {
  const auto& folder = _options.appSupportFolder;
  platform::fs::createUserFolder(folder);
  auto path = folder / std::string(kLockFileName);
  base::Clock* clock = _options.lockClock;
  // Captures copies of the path and the clock pointer, so the waiting thread does not touch this
  // object.
  QFuture<LockResult> pending = QtConcurrent::run(&lockWaiterThreads(), [path, clock] { return acquireWithDeadline(path, clock); });
  LockResult lock = co_await pending;
  // Without the lock the action is not run.
  if (!lock) co_return std::unexpected(lock.error());
  // Released explicitly: the finished future keeps its own copy of the holder.
  struct Release {
    std::shared_ptr<platform::credentials::FileLock> held;
    ~Release() { held->release(); }
  } release{*lock};
  // The lock is held until the action has ended, and Release lets it go even if the action throws.
  co_await action();
  co_return LockOutcome{};
}

}  // namespace tarnwick::app
