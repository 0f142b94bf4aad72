#pragma once
// The structural completion check of a dated set, and cloud hydration of a set.
#include <chrono>
#include <string_view>

#include "host/dunmere/completion_evidence.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

using platform::fs::Result;

// inspectAdmission with the current time and no quiet period.
Result<CompletionEvidence> UploadSetAdmission(const platform::fs::Context& ctx, std::string_view setPath);

// Every caller passes a quiet period of zero, for which no test of recent change is made.
Result<CompletionEvidence> inspectAdmission(const platform::fs::Context& ctx, std::string_view setPath,
                                            const TimeValue& now, std::chrono::nanoseconds quiet);

// Reads every file of a set in the user's own cloud folder, which brings it local.
platform::fs::Status HydrateSet(std::string_view setPath);

}  // namespace tarnwick::dunmere
