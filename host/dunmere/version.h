#pragma once
// Evidence of the EntraPass version (and edition) that wrote a backup set.
#include <optional>
#include <string>

#include "host/dunmere/time_value.h"

namespace tarnwick::dunmere {

struct Version {
  std::string Edition;      // "SE", "CE", "GE" or empty
  std::string FullVersion;  // as stored in the set
  std::string Evidence;     // where it was read
  TimeValue ObservedAt;
  bool operator==(const Version&) const = default;
};

// No evidence is the empty optional (JSON null where a record holds it).
using VersionRef = std::optional<Version>;

}  // namespace tarnwick::dunmere
