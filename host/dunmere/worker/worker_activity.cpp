/*
 * Builds and publishes the snapshots that show how a cycle is going. captureActivity makes the
 * snapshot at the first configuration read of a wake; status, the upload progress callback and the
 * retention observer then publish updated copies. The live one is cycle_, and the upload callback
 * works from a copy of its own. Without a snapshot, phases still go to the Status adapter.
 */
#include <cstdio>
#include <mutex>

#include "base/crypto/primitives.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere/worker/worker.h"

namespace tarnwick::dunmere {

std::optional<std::string> randomCycleID() {
  std::string b;
  try {
    b = base::crypto::randomBytes(16);
  } catch (...) {
    return std::nullopt;
  }
  // Sets the version and variant bits a version-4 UUID needs: 0xFF in byte 6 becomes 0x4F, and in
  // byte 8 becomes 0xBF.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char hex[3];
    // Without the cast, a negative char would be sign-extended: 0x9A would format as ffffff9a and
    // be cut to "ff".
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b[i]));
    out += hex;
  }
  return out;
}

bool identityText(std::string_view s) {
  if (s.size() != 36) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

void Worker::status(const std::string& phase, const std::optional<Failure>& failure) {
  if (cycle_ && Activity) {
    cycle_->Phase = phase;
    // A new phase starts from zero, so that figures from the previous phase are not shown beside
    // it.
    cycle_->Received = 0;
    cycle_->Total = 0;
    cycle_->Inspection.reset();
    Activity(*cycle_);
  }
  if (Status) Status(phase, failure);
}

void Worker::captureActivity(const PrepareConfig& cfg, const Context& ctx) {
  if (!captureCycle_) return;
  // Cleared before the tests below, so a configuration that does not qualify is not tried again in
  // the same wake. nextAllowed_ is taken even when no snapshot is made.
  captureCycle_ = false;
  nextAllowed_ = cfg.NextAllowed;
  if (!Activity || !cfg.Activity || cfg.NextAllowed > ctx.clock().now() || !identityText(cfg.SiteID) || cfg.Epoch == 0 ||
      cfg.Activity->Revision < 1)
    return;
  auto id = randomCycleID();
  // Without an id the cycle goes on, only with no activity reports.
  if (!id) return;
  CycleActivity c;
  c.SiteID = cfg.SiteID;
  c.Epoch = cfg.Epoch;
  c.Revision = cfg.Activity->Revision;
  c.BaseGeneration = cfg.Activity->BaseGeneration;
  c.CycleID = *id;
  c.Mode = manual_ ? "manual" : "automatic";
  c.Phase = "checking";
  cycle_ = c;
  Activity(*cycle_);
}

UploadProgress Worker::activityProgress() const {
  // The transfer's task gets its own copy of the snapshot; the live one stays untouched.
  auto copy = std::make_shared<const std::optional<CycleActivity>>(cycle_);
  auto activity = Activity;
  auto progress = Progress;
  // Captures no `this`, so a call from the transfer's task reads nothing of the worker. Progress
  // is called even when there is no snapshot.
  return [copy, activity, progress](std::int64_t received, std::int64_t total) {
    if (*copy && activity) {
      CycleActivity snapshot = **copy;
      snapshot.Phase = "uploading";
      snapshot.Received = received;
      snapshot.Total = total;
      activity(std::move(snapshot));
    }
    if (progress) progress(received, total);
  };
}

// Returns a factory that is called once per stage and gives that stage's observer. The stages
// share one Step, which carries the running totals and the time of the last report.
std::function<InspectionObserver(const std::string&)> Worker::retentionInspection(const Context& ctx) {
  struct Step {
    std::uint64_t ordinal = 0;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    TimeValue latest;
    std::optional<std::chrono::steady_clock::time_point> lastSent;
  };
  auto step = std::make_shared<Step>();
  base::Clock* clock = &ctx.clock();
  return [this, step, clock](const std::string& stage) -> InspectionObserver {
    step->ordinal += 1;
    const std::int64_t baseBytes = step->bytes;
    const std::int64_t baseFiles = step->files;
    const std::uint64_t ordinal = step->ordinal;
    auto emit = [this, step, clock, stage, ordinal, baseBytes, baseFiles](const InspectionRead& read, bool forced) {
      // Reads carry the stage's running figure, so it is set on top of the base and not added up.
      // After a stage of 100 bytes, reads of 10 and then 40 give 110 and then 140.
      step->bytes = baseBytes + read.Received;
      step->files = baseFiles + read.Files;
      if (step->latest.before(read.LastProgressAt)) step->latest = read.LastProgressAt;
      if (!cycle_) return;
      RetentionRead r;
      static_cast<InspectionRead&>(r) = read;
      r.LastProgressAt = step->latest;
      r.Stage = stage;
      r.Inspection = ordinal;
      r.CycleReceived = step->bytes;
      r.CycleFiles = step->files;
      cycle_->Inspection = r;
      cycle_->Received = read.Received;
      cycle_->Total = read.Total;
      const auto now = clock->monotonic();
      // At most one unforced report a second, counted across stages. After a report at 0 s, a read
      // at 0.4 s only updates the snapshot and one at 1.1 s is sent.
      if (forced || !step->lastSent || now - *step->lastSent >= std::chrono::seconds(1)) {
        step->lastSent = now;
        if (Activity) Activity(*cycle_);
      }
    };
    emit(InspectionRead{}, true);
    // Shared, so that copies of the observer agree on which read was the first.
    auto first = std::make_shared<bool>(true);
    return [emit, first](const InspectionRead& read) {
      const bool forced = *first || read.Completed;
      *first = false;
      emit(read, forced);
    };
  };
}

Result<CandidateResponse> ActivityBroker::Candidate(const Context& ctx, const Prepared& prepared) {
  return inner_.Candidate(ctx, prepared);
}

platform::fs::Status ActivityBroker::Complete(const Context& ctx, const std::string& backupId) {
  worker_.status("verifying", std::nullopt);
  return inner_.Complete(ctx, backupId);
}

}  // namespace tarnwick::dunmere
