#pragma once
// A source of bytes read at given offsets (the bounded metadata reader, a budget around
// it, or the inspection's capturing reader).
#include <cstdint>
#include <span>

#include "platform/fs/open_file.h"

namespace tarnwick::dunmere {

using platform::fs::ReadOutcome;

class PositionalSource {
 public:
  virtual ~PositionalSource() = default;
  // Reads exactly buffer.size() bytes at offset, fewer only together with a failure.
  virtual ReadOutcome ReadAt(std::span<char> buffer, std::int64_t offset) = 0;
};

}  // namespace tarnwick::dunmere
