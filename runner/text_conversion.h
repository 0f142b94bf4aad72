#pragma once
// Strict text conversions of the runner's inputs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::runner {

// None for unpaired surrogates.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

// The process arguments after the program name; an argument that is not valid
// UTF-8 becomes the empty text, the others stay as they are.
std::vector<std::string> ReadCommandLineArguments(int argc, const char* const* argv);

}  // namespace tarnwick::runner
