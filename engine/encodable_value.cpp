/*
 * Gives EncodableValue one order over all its kinds, which EncodableMap needs for its keys. Lists
 * and maps compare element by element through the same operator, and equality is derived from it.
 */
#include "engine/encodable_value.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace tarnwick::engine {

namespace {

// IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. With `<` a NaN
// would compare equal to every number, and a map key of NaN would collide with all of them.
int64_t totalOrderKey(double v) {
  auto bits = std::bit_cast<int64_t>(v);
  // Negative doubles grow as bit patterns while they fall in value, so flipping all bits but the
  // sign reverses them: -0.0 becomes -1, just under the 0 of +0.0.
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

}  // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b) {
  // Position in the variant decides between kinds, so int32_t 5 sorts before int64_t 1. Past this
  // line both hold the same type, which the unchecked getIf below relies on.
  if (a.index() != b.index()) return a.index() < b.index();
  return std::visit(
      [&b](const auto& left) -> bool {
        using T = std::decay_t<decltype(left)>;
        const auto& right = *b.getIf<T>();
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                              [](const auto& x, const auto& y) {
                                                if (x.first < y.first) return true;
                                                if (y.first < x.first) return false;
                                                return x.second < y.second;
                                              });
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                              [](const EncodableValue& x, const EncodableValue& y) { return x < y; });
        } else if constexpr (std::is_same_v<T, double>) {
          return totalOrderKey(left) < totalOrderKey(right);
        } else {
          return left < right;
        }
      },
      a.variant());
}

// Hence 0.0 and -0.0 differ, and a NaN equals one with the same bits.
bool operator==(const EncodableValue& a, const EncodableValue& b) { return !(a < b) && !(b < a); }

}  // namespace tarnwick::engine
