#pragma once
// Starting a program as another user (that user's primary token), without a console or
// standard streams, and waiting for it within a context.
#include <string>
#include <vector>

#include "platform/fs/context.h"
#include "platform/session/console_session.h"

namespace tarnwick::platform::session {

struct UserProcessLaunch {
  std::string program;                   // host path of the executable
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // exactly these NAME=value entries
  std::string workingDirectory;          // host path
  // When set, the program is run from this descriptor (a file the caller holds and has
  // checked) instead of being looked up again by its path.
  int programFd = -1;
};

// Runs the program as token's user and waits. The exit code, or the start failure,
// or the context's failure after the child was killed when the context ended first.
fs::Result<int> runAsUser(const UserToken& token, const UserProcessLaunch& launch, const fs::Context& ctx);

}  // namespace tarnwick::platform::session
