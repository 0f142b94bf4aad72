#pragma once
// The failure value of base/ and the layers above it: a code that callers branch on,
// the fixed English text for people, and the Windows error number where the failure
// has one. Each area has its own short code list; nobody branches on the text.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace tarnwick::base {

template <class Code>
struct Error {
  Code code{};
  std::string message;      // shown or logged as it is; never parsed
  std::uint32_t win32 = 0;  // Windows error number, 0 when none applies

  bool is(Code c) const { return code == c; }
};

// An unexpected value of the area's error, for `return failure(Code::x, "text");`.
template <class Code>
std::unexpected<Error<Code>> failure(Code code, std::string message, std::uint32_t win32 = 0) {
  return std::unexpected(Error<Code>{code, std::move(message), win32});
}

}  // namespace tarnwick::base
