/*
 * Brings one backup set to the point where the server has it and a local receipt records that.
 * syncSet repairs an interrupted promotion, finds or prepares the job folder that matches the
 * source, and then offers a receipted job or uploads it, writes the receipt and promotes a
 * replacement. The configuration is read again before the broker is asked, and the source is
 * inspected again before success is reported. The bool of the result is true once an upload has
 * its receipt or a promotion was attempted, so it can stand beside a failure.
 */
#include <fcntl.h>

#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/package/output_file.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/dunmere/worker/staging_jobs.h"
#include "host/dunmere/worker/worker.h"
#include "platform/fs/windows_paths.h"
#include "host/dunmere/fs_helpers.h"

namespace tarnwick::dunmere {

using platform::fs::FailureKind;
using platform::fs::fail;

namespace {
using fs_helpers::notFound;
using fs_helpers::nowUtc;

// This name has to stay among kSavedNames in staging_jobs.cpp, or a job holding the marker is no
// longer accepted as a saved one.
constexpr std::string_view kEditionMarker = "edition-reported.json";
constexpr std::string_view kEditionMarkerText = "{\"reported\":true}";



// A module that has been disabled fails this check even when site, host and epoch are unchanged.
bool sameAuthority(const PrepareConfig& a, const std::string& site, const std::string& hostId, std::uint64_t epoch) {
  return a.Enabled && a.SiteID == site && a.HostID == hostId && a.Epoch == epoch;
}

// Reduces the source as it is now to the identity that prepared.json keeps as ManifestSHA256, so a
// change shows as two unequal strings.
Result<std::string> currentContent(const Context& ctx, const std::string& source, const PrepareConfig& cfg) {
  auto m = InspectContext(ctx, source, cfg.SiteID, cfg.HostID, std::nullopt, nowUtc(ctx), nullptr);
  if (!m) return fail(pendingIfEntryDisappeared(m.error()));
  return ContentID(*m);
}

}  // namespace

platform::fs::Result<StagingRoot> Worker::openStaging() const {
  auto root = StagingRoot::open(Root);
  if (root && stagingFault_) root->setFaultHookForTesting(stagingFault_);
  return root;
}

Result<Prepared> Worker::prepareJob(const Context& ctx, const StagingRoot& root, const std::string& source, const std::string& job,
                                    const PrepareConfig& cfg) {
  // Callers come here when the folder has no prepared.json or has just been moved away, so
  // whatever is found is an unfinished preparation. Quarantine refuses contents it does not know,
  // and then nothing is prepared.
  auto info = root.dir().lstat(job);
  if (!info && !notFound(info.error())) return fail(info.error());
  if (info) {
    if (auto moved = quarantineIncompleteStaging(root, job); !moved) return fail(moved.error());
  }
  status("preparing", std::nullopt);
  if (auto f = root.fault("prepare", job); !f) return fail(f.error());
  return Prepare(ctx, source, root.jobPath(job), std::nullopt, Completion, cfg);
}

platform::fs::Status Worker::sourceStillMatches(const Context& ctx, const std::string& source, const PrepareConfig& cfg, const Prepared& p) {
  auto current = currentContent(ctx, source, cfg);
  if (!current) return fail(current.error());
  // Reported as pending, not as a plain failure: the source has moved on and a later cycle has to
  // stage it again.
  if (*current != p.ManifestSHA256) return fail(backupPending("backup resumed changing during cloud verification"));
  return {};
}

platform::fs::Status Worker::refreshVerifiedEdition(const Context& ctx, const StagingRoot& root, const std::string& source, const std::string& job,
                                           const PrepareConfig& cfg, const Prepared& p) {
  const std::string marker = job + "\\" + std::string(kEditionMarker);
  // Only the presence of the marker counts; its text is not read back. Once it exists, the edition
  // of this job is not reported again.
  if (auto info = root.dir().lstat(marker); info) return {};
  else if (!notFound(info.error())) return fail(info.error());
  auto [refreshed, changed] = RefreshBackupEdition(source, p);
  if (!changed) return {};
  // The configuration is read again just before the broker call, because the site, host or epoch
  // may have changed since the cycle began.
  auto again = Config(ctx);
  if (again.Err) return fail(*again.Err);
  if (!sameAuthority(again.Config, cfg.SiteID, cfg.HostID, cfg.Epoch)) return fail(Failure("metadata authority changed"));
  auto resp = Broker->Candidate(ctx, refreshed);
  if (!resp) return fail(resp.error());
  const auto& version = refreshed.Manifest.VersionAtBackup;
  // Without the server's confirmation of the same edition no marker is written, and the next sync
  // tries again. This is not a failure of the set.
  if (resp->State != "verified" || !version || resp->BackupEdition != version->Edition) return {};
  if (auto f = root.fault("create", marker); !f) return f;
  auto out = OutputFile::createExclusiveIn(root.dir(), marker, kEditionMarkerText.size());
  if (!out) return fail(out.error());
  auto wrote = out->write(kEditionMarkerText);
  auto synced = wrote ? out->sync() : wrote;
  auto closed = out->close();
  if (!synced) return synced;
  return closed;
}

std::pair<bool, platform::fs::Status> Worker::syncSet(const Context& ctx, const std::string& folder, const std::string& name,
                                             const PrepareConfig& cfg) {
  auto failed = [](const Failure& f) { return std::pair<bool, platform::fs::Status>{false, fail(f)}; };
  auto root = openStaging();
  if (!root) return failed(root.error());
  const std::string source = platform::fs::joinWindows(folder, name);
  const std::string J = cfg.SiteID + "-" + name;
  const std::string R = J + std::string(kReplacementSuffix);
  const std::string previous = J + std::string(kPreviousSuffix);

  // Has to come before J is read: after a stop between the promotion renames J is missing, and the
  // set would be prepared again although its previous job is intact.
  if (auto recovered = recoverStagingPromotion(*root, J, name, cfg); !recovered) return failed(recovered.error());

  std::string job = J;
  auto p = readPreparedJob(*root, J, name, cfg);
  if (!p && notFound(p.error())) {
    p = prepareJob(ctx, *root, source, J, cfg);
  } else if (!p) {
    return failed(p.error());
  } else {
    auto current = currentContent(ctx, source, cfg);
    if (!current) return failed(current.error());
    // The source has changed since J was staged. The work moves to R, and J stays untouched until
    // R has a receipt.
    if (*current != p->ManifestSHA256) {
      job = R;
      bool haveR = false;
      auto pr = readPreparedJob(*root, R, name, cfg);
      // A replacement staged for yet another content is set aside as abandoned, which frees the
      // name R for the new one.
      if (pr && pr->ManifestSHA256 != *current) {
        if (auto saved = saveStaging(*root, R, J + std::string(kAbandonedSuffix), name, cfg); !saved) return failed(saved.error());
      } else if (pr) {
        p = std::move(pr);
        haveR = true;
      } else if (!notFound(pr.error())) {
        return failed(pr.error());
      }
      if (!haveR) {
        auto pp = readPreparedJob(*root, previous, name, cfg);
        // The source has gone back to the content of the previous job, so that job is reused
        // without preparing it again.
        if (pp && pp->ManifestSHA256 == *current) {
          // R has no prepared.json at this point, or was just moved away. A partial folder left
          // there would block the rename below.
          if (auto leftover = root->dir().lstat(R); leftover) {
            if (auto q = quarantineIncompleteStaging(*root, R); !q) return failed(q.error());
          } else if (!notFound(leftover.error())) {
            return failed(leftover.error());
          }
          // Moved to R and not straight to J, because promotion needs the previous name free for
          // the current J.
          if (auto moved = root->renameNoReplace(previous, R); !moved) return failed(moved.error());
          p = std::move(pp);
        } else {
          if (!pp && !notFound(pp.error())) return failed(pp.error());
          p = prepareJob(ctx, *root, source, R, cfg);
        }
      }
    }
  }
  if (!p) return failed(p.error());

  // A staging whose archive fails its check is built again once; a second damaged
  // archive in a row is left for the next cycle.
  for (bool restaged = false;; restaged = true) {
    auto verified = preparedJobVerified(*root, job, *p);
    if (!verified) return failed(verified.error());
    auto again = Config(ctx);
    if (again.Err) return failed(*again.Err);
    if (!sameAuthority(again.Config, p->SiteID, p->HostID, p->Epoch)) return failed(Failure("module authority changed"));

    // A receipted job is only offered. If the server still answers pending, control falls through
    // to the upload below.
    if (*verified) {
      auto resp = Broker->Candidate(ctx, *p);
      if (!resp) return failed(resp.error());
      if (resp->BackupID.empty()) return failed(Failure("missing backup identity"));
      if (resp->State == "verified") {
        if (job == J) {
          if (auto r = refreshVerifiedEdition(ctx, *root, source, J, cfg, *p); !r) return failed(r.error());
          return {false, sourceStillMatches(ctx, source, cfg, *p)};
        }
        // Checked before promoting, so that a replacement the source has already outgrown does not
        // take the place of J.
        if (auto r = sourceStillMatches(ctx, source, cfg, *p); !r) return failed(r.error());
        return {true, promoteReplacement(*root, J, name, cfg)};
      }
      if (resp->State != "pending") return failed(Failure("backup is not pending"));
    }

    status("uploading", std::nullopt);
    ActivityBroker broker(*Broker, *this);
    if (auto up = UploadPreparedProgress(ctx, root->jobPath(job), &broker, activityProgress(), *p, Upload); !up) {
      // Only damage to the staged archive leads to a second attempt, and only on the first pass;
      // other upload failures end the call with the job left in place.
      if (restaged || !isStagedArchiveDamage(up.error())) return failed(up.error());
      p = restage(ctx, *root, source, job, name, cfg, up.error());
      if (!p) return failed(p.error());
      continue;
    }
    // The receipt follows a successful upload and precedes promotion, which refuses a replacement
    // without one.
    if (auto r = writeVerificationReceipt(*root, job, *p, nowUtc(ctx)); !r) return failed(r.error());
    if (job == R)
      if (auto r = promoteReplacement(*root, J, name, cfg); !r) return failed(r.error());
    // The bool stays true even if the source changed meanwhile, since the upload did take place.
    return {true, sourceStillMatches(ctx, source, cfg, *p)};
  }
}

Result<Prepared> Worker::restage(const Context& ctx, const StagingRoot& root, const std::string& source, const std::string& job,
                                 const std::string& name, const PrepareConfig& cfg, const Failure& damage) {
  // Kept whole, as a saved job, so that what went wrong can be looked at; the one kept
  // before is discarded.
  const std::string keptAs = job + std::string(kDamagedSuffix);
  // This also frees the job name, so the preparation below does not find and quarantine the
  // damaged folder.
  if (auto saved = saveStaging(root, job, keptAs, name, cfg); !saved) return fail(saved.error());
  if (cycle_) cycle_->StagingRepairs.push_back(StagingRepair{name, keptAs, damage.message()});
  return prepareJob(ctx, root, source, job, cfg);
}

}  // namespace tarnwick::dunmere
