#pragma once
// What the structural completion check of a set proves.
#include <string>

#include "host/dunmere/time_value.h"

namespace tarnwick::dunmere {

inline constexpr const char* kCompletionSource =
    "structural admission; measured content stability required; EntraPass completion and restore not verified";

struct CompletionEvidence {
  std::string SetName;
  TimeValue CompletedAt;  // UTC
  std::string Source;
};

}  // namespace tarnwick::dunmere
