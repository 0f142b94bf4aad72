#pragma once
// Reading the arguments of the calls windows make to each other.
#include <optional>
#include <string>

#include "engine/encodable_value.h"

namespace tarnwick::app {

// A text argument as sent; empty for anything else.
std::string textOf(const engine::EncodableValue& argument);
// The window id that "hide" and "show" name: a map with an integer "id" as the
// sub-windows send it, or the same as JSON text.
std::optional<int> idArgument(const engine::EncodableValue& argument);

}  // namespace tarnwick::app
