#pragma once
// The job folders of the staging root: a canonical job per set, and beside it the
// replacement, previous, abandoned and quarantined folders. Every operation leaves the
// folders in a state that the next cycle recognises, whatever step it stops at; what it
// does not recognise it never deletes, moves or follows. Job names are relative to the
// root.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/dunmere/package/prepare_config.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere/worker/staging_root.h"
#include "platform/fs/context.h"
#include "platform/fs/file_info.h"

namespace tarnwick::dunmere {

inline constexpr std::string_view kReplacementSuffix = ".replacement";
inline constexpr std::string_view kPreviousSuffix = ".previous";
inline constexpr std::string_view kAbandonedSuffix = ".abandoned";
inline constexpr std::string_view kIncompleteSuffix = ".incomplete";
// A job whose staged archive failed its check, kept for a look; no cycle reads it.
inline constexpr std::string_view kDamagedSuffix = ".damaged";
inline constexpr std::int64_t kMaxPrunableArchiveBytes = 5368709120;  // 5 GiB

// Moves an interrupted preparation aside to job + ".incomplete" (discarding an older one).
platform::fs::Status quarantineIncompleteStaging(const StagingRoot& root, std::string_view job);

// The job's prepared.json when it belongs to this set and configuration; not found is
// passed on as it is.
platform::fs::Result<Prepared> readPreparedJob(const StagingRoot& root, std::string_view job, std::string_view name,
                                               const PrepareConfig& cfg);

// Whether the job's receipt matches p; an unreadable or oversized receipt counts as none.
platform::fs::Result<bool> preparedJobVerified(const StagingRoot& root, std::string_view job, const Prepared& p);

platform::fs::Status writeVerificationReceipt(const StagingRoot& root, std::string_view job, const Prepared& p, const TimeValue& now);

// The entries of a saved job, each a regular file of the six a saved job may hold.
platform::fs::Result<std::vector<platform::fs::FileInfo>> savedStagingEntries(const StagingRoot& root, std::string_view job,
                                                                              std::string_view name, const PrepareConfig& cfg);

// Removes a saved job, prepared.json last, or an empty real folder.
platform::fs::Status discardSavedStaging(const StagingRoot& root, std::string_view job, std::string_view name,
                                         const PrepareConfig& cfg);

// Moves the saved job `from` to `to`, discarding a saved job there first.
platform::fs::Status saveStaging(const StagingRoot& root, std::string_view from, std::string_view to, std::string_view name,
                                 const PrepareConfig& cfg);

// Puts canonical + ".previous" back when an interrupted promotion left no canonical job.
platform::fs::Status recoverStagingPromotion(const StagingRoot& root, std::string_view canonical, std::string_view name,
                                             const PrepareConfig& cfg);

// Makes the verified replacement the canonical job, keeping the old one as previous.
platform::fs::Status promoteReplacement(const StagingRoot& root, std::string_view canonical, std::string_view name,
                                        const PrepareConfig& cfg);

bool verifiedStagingForPruning(const StagingRoot& root, std::string_view job, std::string_view name, const PrepareConfig& cfg);

// Removes the verified staging of this site's sets that are not in `selected`.
platform::fs::Status pruneUnselectedVerifiedStaging(const platform::fs::Context& ctx, const StagingRoot& root,
                                                    const std::set<std::string>& selected, const PrepareConfig& cfg);

}  // namespace tarnwick::dunmere
