#pragma once
// The session stand-in's numbers from its environment (logon ids, session ids).

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tarnwick::platform::session::detail {

// A whole unsigned number; an unset, empty or malformed variable is none.
inline std::optional<std::uint32_t> envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::uint32_t n = 0;
  std::string_view s(v);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace tarnwick::platform::session::detail
