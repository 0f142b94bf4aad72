#pragma once
// UTF-8 output for text that arrives as code points or UTF-16 units.
#include <string>

namespace tarnwick::base {

// Appends the UTF-8 form of `cp`; the caller ensures it is a scalar value (not a surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace tarnwick::base
