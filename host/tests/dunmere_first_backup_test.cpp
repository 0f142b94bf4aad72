// A fresh Host whose backup folder nobody has chosen yet: the module, run as the agent
// runs it but on a virtual clock, searches its drive, finds the folder and makes its
// first backup within a few minutes, not after the half hour of a failed check.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto/age_keys.h"
#include "host/dunmere_runner.h"
#include "host/host_config.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::kBucket;
using dunmere_fixture::makeSet;



TEST(DunmereFirstBackup, AFreshHostFindsItsFolderAndBacksUpWithinMinutes) {
  testing::TempSystem system;
  webservice::Fixture service;
  webservice::DunmereService dunmere(service);
  // The object store: every upload to the pre-signed address is taken.
  webservice::Fixture store;
  store.onUnmatched([](const webservice::RecordedRequest& r) {
    return r.method == "PUT" ? webservice::Reply(200, "") : webservice::Reply(404, "");
  });
  ::setenv("TARNWICK_CA_BUNDLE", service.caFile().c_str(), 1);

  const std::filesystem::path drive = system.root() / "E";
  makeSet(drive / "Site" / "Backups", "D_2024_01_02-03_04_05");
  for (int i = 0; i < 20; ++i) std::filesystem::create_directories(drive / "Users" / ("u" + std::to_string(i)) / "Documents");
  for (const auto& e : std::filesystem::recursive_directory_iterator(drive)) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);

  base::crypto::HybridIdentity key = base::crypto::generateHybridIdentity();
  dunmere.setUploadUrl([](const std::string& id, const std::string& site, std::uint64_t) {
    return "https://" + std::string(kBucket) + ".s3.localhost/sites/" + site + "/sets/" + id + "/backup.zip.enc";
  });
  dunmere.setConfiguration({{"dunmereDiscoveryProtocol", 1}});
  dunmere.setModule({{"siteId", kSite},
                     {"epoch", 7},
                     {"revision", 3},
                     {"activityGeneration", 1},
                     {"enabled", true},
                     {"uploadAvailable", true},
                     {"recipients", {base::crypto::formatHybridRecipient(*base::crypto::recipientOf(key))}},
                     {"settings", {{"folder", ""}, {"searchRevision", 2}, {"searchPaths", {"E:\\"}}}}});
  ASSERT_TRUE(saveConfig(config{service.origin(), "twh_" + std::string(43, 'F'), kDevice, "Main", "Desk", "", ""}));

  base::FakeClock clock(std::chrono::system_clock::now());
  DunmereRunOptions options;
  options.clock = &clock;
  options.settle = std::chrono::seconds(1);
  options.upload.hostSuffix = ".s3.localhost";
  options.upload.bucketPrefix = "tarnwick-backups-";
  // The store answers on loopback under its own name.
  const std::string storeCa = store.caFile().string();
  const std::string bucketOrigin = "https://" + std::string(kBucket) + ".s3.localhost";
  const std::string storeOrigin = store.origin();
  options.upload.send = [storeCa, bucketOrigin, storeOrigin](const base::http::Request& r) {
    base::http::Request routed = r;
    if (routed.url.starts_with(bucketOrigin)) routed.url = storeOrigin + routed.url.substr(bucketOrigin.size());
    routed.caFile = storeCa;
    return base::http::perform(routed);
  };
  DunmereQueues queues;
  std::stop_source stop;
  std::jthread module([&] { runDunmere(stop.get_token(), queues, options); });

  // Virtual time moves a second every 20 ms while the module works in real time, so a
  // cycle's own work costs it little virtual time and a half-hour wait is far out of reach.
  const auto start = clock.now();
  const auto verified = [&] {
    for (const auto& b : dunmere.backups())
      if (b.verified) return true;
    return false;
  };
  const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!verified() && clock.now() - start < std::chrono::minutes(5) && std::chrono::steady_clock::now() < realLimit) {
    clock.advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto took = duration_cast<std::chrono::seconds>(clock.now() - start);
  stop.request_stop();
  module.join();
  ::unsetenv("TARNWICK_CA_BUNDLE");

  std::string seen;
  for (const auto& r : service.requests()) seen += r.method + " " + r.path + " " + r.body.substr(0, 200) + "\n";
  ASSERT_TRUE(verified()) << "virtual " << took.count() << " s\n" << seen;
  EXPECT_LT(took, std::chrono::minutes(5));
  const auto backups = dunmere.backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].setName, "D_2024_01_02-03_04_05");
  // The first check found the search still running and said so.
  const auto checks = dunmere.bodiesOf("checks");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.front()["detail"], "discovery-searching") << seen;
}

}  // namespace
}  // namespace tarnwick::host
