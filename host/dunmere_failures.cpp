/*
 * Turns the module's own errors into platform failures and reads them back. A discovery error is
 * rebuilt as the engine's error type, which itself carries the details. A configuration error has
 * no such carrier, so it is copied into a process-wide list beside its failure and is found there
 * only until enough newer ones have pushed it out.
 */
#include "host/dunmere_failures.h"

#include <deque>
#include <mutex>
#include <utility>

#include "host/dunmere/discovery/discovery_result.h"

namespace tarnwick::host {
namespace {

// The records beside recent failures. The worker holds at most a few failures at a time
// (the cycle's, the wake's), so a short list is enough; the oldest go first.
template <class Record>
class Records {
 public:
  // Hands the same failure back, so a caller can record and return it in one expression.
  Failure add(Failure f, Record r) {
    std::lock_guard lock(mu_);
    // Dropping before adding keeps the list at 32 or fewer: the 33rd record pushes out the first.
    if (list_.size() >= kKept) list_.pop_front();
    list_.emplace_back(f, std::move(r));
    return f;
  }
  // Returns a copy made under the lock, since an add on another thread may drop the entry right
  // afterwards.
  std::optional<Record> find(const Failure& f) const {
    std::lock_guard lock(mu_);
    // Newest first, so the latest record wins when several match.
    for (auto it = list_.rbegin(); it != list_.rend(); ++it)
      if (f.is(it->first)) return it->second;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kKept = 32;
  mutable std::mutex mu_;
  std::deque<std::pair<Failure, Record>> list_;
};

Records<dunmereConfigurationError>& configurationRecords() {
  static Records<dunmereConfigurationError> r;
  return r;
}

}  // namespace

// Wraps from the innermost cause outwards: A caused by B becomes B's failure wrapped in A's
// message.
Failure dunmereFailure(const Error& e) {
  if (!e.cause) return Failure(e.message);
  return Failure::wrap(e.message, dunmereFailure(*e.cause));
}

Failure dunmereConfigurationFailure(const dunmereConfigurationError& e) {
  // Without a reason nothing is recorded, and only the cause's texts go on.
  if (e.Reason.empty()) return dunmereFailure(e.Cause);
  return configurationRecords().add(Failure::wrap(e.text(), dunmereFailure(e.Cause)), e);
}

std::optional<dunmereConfigurationError> findDunmereConfigurationError(const Failure& f) { return configurationRecords().find(f); }

Failure dunmereDiscoveryFailure(const DunmereDiscoveryError& e) {
  dunmere::DiscoveryError engine;
  engine.Result.State = e.Result.state;
  engine.Result.DirectoriesChecked = e.Result.directoriesChecked;
  engine.Result.CandidateCount = e.Result.candidateCount;
  engine.Result.Reasons = e.Result.reasons;
  for (const auto& path : e.Result.candidatePaths) {
    dunmere::DiscoveryCandidate c;
    c.Path = path;
    c.Kind = "backup-directory";  // the only kind the agent's probe reports
    engine.Result.Candidates.push_back(std::move(c));
  }
  engine.SearchRevision = e.SearchRevision;
  engine.Protocol = e.Protocol;
  return engine.failure();
}

std::optional<DunmereDiscoveryError> findDunmereDiscoveryError(const Failure& f) {
  const auto* engine = dunmere::asDiscoveryError(f);
  if (!engine) return std::nullopt;
  DunmereDiscoveryError out;
  out.Result.state = engine->Result.State;
  out.Result.directoriesChecked = engine->Result.DirectoriesChecked;
  out.Result.candidateCount = engine->Result.CandidateCount;
  out.Result.reasons = engine->Result.Reasons;
  for (const auto& c : engine->Result.Candidates) out.Result.candidatePaths.push_back(c.Path);
  out.SearchRevision = engine->SearchRevision;
  out.Protocol = engine->Protocol;
  return out;
}

const Failure& errDunmereStorage() {
  static const Failure f("Dunmere storage is not ready");
  return f;
}

const Failure& errDunmereFolder() {
  static const Failure f("EntraPass backup folder must be selected");
  return f;
}

Failure dunmereFolderChoices(const std::vector<std::string>&) { return Failure::wrap("Multiple EntraPass backup folders found", errDunmereFolder()); }

std::expected<std::string, Failure> selectDunmereFolder(const std::vector<std::string>& folders) {
  if (folders.size() == 1) return folders.front();
  // With 0 or 33 folders there is no list to choose from; 2 to 32 reach the choices failure below.
  if (folders.empty() || folders.size() > 32) return std::unexpected(errDunmereFolder());
  return std::unexpected(dunmereFolderChoices(folders));
}

}  // namespace tarnwick::host
