#pragma once
// The JSON forms of the backup records that leave the engine as bytes: manifest.json
// inside the archive (compact) and prepared.json in a staging job (indented). Both
// escape as a standard encoder does by default, so the bytes never drift.
#include <string>
#include <string_view>

#include "host/dunmere/manifest.h"
#include "host/dunmere/prepared.h"

namespace tarnwick::dunmere {

// Compact JSON of a manifest, members in the record's order, a missing version as null.
std::string manifestJson(const Manifest& manifest);

// JSON of a staged set, indented by two blanks per level, no trailing line feed.
std::string preparedJson(const Prepared& prepared);

// Re-indents compact JSON (two blanks per level, "key": value); string contents are
// copied unchanged and empty arrays and objects stay "[]" and "{}".
std::string indentJson(std::string_view compact);

}  // namespace tarnwick::dunmere
