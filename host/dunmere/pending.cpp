#include "host/dunmere/pending.h"

#include <string>

namespace tarnwick::dunmere {

using platform::fs::FailureKind;

const Failure& ErrBackupPending() {
  static const Failure f("backup is still being written");
  return f;
}

Failure backupPending(std::string_view detail) {
  return Failure::wrap("%w: " + std::string(detail), ErrBackupPending());
}

bool isPending(const Failure& f) { return f.is(ErrBackupPending()); }

bool isBackupWriteLock(const Failure& f) {
  return f.hasWin32(platform::fs::kWinSharingViolation) || f.hasWin32(platform::fs::kWinLockViolation);
}

namespace {

bool notFoundHere(const Failure& f) {
  const auto code = f.win32();
  return f.kind() == FailureKind::NotFound || code == platform::fs::kWinFileNotFound ||
         code == platform::fs::kWinPathNotFound || code == platform::fs::kWinBadNetPath;
}

// Only the failure itself and the one it directly wraps count: a not-found deeper in a
// chain describes some other object than the entry.
bool isNotFound(const Failure& f) {
  if (notFoundHere(f)) return true;
  auto inner = f.cause();
  return inner && notFoundHere(*inner);
}

}  // namespace

Failure pendingIfEntryDisappeared(const Failure& f) {
  if (isNotFound(f) || isBackupWriteLock(f)) return backupPending("backup entry changed or is locked for writing");
  return f;
}

}  // namespace tarnwick::dunmere
