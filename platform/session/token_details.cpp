/*
 * Builds the logon id and elevation of a session's user from environment variables, unless a test
 * has installed an override in the mutex-guarded slot.
 */
#include "platform/session/token_details.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/session/env_number.h"

namespace tarnwick::platform::session {
namespace {

std::mutex& overrideMu() {
  static std::mutex mu;
  return mu;
}

std::optional<TokenDetails>& overrideSlot() {
  static std::optional<TokenDetails> details;
  return details;
}

using detail::envNumber;

}  // namespace

Result<TokenDetails> tokenDetails(std::uint32_t session) {
  if (session == kNoConsoleSession) return fs::fail(fs::Failure::fromWin32(1008));
  // The token is fetched only to prove that the session has one; this comes before the override,
  // so a session without a token fails in tests too.
  auto token = sessions().queryUserToken(session);
  if (!token) return fs::fail(token.error());
  {
    std::lock_guard lock(overrideMu());
    if (overrideSlot()) return *overrideSlot();
  }
  TokenDetails d;
  d.logonId = envNumber("TARNWICK_CONSOLE_LOGON").value_or(1);
  const char* elevated = std::getenv("TARNWICK_CONSOLE_ELEVATED");
  d.elevated = elevated != nullptr && std::string_view(elevated) == "1";
  return d;
}

ScopedTokenDetailsForTesting::ScopedTokenDetailsForTesting(TokenDetails details) {
  std::lock_guard lock(overrideMu());
  // Keeping the earlier override lets scopes nest, provided they are destroyed in reverse order of
  // creation.
  previous_ = overrideSlot();
  overrideSlot() = details;
}

ScopedTokenDetailsForTesting::~ScopedTokenDetailsForTesting() {
  std::lock_guard lock(overrideMu());
  overrideSlot() = previous_;
}

}  // namespace tarnwick::platform::session
