#pragma once
// JSON text for bytes that others hash or sign (content identity, manifests, request
// bodies, pipe replies): our own writer, so the escaping is fixed and cannot drift with
// a library.
#include <string>
#include <string_view>

namespace tarnwick::base {

// Appends s as a quoted JSON string: '"' and '\' escaped, \b \f \n \r \t, other
// controls as \u00XX (lowercase hex), '<' '>' '&' as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 bytes as U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

std::string jsonString(std::string_view s);

}  // namespace tarnwick::base
