/*
 * Reads the loosely typed arguments of calls between windows, giving empty text or no id where the
 * type does not fit.
 */
#include "app/window/window_calls.h"

#include "base/json/strict_json.h"

namespace tarnwick::app {

std::string textOf(const engine::EncodableValue& argument) {
  const std::string* text = argument.getIf<std::string>();
  return text ? *text : std::string();
}

std::optional<int> idArgument(const engine::EncodableValue& argument) {
  if (const auto* map = argument.getIf<engine::EncodableMap>()) {
    auto it = map->find(engine::EncodableValue("id"));
    if (it == map->end()) return std::nullopt;
    // getIf matches the stored type, so both integer widths are tried.
    if (const auto* id = it->second.getIf<int64_t>()) return static_cast<int>(*id);
    if (const auto* id = it->second.getIf<int32_t>()) return *id;
    return std::nullopt;
  }
  auto parsed = base::parseStrict(textOf(argument));
  // Only a JSON integer counts: {"id": 3} gives 3, {"id": "3"} none.
  if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_number_integer()) return std::nullopt;
  return (*parsed)["id"].get<int>();
}

}  // namespace tarnwick::app
