#pragma once
// Strict reading of local and outside JSON: bounded size, no duplicate keys,
// optional refusal of unknown keys. Every JSON input of the system goes through here.
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// A JSON number as a whole number: an integer within the int64 range, or a finite float
// truncated toward zero when the result is within it; none for anything else. Converting a
// float outside the range (1e300, or infinity from 1e999) to an integer is undefined.
template <class J>
std::optional<std::int64_t> truncatedInteger(const J& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.template get<double>());
  // 2^63 is exact as a double; every finite double below it converts.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// truncatedInteger when the result also fits an int.
template <class J>
std::optional<int> truncatedInt(const J& value) {
  const auto n = truncatedInteger(value);
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
  return static_cast<int>(*n);
}

// Compact serialisation with keys in insertion order. When `escapeHtml` is set, strings
// are written as appendJsonString writes them ('<', '>' and '&' as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, bad UTF-8 as U+FFFD): bytes that other parties
// hash must match theirs exactly.
std::string dumpCompact(const Json& value, bool escapeHtml = false);

}  // namespace tarnwick::base
