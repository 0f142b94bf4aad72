#pragma once
// The shapes of identifiers and tokens that the service hands out. Every test is of the
// whole text (anchored at both ends).
#include <string_view>

namespace tarnwick::app {

inline constexpr std::size_t kTokenBodyLength = 43;

bool isUrlSafeBase64(std::string_view text);  // one or more of A-Z a-z 0-9 - _
// `prefix` followed by exactly 43 URL-safe base64 characters.
bool isTokenOfKind(std::string_view text, std::string_view prefix);
// 36 characters of a-f, 0-9 and '-'.
bool isSessionIdForm(std::string_view text);
// 8-4-4-4-12 lower-case hexadecimal groups.
bool isLowerUuid(std::string_view text);
// 6 to 16 decimal digits.
bool isPeerDigits(std::string_view text);
// 43 URL-safe base64 characters.
bool isThumbprintForm(std::string_view text);
// One or more of A-Z a-z 0-9 + / =.
bool isStandardBase64Text(std::string_view text);

}  // namespace tarnwick::app
