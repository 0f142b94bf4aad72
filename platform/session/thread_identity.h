#pragma once
// File-system identity of the calling thread only (setfsuid/setfsgid and the thread's
// own supplementary groups), the counterpart of impersonating a token on one thread.
#include <sys/types.h>

#include "platform/fs/failure.h"
#include "platform/session/console_session.h"

namespace tarnwick::platform::session {

// True while this thread acts under another user's identity.
bool threadImpersonating();

// The uid the calling thread's file operations are checked as.
uid_t threadFsUid();

// Makes the calling thread act as token for file access. Refused with permission
// denied when the thread is already impersonating.
fs::Status impersonateOnThread(const UserToken& token);

// Returns the calling thread to the process identity. When that cannot be done the
// process ends at once: no thread may go on carrying a user's identity.
void revertThreadIdentity();

}  // namespace tarnwick::platform::session
