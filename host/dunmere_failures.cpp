#include "host/dunmere_failures.h"

#include <deque>
#include <mutex>
#include <utility>

namespace tarnwick::host {
namespace {

// The records beside recent failures. The worker holds at most a few failures at a time
// (the cycle's, the wake's), so a short list is enough; the oldest go first.
template <class Record>
class Records {
 public:
  Failure add(Failure f, Record r) {
    std::lock_guard lock(mu_);
    if (list_.size() >= kKept) list_.pop_front();
    list_.emplace_back(f, std::move(r));
    return f;
  }
  std::optional<Record> find(const Failure& f) const {
    std::lock_guard lock(mu_);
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

Records<DunmereDiscoveryError>& discoveryRecords() {
  static Records<DunmereDiscoveryError> r;
  return r;
}

}  // namespace

Failure dunmereFailure(const Error& e) {
  if (!e.cause) return Failure(e.message);
  return Failure::wrap(e.message, dunmereFailure(*e.cause));
}

Failure dunmereConfigurationFailure(const dunmereConfigurationError& e) {
  if (e.Reason.empty()) return dunmereFailure(e.Cause);
  return configurationRecords().add(Failure::wrap(e.text(), dunmereFailure(e.Cause)), e);
}

std::optional<dunmereConfigurationError> findDunmereConfigurationError(const Failure& f) { return configurationRecords().find(f); }

Failure dunmereDiscoveryFailure(const DunmereDiscoveryError& e) {
  return discoveryRecords().add(Failure("backup discovery " + e.Result.state), e);
}

std::optional<DunmereDiscoveryError> findDunmereDiscoveryError(const Failure& f) { return discoveryRecords().find(f); }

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
  if (folders.empty() || folders.size() > 32) return std::unexpected(errDunmereFolder());
  return std::unexpected(dunmereFolderChoices(folders));
}

}  // namespace tarnwick::host
