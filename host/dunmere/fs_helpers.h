#pragma once
// Small readings of the file layer that several of the backup engine's steps share. A source
// takes them into its anonymous namespace with a using-declaration (using fs_helpers::notFound;).
#include "base/clock/clock.h"
#include "host/dunmere/time_value.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere::fs_helpers {

// The context clock's time, in UTC.
inline TimeValue nowUtc(const platform::fs::Context& ctx) { return TimeValue::fromSystem(ctx.clock().now()).utc(); }
inline bool notFound(const platform::fs::Failure& f) { return f.hasKind(platform::fs::FailureKind::NotFound); }
// A failure of no particular kind, with its text.
inline platform::fs::Failure plain(const char* text) { return platform::fs::Failure(text); }

}  // namespace tarnwick::dunmere::fs_helpers
