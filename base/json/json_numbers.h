#pragma once
// Whole numbers from JSON numbers that may be floats: what an integer field of an outside
// reply reads as, without the undefined conversion of a float beyond the integers.
#include <cmath>
#include <cstdint>
#include <optional>

namespace tarnwick::base {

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

}  // namespace tarnwick::base
