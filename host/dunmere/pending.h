#pragma once
// The pending failure class: a set that is not ready yet and is to be tried again later.
#include <string_view>

#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

using platform::fs::Failure;

// "backup is still being written"; every pending failure wraps it.
const Failure& ErrBackupPending();

// "backup is still being written: <detail>", wrapping ErrBackupPending.
Failure backupPending(std::string_view detail);

// True when f is, or wraps, ErrBackupPending.
bool isPending(const Failure& f);

// Windows error 32 or 33 anywhere in the chain.
bool isBackupWriteLock(const Failure& f);

// The pending "backup entry changed or is locked for writing" for a vanished entry or a
// write lock; any other failure unchanged.
Failure pendingIfEntryDisappeared(const Failure& f);

}  // namespace tarnwick::dunmere
