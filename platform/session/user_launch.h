#pragma once
// Starting a program as another user without waiting for it: the program runs on its
// own (this process does not stay its parent), without a console or standard streams.
#include "platform/session/user_process.h"

namespace tarnwick::platform::session {

// Starts the program as token's user; success once it has been executed.
fs::Status startAsUser(const UserToken& token, const UserProcessLaunch& launch);

}  // namespace tarnwick::platform::session
