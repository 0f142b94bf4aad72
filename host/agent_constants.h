#pragma once
// Product values that no outside party fixes for us. Each has a setting (an environment
// variable) that overrides it, so a deployment can change them without a rebuild.
#include <string>
#include <string_view>

namespace tarnwick::host {

inline constexpr std::string_view kAgentVersion = "0.3.48";
inline constexpr std::string_view kServiceName = "TarnwickEnrollment";
inline constexpr std::string_view kServiceDisplayName = "Tarnwick Enrollment";
inline constexpr std::string_view kNativeHostServiceName = "TarnwickHost";
inline constexpr std::string_view kControlPipeName = "\\\\.\\pipe\\TarnwickHostUpdates";

// Kinds of service token the agent holds.
enum class TokenKind { host, recovery, setup, invite, enrollment };

// The prefix that names a token's kind (TARNWICK_TOKEN_PREFIX_HOST and so on).
std::string tokenPrefix(TokenKind kind);
// The web-service origin used when no enrollment names one (TARNWICK_SERVICE_ORIGIN).
std::string serviceOrigin();

}  // namespace tarnwick::host
