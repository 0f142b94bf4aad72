#pragma once
// Retention of the backup folder under grants of the web service: the dated sets are
// reported by content identity, and a set that a short-lived grant lists is removed
// only after its checks pass again right before the move into a hold folder and again
// inside it. A hold folder left by a crash is put back before anything else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dunmere/manifest.h"
#include "host/dunmere/package/prepare_config.h"
#include "host/sessionfs/root.h"
#include "platform/fs/context.h"
#include "platform/fs/failure.h"

namespace tarnwick::dunmere {

struct RemovalEntry {
  std::string ManifestHash;
  std::string SetName;
};

struct CleanupGrant {
  std::string SiteID;
  std::uint64_t Epoch = 0;
  std::int64_t Revision = 0;
  std::int64_t Expires = 0;     // ms since the epoch, server time
  std::int64_t ServerTime = 0;  // ms since the epoch; 0: not given
  std::vector<RemovalEntry> Remove;
};

struct LocalSet {
  std::string ManifestHash;
  std::string SetName;
};

using AuthorizeCallback = std::function<platform::fs::Result<CleanupGrant>(const platform::fs::Context&, const std::vector<LocalSet>&)>;
using RecheckCallback = std::function<platform::fs::Status(const platform::fs::Context&)>;

inline constexpr std::string_view kHoldPrefix = ".dunmere-retention-";
// A held set whose removal has begun carries this prefix inside its hold folder: it is
// no dated set any more and is never put back or offered again.
inline constexpr std::string_view kRemovingPrefix = "removing-";
inline constexpr std::int64_t kGrantLifeMs = 60000;
inline constexpr std::chrono::hours kEmptyRemnantAge{1};

class RetentionDirectoryRoot;

struct RetentionOptions {
  std::size_t reportedSets = 1000;
  std::size_t remnantFolders = 100000;
  // The root the removals go through; tests wrap it to hold entries open.
  std::function<std::unique_ptr<RetentionDirectoryRoot>(sessionfs::Root&)> removalRoot;
};

// "retention recovery restored; fresh sync required"
const platform::fs::Failure& ErrRetentionRecovered();
// "partly removed retention set requires review": a hold folder keeps a set whose
// removal began and could not be finished in this run (deletion no longer allowed, or the
// remains could not be removed); the run cleaned up the other sets and reports this at
// its end.
const platform::fs::Failure& ErrRetentionReview();
// "empty retention folder has not settled"
const platform::fs::Failure& errEmptyRetentionUnsettled();

platform::fs::Status CleanupInventory(const platform::fs::Context& ctx, const std::string& folder, const AuthorizeCallback& authorize,
                                      const RecheckCallback& recheck, const PrepareConfig& cfg);
platform::fs::Status CleanupInventoryWithOptionsForTesting(const platform::fs::Context& ctx, const std::string& folder,
                                                           const AuthorizeCallback& authorize, const RecheckCallback& recheck,
                                                           const PrepareConfig& cfg, const RetentionOptions& options);

// Puts back what hold folders hold after an interrupted run.
platform::fs::Status restoreRetentionHolds(const platform::fs::Context& ctx, const std::string& folder);

// Removes a dated folder that holds folders only, once all of them are an hour old.
platform::fs::Status removeEmptyRemnant(const platform::fs::Context& ctx, const std::string& folder, const std::string& name,
                                        const RecheckCallback& recheck, std::size_t folderLimit = 100000);

// The moment (on the monotonic clock) a grant ends, or none when it is not acceptable.
struct Moment {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
};
std::optional<std::chrono::steady_clock::time_point> cleanupDeadline(const CleanupGrant& grant, const Moment& started,
                                                                     const Moment& received);

// The set's manifest, with the configuration's progress observer for the stage.
platform::fs::Result<Manifest> inspectRetention(const platform::fs::Context& ctx, const std::string& setPath, const std::string& stage,
                                                const PrepareConfig& cfg);

}  // namespace tarnwick::dunmere
