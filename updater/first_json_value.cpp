/*
 * Finds where the first JSON object of a text ends by counting brackets outside strings, then
 * gives only that slice to the strict parser.
 */
#include "updater/first_json_value.h"

#include <nlohmann/json.hpp>

namespace tarnwick::updater {

// Brackets inside strings are skipped, and an escaped quote does not end a string: {"a":"}"}x
// gives 9, leaving out the x.
std::optional<std::size_t> endOfFirstObject(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  int depth = 0;
  bool inString = false, escaped = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

std::expected<base::Json, std::string> parseFirstObject(std::string_view text, std::size_t maxBytes) {
  auto end = endOfFirstObject(text);
  if (!end) {
    // Let the strict reader name what is wrong with the text.
    auto parsed = base::parseStrict(text, {.maxBytes = maxBytes});
    if (!parsed) return std::unexpected(parsed.error().message);
    return std::unexpected("JSON object is incomplete");
  }
  // The scan counts brackets without matching their kinds, so {] also passes it; this parse
  // decides whether the slice is valid. The size limit applies to the slice, not to what follows
  // it.
  auto first = base::parseStrict(text.substr(0, *end), {.maxBytes = maxBytes});
  if (!first) return std::unexpected(first.error().message);
  return std::move(*first);
}

}  // namespace tarnwick::updater
