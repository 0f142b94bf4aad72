#pragma once
// Whether one Windows path is another or lies inside it, judged as Windows would:
// volume names and path elements compared without regard to ASCII case.
#include <string_view>

namespace tarnwick::dunmere {

// True when target is base itself or below it. Paths on different volumes are never
// inside each other.
bool sameOrInside(std::string_view base, std::string_view target);

}  // namespace tarnwick::dunmere
