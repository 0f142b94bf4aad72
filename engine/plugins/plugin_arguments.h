#pragma once
// Reading the arguments of plugin method calls. Arguments come from the UI module and
// are checked like any outside input: a field of the wrong type reads as missing, and
// handlers answer "BAD_ARGS" for what they need and did not get.
#include <QRect>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace tarnwick::engine::plugins {

inline constexpr const char* kBadArguments = "BAD_ARGS";

// The value under `key` when `arguments` is a map holding it.
const EncodableValue* field(const EncodableValue& arguments, const char* key);
// A 32- or 64-bit integer.
std::optional<int64_t> intField(const EncodableValue& arguments, const char* key);
// A finite number, integer or floating-point.
std::optional<double> numberField(const EncodableValue& arguments, const char* key);
std::optional<bool> boolField(const EncodableValue& arguments, const char* key);
std::optional<std::string> textField(const EncodableValue& arguments, const char* key);
// A list whose every item is a text.
std::optional<std::vector<std::string>> textListField(const EncodableValue& arguments, const char* key);

// A rectangle travels as {"left", "top", "width", "height"}, floating-point numbers.
EncodableValue rectValue(const QRect& rect);
// None unless all four numbers are present, the size is not negative and every value
// lies within ±1,000,000.
std::optional<QRect> rectField(const EncodableValue& arguments, const char* key = nullptr);

void answerBadArguments(MethodResult& result, const std::string& what);

}  // namespace tarnwick::engine::plugins
