#pragma once
// Unicode case folding of UTF-8 names: two names that Windows takes for one file
// (Ä and ä) fold to the same text. Every comparison of backup names uses this one fold.
#include <string>
#include <string_view>

namespace tarnwick::base {

// Whether s is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool validUtf8(std::string_view s);

// The lower-case form of s, code point by code point; an undecodable byte becomes U+FFFD.
std::string unicodeFold(std::string_view s);

}  // namespace tarnwick::base
