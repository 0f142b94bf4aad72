/*
 * Wires a Worker to test members, so that a test steers it by changing them and not by replacing
 * callbacks. A cycle reads its settings from cfg_, offers archives to broker_, and sends its
 * uploads through a hook that turns the bucket's address into the local store's, which answers
 * with storeStatus_. Tests either call syncSet through sync() or use the worker directly, then
 * look at the staging folders, the broker's counters and puts_.
 */
#pragma once
// A worker over a real backup folder, a real staging root and a loopback object store,
// with the web service's side played by a broker that remembers what it verified.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/clock/clock.h"
#include "host/dunmere/examine/admission.h"
#include "host/dunmere/package/tests/packaging_fixture.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/dunmere/worker/worker.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::dunmere::testing {

inline constexpr const char* kFolder = "D:\\B";
inline constexpr const char* kStaging = "C:\\ProgramData\\Tarnwick\\dunmere-jobs";
inline constexpr const char* kSiteId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kHostId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kSuffix = ".s3.test.invalid";
inline constexpr const char* kPrefix = "tarnwick-backups-";

// The web service's memory: every archive offered gets an identity, and an archive is
// verified once its upload was completed.
class RememberingBroker : public UploadBroker {
 public:
  Result<CandidateResponse> Candidate(const Context&, const Prepared& p) override {
    std::lock_guard lock(mu_);
    ++candidates;
    auto& rec = archives_[p.ArchiveSHA256];
    // The entry was inserted just above, so size() counts it: the first archive becomes b-1, the
    // second b-2. The same hash offered again keeps its id.
    if (rec.id.empty()) rec.id = "b-" + std::to_string(archives_.size());
    // forcedState changes only the answer, not the record: once it is cleared, an archive
    // completed earlier reads as verified again.
    CandidateResponse r{edition, rec.id, forcedState.empty() ? (rec.verified ? "verified" : "pending") : forcedState, {}};
    r.Upload.URL = url ? url(p, rec.id)
                       : "https://" + std::string(kPrefix) + "eu" + kSuffix + "/sites/" + p.SiteID + "/sets/" + rec.id + "/backup.zip.enc";
    r.Upload.Headers = {{"content-length", std::to_string(p.ArchiveBytes)}, {"if-none-match", "*"}};
    return r;
  }
  Status Complete(const Context&, const std::string& id) override {
    std::lock_guard lock(mu_);
    ++completes;
    // An id that was never offered matches no record, yet the call still counts and succeeds.
    for (auto& [sha, rec] : archives_)
      if (rec.id == id) rec.verified = true;
    return {};
  }
  int candidates = 0;
  int completes = 0;
  std::string forcedState;
  std::string edition;
  // Called with mu_ held, so it must not call back into the broker.
  std::function<std::string(const Prepared&, const std::string& id)> url;

 private:
  struct Record {
    std::string id;
    bool verified = false;
  };
  std::mutex mu_;
  std::map<std::string, Record> archives_;
};

class WorkerTest : public SetTest {
 public:
  using SetTest::set;

  void SetUp() override {
    SetTest::SetUp();
    clock_.setAutoAdvanceForTesting(true);
    dir(kFolder);
    cfg_.Enabled = true;
    cfg_.SiteID = kSiteId;
    cfg_.HostID = kHostId;
    cfg_.Epoch = 7;
    cfg_.Recipients = {key_.recipient};
    cfg_.Settle = std::chrono::seconds(1);
    worker_.Root = kStaging;
    // Reads cfg_ and configErr_ afresh at each call, so a change made between cycles reaches the
    // next one.
    worker_.Config = [this](const Context&) {
      ++configReads_;
      return WorkerConfig{cfg_, kFolder, configErr_};
    };
    worker_.Completion = [](const Context& ctx, std::string_view path) {
      return inspectAdmission(ctx, path, TimeValue::fromSystem(ctx.clock().now()).utc(), std::chrono::nanoseconds{0});
    };
    worker_.Broker = &broker_;
    worker_.Upload.hostSuffix = kSuffix;
    worker_.Upload.bucketPrefix = kPrefix;
    worker_.Upload.send = [this](const base::http::Request& r) {
      base::http::Request routed = r;
      routed.url = store_.origin() + r.url.substr(r.url.find('/', 8));
      routed.caFile = store_.caFile().string();
      return base::http::perform(routed);
    };
    store_.onUnmatched([this](const webservice::RecordedRequest& r) {
      // Counts attempts, whatever status is answered.
      if (r.method == "PUT") ++puts_;
      return webservice::Reply(storeStatus_, "");
    });
  }

  Context ctx() { return Context(stop_.get_token(), std::nullopt, &clock_); }
  std::pair<bool, std::string> sync(const std::string& name) {
    auto [up, r] = worker_.syncSet(ctx(), kFolder, name, cfg_);
    return {up, r ? "ok" : r.error().message()};
  }
  std::string job(const std::string& name, const std::string& suffix = "") {
    return std::string(kStaging) + "\\" + kSiteId + "-" + name + suffix;
  }
  bool present(const std::string& windowsPath) {
    struct stat st{};
    // lstat does not follow links, so a dangling link counts as present.
    return ::lstat(host(windowsPath).c_str(), &st) == 0;
  }
  std::string read(const std::string& windowsPath) { return readHostFile(host(windowsPath)); }

  base::FakeClock clock_;
  std::stop_source stop_;
  PrepareConfig cfg_;
  std::optional<Failure> configErr_;
  int configReads_ = 0;
  RecoveryKey key_;
  RememberingBroker broker_;
  webservice::Fixture store_;
  std::atomic<int> puts_{0};
  int storeStatus_ = 200;
  // Declared last and so destroyed first, while the broker, clock and store it refers to still
  // exist.
  Worker worker_;
};

}  // namespace tarnwick::dunmere::testing
