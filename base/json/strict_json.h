#pragma once
// Strict reading of local and outside JSON: bounded size, no duplicate keys,
// optional refusal of unknown keys. Every JSON input of the system goes through here.
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// Almost every user reads or builds values, so the whole library comes with the reader.
#include <nlohmann/json.hpp>

#include "base/error/error.h"

namespace tarnwick::base {

using Json = nlohmann::ordered_json;

enum class JsonCode {
  tooLarge,       // the text is over the size limit
  byteOrderMark,  // a leading byte-order mark where none is allowed
  syntax,         // not JSON, or trailing data
  tooDeep,        // nested deeper than the reader allows
  duplicateKey,
  notObject,      // the value (or top level) is not an object
  unknownKey,
  badMember,      // a member is missing or of another type
};
using JsonError = Error<JsonCode>;

struct StrictJsonOptions {
  std::size_t maxBytes = 1 << 20;  // refused when the text is longer
  bool allowBom = false;           // a leading UTF-8 byte-order mark is skipped when true
  bool requireObject = true;       // the top-level value must be an object
};

// Parses `text` strictly: rejects text over the limit, trailing data, duplicate keys
// at any depth, and (by default) anything but an object at the top.
std::expected<Json, JsonError> parseStrict(std::string_view text, const StrictJsonOptions& options = {});

// Fails naming the first key of `object` that is not in `allowed`.
std::expected<void, JsonError> checkKnownKeys(const Json& object, std::initializer_list<std::string_view> allowed);

// Typed member readers: missing or wrong-typed members fail with a text naming the key.
std::expected<std::string, JsonError> stringMember(const Json& object, std::string_view key);
std::expected<std::int64_t, JsonError> intMember(const Json& object, std::string_view key);
std::expected<bool, JsonError> boolMember(const Json& object, std::string_view key);

// Optional members: none when the member is missing or of another type.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// Compact serialisation with keys in insertion order. When `escapeHtml` is set, strings
// are written as appendJsonString writes them ('<', '>' and '&' as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, bad UTF-8 as U+FFFD): bytes that other parties
// hash must match theirs exactly.
std::string dumpCompact(const Json& value, bool escapeHtml = false);

}  // namespace tarnwick::base
