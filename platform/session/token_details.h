#pragma once
// What the statistics and elevation of a session's user token say of it. On these
// machines the console user's logon identifier is TARNWICK_CONSOLE_LOGON (default 1) and
// TARNWICK_CONSOLE_ELEVATED=1 makes that user's token elevated.
#include <cstdint>
#include <optional>

#include "platform/session/console_session.h"

namespace tarnwick::platform::session {

struct TokenDetails {
  std::uint64_t logonId = 0;  // the logon session's identifier (new with every logon)
  bool elevated = false;
};

// The details of the user token of `session` (which must have one).
Result<TokenDetails> tokenDetails(std::uint32_t session);

// Replaces the answers for every session that has a user token, for the test's lifetime.
class ScopedTokenDetailsForTesting {
 public:
  explicit ScopedTokenDetailsForTesting(TokenDetails details);
  ~ScopedTokenDetailsForTesting();
  ScopedTokenDetailsForTesting(const ScopedTokenDetailsForTesting&) = delete;
  ScopedTokenDetailsForTesting& operator=(const ScopedTokenDetailsForTesting&) = delete;

 private:
  std::optional<TokenDetails> previous_;
};

}  // namespace tarnwick::platform::session
