#pragma once
// The environment a user's programs start with when the system starts them in that user's
// logon session, built from the user's account alone: nothing of the starting process's
// own environment is inherited. On these machines it holds the account's POSIX variables
// (HOME, USER, LOGNAME, SHELL, a user's search path, the session's runtime folder when
// there is one), the Windows variables of the user's profile and of the computer's
// folders, and the two settings that lay out this computer (TARNWICK_SYSTEM_ROOT,
// TARNWICK_RUNTIME_DIR: the system root as this process resolved it, the runtime folder when set).
#include <string>
#include <vector>

#include "platform/session/console_session.h"

namespace tarnwick::platform::session {

// NAME=value entries for the token's user; fails when the account or its profile is unknown.
Result<std::vector<std::string>> userEnvironment(const UserToken& token);

}  // namespace tarnwick::platform::session
