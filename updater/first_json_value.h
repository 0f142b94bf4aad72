#pragma once
// Readers of a stream that carries one JSON object and perhaps more after it (a pipe
// message, a signed payload) take only the first object, as a streaming decoder would.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"

namespace tarnwick::updater {

// The length of the first complete JSON object in `text` (leading white space
// included), or nullopt when the text does not yet hold one.
std::optional<std::size_t> endOfFirstObject(std::string_view text);

// The first JSON object of `text`, read strictly; what follows it is ignored.
std::expected<base::Json, std::string> parseFirstObject(std::string_view text, std::size_t maxBytes);

}  // namespace tarnwick::updater
