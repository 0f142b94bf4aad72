#pragma once
// Making a cloud-placeholder backup set local: a copy of the agent runs as the console
// user, in that user's session, and reads the set (the service itself never recalls).
#include <chrono>
#include <string>
#include <string_view>

#include "host/sessionfs/access.h"
#include "platform/fs/context.h"

namespace tarnwick::sessionfs {

inline constexpr std::chrono::seconds kHydrationDeadline{600};

// "cloud backup download failed; keep the owning Dropbox desktop signed in and retry"
const Failure& ErrCloudHydrationFailed();

// Success at once unless path lies in a cloud folder of the console user's profile and
// this process is the service; otherwise runs `<agent> --dunmere-hydrate-set <path>`
// as the console user and waits at most 600 s past ctx.
Status EnsureLocal(const platform::fs::Context& ctx, std::string_view path);

// The program started as the hydration child (default: this process's own executable).
void setHydrationProgramForTesting(std::string hostPath);
void setHydrationDeadlineForTesting(std::chrono::nanoseconds deadline);

}  // namespace tarnwick::sessionfs
