#pragma once
// ASCII-only case folding: header names, Windows names and protocol tokens compare
// this way, whatever the process locale.
#include <string>
#include <string_view>

namespace tarnwick::base {

std::string asciiLower(std::string_view s);
bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b);
// `s` without the ASCII white space (space, tab, CR, LF, FF, VT) at either end; a view into `s`.
std::string_view asciiTrim(std::string_view s);

}  // namespace tarnwick::base
