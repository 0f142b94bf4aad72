#pragma once
// Turns one dated backup set into a staging job: completion evidence, two inspections
// a settle time apart, room in the staging area, the plain archive, a third inspection,
// the encrypted archive and its digest, recorded in prepared.json. Only a set that
// stayed the same across all three inspections is ever staged.
#include <functional>
#include <string_view>

#include "host/dunmere/completion_evidence.h"
#include "host/dunmere/package/prepare_config.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/version.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

// The worker's completion adapter: (ctx, set path) -> evidence that the set was written.
using CompletionAdapter = std::function<platform::fs::Result<CompletionEvidence>(const platform::fs::Context&, std::string_view)>;

// source: the dated set folder; job: the job folder to create, outside source (Windows
// paths). Waits use ctx's clock.
platform::fs::Result<Prepared> Prepare(const platform::fs::Context& ctx, std::string_view source, std::string_view job,
                                       const VersionRef& observed, const CompletionAdapter& completion, const PrepareConfig& cfg);

// Prepare with `afterPackaging` (when set) run once backup.zip is written and before the
// set is inspected again.
platform::fs::Result<Prepared> PrepareWithPackagingHook(const platform::fs::Context& ctx, std::string_view source,
                                                        std::string_view job, const VersionRef& observed,
                                                        const CompletionAdapter& completion, const PrepareConfig& cfg,
                                                        const std::function<void()>& afterPackaging);

}  // namespace tarnwick::dunmere
