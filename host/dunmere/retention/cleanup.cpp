/*
 * Removes backup sets that an outside authority lists for removal, and repairs what an interrupted
 * run left behind. A run first puts held sets back, then inventories the dated folders, asks for a
 * grant and inspects the listed sets twice with a settling wait between. Each set is then renamed
 * into a hold folder, checked and authorised again, renamed under a removing prefix and deleted.
 * These names are the only record of progress between runs: a set under its own name can be put
 * back, one under the removing prefix can only be finished.
 */
#include "host/dunmere/retention/cleanup.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/clock/outside_time.h"
#include "host/dunmere/examine/admission.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/discovery/folder_scan.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/prepared.h"
#include "host/dunmere/retention/safe_removal.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/root.h"
#include "host/sessionfs/windows_names.h"
#include "platform/fs/windows_paths.h"
#include "host/dunmere/fs_helpers.h"

namespace tarnwick::dunmere {

using platform::fs::Context;
using platform::fs::Failure;
using platform::fs::FailureKind;
using platform::fs::FileInfo;
using platform::fs::Result;
using platform::fs::Status;
using platform::fs::fail;
using platform::fs::realDirectory;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

namespace {
using fs_helpers::nowUtc;
using fs_helpers::notFound;

constexpr std::int64_t kLatestServerTime = 9223372036854715807;  // INT64_MAX - 60,000

// Pairs both clocks: wall time can stand in for a server time, while the monotonic reading
// measures the round trip and carries the deadline.
Moment momentOf(const Context& ctx) { return {ctx.clock().now(), ctx.clock().monotonic()}; }
std::string inside(std::string_view folder, std::string_view name) { return std::string(folder) + "\\" + std::string(name); }

// Closes a confined root on every way out.
struct RootCloser {
  // A reference, so the closer must be declared after the root it closes; it is then destroyed
  // first.
  sessionfs::Root& root;
  ~RootCloser() { (void)root.Close(); }
};

// The manifest as seen during the inventory; later inspections are compared with it to notice a
// change.
struct Reported {
  Manifest manifest;
  std::string name;
};

// One grant-driven removal run over the reported sets; the shared deadline moves with
// every fresh grant.
class CleanupRun {
 public:
  CleanupRun(const Context& ctx, const std::string& folder, const std::map<std::string, Reported>& inventory,
             const std::vector<LocalSet>& sets, const AuthorizeCallback& authorize, const PrepareConfig& cfg,
             const RecheckCallback& recheck, const RetentionOptions& options)
      : ctx_(ctx),
        folder_(folder),
        inventory_(inventory),
        sets_(sets),
        authorize_(authorize),
        cfg_(cfg),
        recheck_(recheck),
        options_(options) {}

  // Works in two passes, so one bad entry stops the run before anything is moved. After the wait,
  // sets are removed one by one; a failure ends the run there, and sets already removed stay
  // removed.
  Status run() {
    const Moment started = momentOf(ctx_);
    auto grant = authorize_(ctx_, sets_);
    if (!grant) return fail(grant.error());
    deadline_ = cleanupDeadline(*grant, started, momentOf(ctx_));
    // An empty plan is a normal end: it returns before the validity checks and without waiting.
    if (grant->Remove.empty()) return {};
    if (!stillValid(*grant)) return fail(Failure("invalid cleanup grant"));
    if (cfg_.Settle < std::chrono::seconds(1)) return fail(Failure("retention settling interval must be at least one second"));
    revision_ = grant->Revision;
    for (const auto& entry : grant->Remove) {
      if (auto done = ctx_.err(); !done) return done;
      auto record = identity(entry);
      if (!record) return fail(record.error());
      const std::string path = platform::fs::joinWindows(folder_, entry.SetName);
      if (auto a = inspectAdmission(ctx_, path, nowUtc(ctx_), {}); !a) return fail(a.error());
      auto m = inspectRetention(ctx_, path, "retention-stability", cfg_);
      if (!m) return fail(m.error());
      // A changed set gives a pending failure, which means trying again later, not a broken grant.
      if (!SameContents(*m, (*record)->manifest)) return fail(backupPending("backup changed since retention inspection"));
    }
    // A set that is still being written shows itself by differing between the inspections on
    // either side of this wait.
    if (auto waited = ctx_.wait(cfg_.Settle); !waited) return waited;

    auto root = sessionfs::OpenRoot(folder_);
    if (!root) return fail(root.error());
    RootCloser closer{*root};
    for (const auto& entry : grant->Remove) {
      if (auto done = ctx_.err(); !done) return done;
      auto record = identity(entry);
      if (!record) return fail(record.error());
      // Asked before the inspection, which may take long; the grant is therefore renewed after it,
      // directly before the set is moved.
      if (auto ok = recheck_(ctx_); !ok) return ok;
      const std::string path = platform::fs::joinWindows(folder_, entry.SetName);
      if (auto a = inspectAdmission(ctx_, path, nowUtc(ctx_), {}); !a) return fail(a.error());
      auto m = inspectRetention(ctx_, path, "retention-before-removal", cfg_);
      if (!m) return fail(m.error());
      if (!SameContents(*m, (*record)->manifest)) return fail(backupPending("backup changed since retention inspection"));
      if (auto again = reauthorize(entry); !again) return again;
      // The hold folder is made inside the same folder, so both names lie under the opened root
      // and the set can be moved by a rename.
      auto hold = sessionfs::MkdirTemp(folder_, kHoldPrefix);
      if (!hold) return fail(hold.error());
      const std::string holdName = sessionfs::windowsBase(*hold);
      const std::string held = inside(holdName, entry.SetName);
      // If the set cannot be moved, the hold is still empty and is taken away again.
      if (auto moved = root->Rename(entry.SetName, held); !moved) {
        (void)sessionfs::Remove(*hold);
        return moved;
      }
      if (auto removed = removeHeldSet(*root, entry, held, holdName, (*record)->manifest); !removed) return removed;
    }
    return {};
  }

 private:
  // Reads deadline_, so the deadline must first be computed from the same grant. A grant whose
  // times were refused left no deadline and fails here.
  bool stillValid(const CleanupGrant& grant) const {
    return grant.SiteID == cfg_.SiteID && grant.Epoch == cfg_.Epoch && deadline_ && ctx_.clock().monotonic() < *deadline_;
  }

  // The hash finds the set and the name must agree with it, so a grant cannot pair one set's hash
  // with another's name. The pointer leads into inventory_, which the run does not change.
  Result<const Reported*> identity(const RemovalEntry& entry) const {
    auto it = inventory_.find(entry.ManifestHash);
    if (it == inventory_.end() || it->second.manifest.SetName != entry.SetName || !dataName(entry.SetName))
      return fail(Failure("cleanup identity mismatch"));
    return &it->second;
  }

  // Sends the same full list as the first request and replaces the shared deadline. A new revision
  // stops the run even if this set is still listed, because the remaining plan came from the old
  // one.
  Status reauthorize(const RemovalEntry& entry) {
    const Moment started = momentOf(ctx_);
    auto fresh = authorize_(ctx_, sets_);
    if (!fresh) return fail(fresh.error());
    deadline_ = cleanupDeadline(*fresh, started, momentOf(ctx_));
    if (!stillValid(*fresh) || fresh->Revision != revision_) return fail(Failure("cleanup authority changed"));
    const bool listed = std::any_of(fresh->Remove.begin(), fresh->Remove.end(), [&](const RemovalEntry& e) {
      return e.ManifestHash == entry.ManifestHash && e.SetName == entry.SetName;
    });
    if (!listed) return fail(Failure("cleanup plan changed"));
    return {};
  }

  Status removeHeldSet(sessionfs::Root& root, const RemovalEntry& entry, const std::string& held, const std::string& hold,
                       const Manifest& reported) {
    // Follows the set through its renames, so that restoring starts from wherever it is now.
    std::string current = held;
    // Counted by the removal through a pointer, so the number is known even when the removal
    // fails; zero means that the set is still whole.
    std::int64_t removedEntries = 0;
    bool removedAll = false;
    auto result = [&]() -> Status {
      // The set is read once more in its hold, as a writer may have changed it between the last
      // inspection and the rename.
      auto m = inspectRetention(ctx_, platform::fs::joinWindows(folder_, held), "retention-quarantine", cfg_);
      if (!m) return fail(m.error());
      if (!SameContents(*m, reported)) return fail(backupPending("backup changed during retention cleanup"));
      if (auto ok = recheck_(ctx_); !ok) return ok;
      if (auto again = reauthorize(entry); !again) return again;
      // From here on the set may lose entries: it leaves the dated names first, so that
      // whatever remains after a failure or a crash is never taken for a backup.
      const std::string removing = inside(hold, std::string(kRemovingPrefix) + entry.SetName);
      if (auto marked = root.Rename(held, removing); !marked) return marked;
      current = removing;
      if (!deadline_) return fail(platform::fs::errDeadlineExceeded());
      // Deletion ends with the grant: the bounded context carries the deadline that reauthorize
      // has just renewed.
      const Context bounded = ctx_.withDeadline(*deadline_);
      auto removal = options_.removalRoot ? options_.removalRoot(root) : std::make_unique<SessionRetentionRoot>(root);
      if (auto gone = removeRetainedTree(bounded, *removal, removing, &removedEntries); !gone)
        return fail(Failure::wrap("remove retained tree: %w", gone.error()));
      // Set before the hold folder is removed: if only that last step fails, there is no set left
      // to put back, and the failure is still returned.
      removedAll = true;
      return removeWithSharingRetry(bounded, *removal, hold);
    }();
    if (!removedAll) restoreHeldSet(root, entry.SetName, current, hold, removedEntries == 0);
    return result;
  }

  // Puts an untouched held set back under its name; a set that lost entries stays in
  // its hold folder under the removing name, for review.
  void restoreHeldSet(sessionfs::Root& root, const std::string& name, const std::string& current, const std::string& hold,
                      bool untouched) {
    if (!untouched) return;
    auto there = root.Lstat(name);
    // Renames only when the name is reported as not found, so that a set which has taken the name
    // meanwhile is left alone.
    if (!there && notFound(there.error())) (void)root.Rename(current, name);
    (void)root.Remove(hold);
  }

  // References, not copies: the arguments must outlive the run. cleanupListedSets ensures this by
  // building and running it in one expression, with the inventory and list as its locals.
  const Context& ctx_;
  const std::string& folder_;
  const std::map<std::string, Reported>& inventory_;
  const std::vector<LocalSet>& sets_;
  const AuthorizeCallback& authorize_;
  const PrepareConfig& cfg_;
  const RecheckCallback& recheck_;
  const RetentionOptions& options_;
  Deadline deadline_;
  std::int64_t revision_ = 0;
};

// What a hold folder turned out to be.
enum class Hold { Restored, AwaitsReview };

// Judges one hold folder by its content: empty means remove it, a set under the removing prefix
// waits, and a single dated folder goes back to its own name. Other content is an error and stays
// as it is.
Result<Hold> restoreOneHold(const Context& ctx, sessionfs::Root& root, const FileInfo& listed) {
  if (auto done = ctx.err(); !done) return fail(done.error());
  auto info = root.Lstat(listed.name);
  if (!info) return fail(info.error());
  if (!realDirectory(*info)) return fail(Failure("unsafe retention recovery directory"));
  // Two entries are enough to tell none, one and several apart; reaching the end of the data early
  // is no failure.
  auto listing = root.ReadDir(listed.name, 2);
  if (listing.failure && !listing.failure->hasKind(FailureKind::EndOfData)) return fail(*listing.failure);
  auto done = [](Status st) -> Result<Hold> {
    if (!st) return fail(st.error());
    return Hold::Restored;
  };
  // A run can stop before the set is moved in or after it is deleted, leaving an empty hold.
  if (listing.entries.empty()) return done(root.Remove(listed.name));
  // A set whose removal began lost entries: it is never put back as a backup and never
  // touched again; it waits in its hold folder until somebody looks at it.
  if (listing.entries.size() == 1 && listing.entries[0].name.starts_with(kRemovingPrefix)) return Hold::AwaitsReview;
  if (listing.entries.size() != 1 || !realDirectory(listing.entries[0]) || !dataName(listing.entries[0].name))
    return fail(Failure("ambiguous retention recovery directory"));
  const std::string name = listing.entries[0].name;
  const std::string held = inside(listed.name, name);
  auto heldInfo = root.Lstat(held);
  if (!heldInfo) return fail(heldInfo.error());
  if (heldInfo->isLink()) return fail(Failure("unsafe retention recovery set"));
  auto there = root.Lstat(name);
  // The name must be proven free; a failed lookup for another reason counts as taken, so nothing
  // is renamed on a guess.
  if (there || !notFound(there.error())) return fail(Failure("retention recovery name already exists"));
  if (auto moved = root.Rename(held, name); !moved) return fail(moved.error());
  return done(root.Remove(listed.name));
}

// Puts back what hold folders hold; gives how many hold folders were restored or
// removed and how many await review.
struct HoldCounts {
  std::size_t restored = 0;
  std::vector<std::string> review;  // hold folders that keep a partly removed set
};

// Ends at the first hold that cannot be judged, so one ambiguous folder blocks the cleanup that
// would follow. Holds awaiting review are collected and do not count as restored.
Result<HoldCounts> restoreHolds(const Context& ctx, const std::string& folder) {
  auto root = sessionfs::OpenRoot(folder);
  if (!root) return fail(root.error());
  RootCloser closer{*root};
  auto listing = sessionfs::ReadDir(folder);
  if (listing.failure) return fail(*listing.failure);
  HoldCounts counts;
  for (const auto& e : listing.entries) {
    if (!e.name.starts_with(kHoldPrefix)) continue;
    auto hold = restoreOneHold(ctx, *root, e);
    if (!hold) return fail(hold.error());
    if (*hold == Hold::AwaitsReview) counts.review.push_back(e.name);
    else ++counts.restored;
  }
  return counts;
}

// Finishes the removal of partly removed sets: a grant had listed each, and what is left
// of it is no backup any more. It runs only while the service still allows deletion, and
// through the same link-free, sharing-aware removal as any other set.
Status finishPartlyRemoved(const Context& ctx, const std::string& folder, const std::vector<std::string>& holds, const RecheckCallback& recheck,
                           const RetentionOptions& options) {
  // Calling an empty std::function would throw, so a caller without a recheck is turned away with
  // a failure.
  if (!recheck) return fail(Failure("retention authority required"));
  if (auto ok = recheck(ctx); !ok) return ok;
  auto root = sessionfs::OpenRoot(folder);
  if (!root) return fail(root.error());
  RootCloser closer{*root};
  auto removal = options.removalRoot ? options.removalRoot(*root) : std::make_unique<SessionRetentionRoot>(*root);
  for (const auto& hold : holds) {
    if (auto done = ctx.err(); !done) return done;
    // Listed again because the other sets were cleaned up since the first look; the hold must
    // still contain one folder with the removing prefix.
    auto listing = root->ReadDir(hold, 2);
    if (listing.failure && !listing.failure->hasKind(FailureKind::EndOfData)) return fail(*listing.failure);
    if (listing.entries.size() != 1 || !realDirectory(listing.entries[0]) || !listing.entries[0].name.starts_with(kRemovingPrefix))
      return fail(Failure("ambiguous retention recovery directory"));
    if (auto gone = removeRetainedTree(ctx, *removal, inside(hold, listing.entries[0].name)); !gone) return gone;
    // The hold goes last, once the tree inside it is gone.
    if (auto gone = removeWithSharingRetry(ctx, *removal, hold); !gone) return gone;
  }
  return {};
}

}  // namespace

const Failure& ErrRetentionRecovered() {
  static const Failure f("retention recovery restored; fresh sync required");
  return f;
}

const Failure& ErrRetentionReview() {
  static const Failure f("partly removed retention set requires review");
  return f;
}

// Compared with is() in cleanupListedSets, where it means skipping the folder for now and not
// ending the cleanup.
const Failure& errEmptyRetentionUnsettled() {
  static const Failure f("empty retention folder has not settled");
  return f;
}

// Turns a grant's server times into a local monotonic deadline, or gives none when they are
// unusable. The whole round trip is charged to the grant: ServerTime 1000 and Expires 6000 with 2
// s between started and received leave 3 s from received, if kGrantLifeMs admits the span. A
// ServerTime of 0 takes the local wall clock at receipt, and nothing is subtracted.
std::optional<std::chrono::steady_clock::time_point> cleanupDeadline(const CleanupGrant& grant, const Moment& started,
                                                                     const Moment& received) {
  std::int64_t t = grant.ServerTime;
  if (t == 0) t = std::chrono::duration_cast<std::chrono::milliseconds>(received.wall.time_since_epoch()).count();
  // The order matters: t is held to kLatestServerTime before kGrantLifeMs is added, which leaves
  // 60,000 of headroom, and Expires above a non-negative t keeps the later subtraction positive.
  if (t < 0 || t >= grant.Expires || t > kLatestServerTime || grant.Expires > t + kGrantLifeMs) return std::nullopt;
  std::chrono::nanoseconds remaining = std::chrono::milliseconds(grant.Expires - t);
  if (grant.ServerTime != 0) remaining -= received.mono - started.mono;
  if (remaining <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return received.mono + remaining;
}

Result<Manifest> inspectRetention(const Context& ctx, const std::string& setPath, const std::string& stage, const PrepareConfig& cfg) {
  InspectionProgress progress;
  if (cfg.Inspection) progress = cfg.Inspection(stage);
  return InspectContext(ctx, setPath, cfg.SiteID, cfg.HostID, std::nullopt, nowUtc(ctx), progress);
}

// Holds that await review do not make this fail; only a hold that cannot be judged or put back
// does.
Status restoreRetentionHolds(const Context& ctx, const std::string& folder) {
  auto counts = restoreHolds(ctx, folder);
  if (!counts) return fail(counts.error());
  return {};
}

// Removes a dated folder tree that contains nothing but folders. The whole tree is walked first,
// so a file, a link, a recent change or too many folders stops it before anything is deleted.
Status removeEmptyRemnant(const Context& ctx, const std::string& folder, const std::string& name, const RecheckCallback& recheck,
                          std::size_t folderLimit) {
  auto root = sessionfs::OpenRoot(folder);
  if (!root) return fail(root.error());
  RootCloser closer{*root};
  const auto cutoff = ctx.clock().now() - kEmptyRemnantAge;
  std::vector<std::string> collected;
  std::function<Status(const std::string&)> walk = [&](const std::string& path) -> Status {
    if (auto done = ctx.err(); !done) return done;
    // Tested before adding: with a limit of 2 the third folder fails.
    if (collected.size() >= folderLimit) return fail(Failure("empty retention entry limit reached"));
    auto info = root->Lstat(path);
    if (!info) return fail(info.error());
    if (!realDirectory(*info)) return fail(Failure("empty retention folder changed"));
    // A time past what the clock holds is later than any cutoff, one before 1970 earlier.
    const auto modified = base::outsideTimeFromSeconds(info->modified.seconds, info->modified.nanos);
    const bool settled = modified ? *modified <= cutoff : modified.error().code == base::OutsideTimeCode::beforeRange;
    if (!settled) return fail(errEmptyRetentionUnsettled());
    collected.push_back(path);
    auto listing = root->ReadDir(path, 0);
    if (listing.failure && !listing.failure->hasKind(FailureKind::EndOfData)) return fail(*listing.failure);
    std::sort(listing.entries.begin(), listing.entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    for (const auto& e : listing.entries)
      if (auto r = walk(inside(path, e.name)); !r) return r;
    return {};
  };
  if (auto walked = walk(name); !walked) return walked;
  if (!recheck) return fail(Failure("retention authority required"));
  if (auto ok = recheck(ctx); !ok) return ok;
  SessionRetentionRoot removal(*root);
  // Parents were collected before their children, so the reverse order empties each folder first:
  // x, x\a, x\a\b, x\c are removed as x\c, x\a\b, x\a, x.
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
    if (auto done = ctx.err(); !done) return done;
    if (auto gone = removeRetentionEntry(ctx, removal, *it, true); !gone) return gone;
  }
  return {};
}

Status CleanupInventory(const Context& ctx, const std::string& folder, const AuthorizeCallback& authorize, const RecheckCallback& recheck,
                        const PrepareConfig& cfg) {
  return CleanupInventoryWithOptionsForTesting(ctx, folder, authorize, recheck, cfg, RetentionOptions{});
}

static Status cleanupListedSets(const Context& ctx, const std::string& folder, const AuthorizeCallback& authorize,
                                const RecheckCallback& recheck, const PrepareConfig& cfg, const RetentionOptions& limits);

Status CleanupInventoryWithOptionsForTesting(const Context& ctx, const std::string& folder, const AuthorizeCallback& authorize,
                                             const RecheckCallback& recheck, const PrepareConfig& cfg, const RetentionOptions& limits) {
  auto holds = restoreHolds(ctx, folder);
  if (!holds) return fail(holds.error());
  // Restored sets are back under their dated names, so the run stops and asks for a fresh sync
  // before a plan is made with them. Cleared empty holds count here too.
  if (holds->restored > 0) return fail(ErrRetentionRecovered());
  // The other sets are cleaned up first; then the removal of a partly removed set is
  // finished, and only a set that could not be finished is left for review.
  auto result = cleanupListedSets(ctx, folder, authorize, recheck, cfg, limits);
  if (!result || holds->review.empty()) return result;
  // Whatever stopped the finishing, the caller gets the review failure; the specific cause is not
  // passed on.
  if (auto finished = finishPartlyRemoved(ctx, folder, holds->review, recheck, limits); !finished) return fail(ErrRetentionReview());
  return {};
}

static Status cleanupListedSets(const Context& ctx, const std::string& folder, const AuthorizeCallback& authorize,
                                const RecheckCallback& recheck, const PrepareConfig& cfg, const RetentionOptions& limits) {

  auto listing = sessionfs::ReadDir(folder);
  if (listing.failure) return fail(*listing.failure);
  std::map<std::string, Reported> inventory;
  std::vector<LocalSet> sets;
  for (const auto& e : listing.entries) {
    if (auto done = ctx.err(); !done) return done;
    if (!e.isDirectory() || e.isLink() || !dataName(e.name)) continue;
    // Counts only sets already taken into the inventory; empty remnants do not use up the limit.
    if (sets.size() >= limits.reportedSets) return fail(Failure("local retention inventory limit reached"));
    const std::string path = platform::fs::joinWindows(folder, e.name);
    auto empty = emptyBackupTree(ctx, path);
    if (!empty) return fail(empty.error());
    if (*empty) {
      auto remnant = removeEmptyRemnant(ctx, folder, e.name, recheck, limits.remnantFolders);
      // An empty folder that changed recently may be a backup just starting, so it is passed over;
      // other failures end the cleanup.
      if (!remnant && !remnant.error().is(errEmptyRetentionUnsettled())) return remnant;
      continue;
    }
    if (auto a = inspectAdmission(ctx, path, nowUtc(ctx), {}); !a) return fail(a.error());
    auto m = inspectRetention(ctx, path, "retention-inventory", cfg);
    if (!m) return fail(m.error());
    auto id = ContentID(*m);
    if (!id) return fail(id.error());
    // Grants name sets by this identity, so two folders with equal content could not be told
    // apart.
    if (inventory.contains(*id)) return fail(Failure("ambiguous cleanup identity"));
    inventory.emplace(*id, Reported{std::move(*m), e.name});
    sets.push_back(LocalSet{*id, e.name});
  }
  // Without sets no grant is requested.
  if (sets.empty()) return {};
  return CleanupRun(ctx, folder, inventory, sets, authorize, cfg, recheck, limits).run();
}

}  // namespace tarnwick::dunmere
