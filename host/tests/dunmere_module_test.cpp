// The backup module's glue against the web-service fixture in a temporary system root:
// configuration to engine configuration, wakes, the worker's service calls, the public
// status file with its writers, the diagnostics files and the report adapters.
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/files/atomic_file.h"
#include "host/data_dir.h"
#include "host/dunmere/discovery/discovery_result.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/worker/worker.h"
#include "host/dunmere_activity_reporter.h"
#include "host/dunmere_diagnostics.h"
#include "host/dunmere_failures.h"
#include "host/dunmere_runner.h"
#include "host/dunmere_service_calls.h"
#include "host/dunmere_status.h"
#include "host/dunmere_auto_setup.h"
#include "host/dunmere_worker_config.h"
#include "host/server_clock.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::ms;

using nlohmann::json;



// Gives each test a temporary system root and a web service of its own, with the module already
// enrolled. The tests change the service's answers and call the host code directly; what they
// check is the returned value, the requests the service recorded or the public status file on
// disk.
class DunmereModuleTest : public ::testing::Test {
 protected:
  // The host code reaches the fixture through two settings, and both must be in place before a
  // test makes a call: the CA bundle, so that the fixture's certificate is accepted, and the saved
  // config, which carries the fixture's origin as the service address.
  void SetUp() override {
    ::setenv("TARNWICK_CA_BUNDLE", service_.caFile().c_str(), 1);
    ASSERT_TRUE(saveConfig(config{service_.origin(), "twh_token", kDevice, "Site", "PC", "", ""}));
    dunmere_.setModule(module());
  }
  void TearDown() override {
    ::unsetenv("TARNWICK_CA_BUNDLE");
    // Hooks outlive the test that set them, and the tests' hooks capture locals by reference.
    // Without this reset a later test could call into a destroyed stack frame.
    setDunmereDiscoveryHooks({});
  }
  // The module as the service describes it by default. Epoch 5, revision 3, generation 9 and
  // search revision 4 all differ, so a mixed-up field shows in the expectations. cfg(),
  // finishedCycle() and snapshot() repeat the site and epoch, the last two the revision as well;
  // change them together.
  static json module() {
    return {{"siteId", kSite},     {"epoch", 5},        {"revision", 3},        {"activityGeneration", 9},
            {"enabled", true},     {"uploadAvailable", true}, {"deletionEnabled", false}, {"recipients", {"age1x"}},
            {"settings", {{"folder", "D:\\B"}, {"searchRevision", 4}}}};
  }
  // The worker's side of the same authority. Its epoch has to match module(), or the service calls
  // refuse to act, as the tests show by moving one of the two to epoch 6.
  dunmere::PrepareConfig cfg() {
    dunmere::PrepareConfig c;
    c.Enabled = true;
    c.SiteID = kSite;
    c.Epoch = 5;
    return c;
  }
  // A default stop_token has no stop source, so these calls cannot be cancelled. They run on the
  // real clock.
  dunmere::Context ctx() { return dunmere::Context(std::stop_token{}, std::nullopt, &base::systemClock()); }
  // The final snapshot of a cycle of the module's site, epoch and revision that has just ended.
  static dunmere::CycleActivity finishedCycle() {
    dunmere::CycleActivity a;
    a.SiteID = kSite;
    a.Epoch = 5;
    a.Revision = 3;
    a.FinishedAt = std::chrono::system_clock::now();
    a.NextCheckAt = a.FinishedAt + std::chrono::hours(12);
    return a;
  }
  // Reads the file itself instead of asking publicDunmere(), so the tests see what was really
  // written. json::parse throws on text that is not complete JSON, so a torn write fails the test
  // too.
  json publicFile() { return json::parse(system_.readFile(system_.settings() / kDunmerePublicFile)); }

  // The order matters: dunmere_ is built on service_, and members are destroyed in reverse, so it
  // goes first and the temporary root last.
  testing::TempSystem system_;
  webservice::Fixture service_;
  webservice::DunmereService dunmere_{service_};
};

// "Not before" is a time of the service's clock and has to be moved to the local one. Here the
// service says its now plus 1 h, while the local clock reads that now plus 24 h. Compared
// directly, the time would lie 23 h in the past and the sync would not wait; moved by the 24 h
// difference, it is due 1 h from the local now.
TEST_F(DunmereModuleTest, NotBeforeAnHourAheadOnTheServiceClockDefersByAnHourOfTheLocalClock) {
  // The local clock is a day ahead of the service.
  base::FakeClock clock(std::chrono::system_clock::now() + std::chrono::hours(24));
  auto m = module();
  const auto serviceNow = ms(std::chrono::system_clock::now());
  m["syncNotBefore"] = serviceNow + 3600000;
  dunmere_.setModule(m);
  dunmere_.setConfiguration({{"serverNow", serviceNow}});
  auto read = loadDunmere(dunmere::Context(std::stop_token{}, std::nullopt, &clock));
  ASSERT_FALSE(read.Err) << read.Err->message();
  EXPECT_FALSE(read.Config.Enabled);
  // Five seconds of slack, because the fake clock's start and serviceNow come from two separate
  // readings of the system clock.
  EXPECT_NEAR(duration_cast<std::chrono::seconds>(read.Config.NextAllowed - clock.now()).count(), 3600, 5);
  EXPECT_EQ(read.Config.HostID, kDevice);
  ASSERT_TRUE(read.Config.Activity);
  EXPECT_EQ(read.Config.Activity->Revision, 3);
  EXPECT_EQ(read.Config.Activity->BaseGeneration, 9u);
  EXPECT_EQ(read.Folder, "D:\\B");
}

TEST_F(DunmereModuleTest, ExtremeServiceTimesThroughEveryReader) {
  base::FakeClock clock(std::chrono::system_clock::now());
  const auto serviceNow = ms(std::chrono::system_clock::now());
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Values at the edges of the conversion from milliseconds. 9223372036855 ms is
  // 9223372036855000000 ns, just over the 64-bit limit of 9223372036854775807, so a plain
  // conversion to a nanosecond clock would wrap round and could turn a far future into the past.
  // 2^53 and kMax lie far beyond it.
  const struct {
    std::int64_t value;
    bool ahead;  // as a "not before": the sync waits
  } cases[] = {
      {-1, false}, {0, false}, {serviceNow + 3600000, true}, {std::int64_t{1} << 53, true}, {kMax, true}, {9223372036855, true},
  };
  for (const auto& c : cases) {
    // The worker's configuration: deferred, and by at least as long as the time says.
    auto m = module();
    m["syncNotBefore"] = c.value;
    dunmere_.setModule(m);
    dunmere_.setConfiguration({{"serverNow", serviceNow}});
    auto read = loadDunmere(dunmere::Context(std::stop_token{}, std::nullopt, &clock));
    ASSERT_FALSE(read.Err) << read.Err->message();
    EXPECT_EQ(read.Config.Enabled, !c.ahead) << c.value;
    // A time that has passed, zero or negative, leaves NextAllowed at its empty value and the
    // module enabled. A coming one disables it; 59 minutes leaves a minute of slack on the
    // one-hour case.
    if (c.ahead) {
      EXPECT_GE(read.Config.NextAllowed, clock.now() + std::chrono::minutes(59)) << c.value;
    } else {
      EXPECT_EQ(read.Config.NextAllowed, std::chrono::system_clock::time_point{}) << c.value;
    }
    // The times too large to convert must still mean a very long wait. A bound of a hundred years
    // tells a capped value from one that wrapped round.
    if (c.value > serviceNow + 3600000) {
      EXPECT_GT(read.Config.NextAllowed, clock.now() + std::chrono::hours(24 * 365 * 100)) << c.value;
    }

    // The automatic setup's wait for the same time: nothing is triggered before it comes.
    dunmereHostModule auto_;
    auto_.enabled = true;
    auto_.syncNotBefore = c.value;
    base::SignalQueue trigger;
    std::jthread waiting([&](std::stop_token stop) { resumeDunmereAutoSync(stop, auto_, trigger, clock); });
    // The empty trigger proves something only once the waiter is asleep on the fake clock; checked
    // earlier, it might just not have started. For a time that is not ahead no stop is requested,
    // so the join below also shows that the wait returns by itself. Neither way out sends a
    // trigger.
    if (c.ahead) {
      ASSERT_TRUE(testing::waitUntil([&] { return clock.sleepersForTesting() > 0; })) << c.value;
      EXPECT_FALSE(trigger.tryReceive()) << c.value;
      waiting.request_stop();
    }
    waiting.join();
    EXPECT_FALSE(trigger.tryReceive()) << c.value;

    // The service's own time: one the clock cannot hold is not taken for the service clock.
    dunmere_.setModule(module());
    dunmere_.setConfiguration({{"serverNow", c.value}});
    (void)loadDunmere(ctx());
    // Whatever the service claimed, the learnt time has to lie between 1970 and 200 years from
    // now. 9223372036855 ms is in the year 2262, beyond that bound, and -1 is before 1970, so
    // taking either of them over would fail here.
    const auto learnt = serverClock().supportServerTime(localNow());
    EXPECT_LT(learnt, std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 200)) << c.value;
    EXPECT_GE(learnt, std::chrono::system_clock::time_point{}) << c.value;
  }
}

TEST_F(DunmereModuleTest, StorageNotReadyAndAutomaticSetupStillRepublishTheEntry) {
  auto m = module();
  m["uploadAvailable"] = false;
  dunmere_.setModule(m);
  auto read = loadDunmere(ctx());
  ASSERT_TRUE(read.Err);
  EXPECT_EQ(read.Err->message(), "Dunmere storage is not ready");
  EXPECT_EQ(dunmereCheckDetail(read.Err), "storage-unavailable");
  // loadDunmere returned an error, yet the entry was written: the public status shows a waiting
  // module even though the worker gets no usable configuration.
  EXPECT_EQ(publicFile()["modules"][0]["status"], json({{"phase", "waiting"}}));
  EXPECT_EQ(publicFile()["modules"][0]["site"]["revision"], 3);

  // Removed so that the second half cannot pass on the entry the first half wrote.
  std::filesystem::remove(system_.settings() / kDunmerePublicFile);
  dunmere_.setModule(module());
  dunmere_.setConfiguration({{"dunmereAutoSetup", true}});
  read = loadDunmere(ctx());
  EXPECT_FALSE(read.Err);
  // Automatic setup is not a failure: the worker gets a disabled configuration without a site and
  // no error, while the published entry still carries the module's own folder.
  EXPECT_FALSE(read.Config.Enabled);
  EXPECT_EQ(read.Config.SiteID, "");
  EXPECT_EQ(publicFile()["modules"][0]["settings"]["folder"], "D:\\B");
}

TEST_F(DunmereModuleTest, AnUnsetFolderIsChosenByDiscovery) {
  auto m = module();
  // A folder of blanks counts as unset, so discovery is asked.
  m["settings"]["folder"] = "   ";
  dunmere_.setModule(m);
  dunmere_.setConfiguration({{"dunmereDiscoveryProtocol", 1}});
  DunmereDiscoveryResult found;
  DunmereDiscoveryHooks hooks;
  // The hook stands in for the discovery request. It captures found by reference, so each change
  // to found below is the answer the next loadDunmere gets.
  hooks.request = [&](const config&, const dunmereHostModule&, bool, const std::string&) { return found; };
  setDunmereDiscoveryHooks(hooks);

  found.state = "complete";
  found.candidateCount = 2;
  // The same path twice is one choice, though candidateCount says 2: what decides is how many
  // different paths there are.
  found.candidatePaths = {"E:\\EP", "E:\\EP"};
  auto read = loadDunmere(ctx());
  EXPECT_FALSE(read.Err);
  EXPECT_EQ(read.Folder, "E:\\EP");

  found.state = "searching";
  found.candidatePaths.clear();
  read = loadDunmere(ctx());
  ASSERT_TRUE(read.Err);
  EXPECT_EQ(read.Err->message(), "backup discovery searching");
  EXPECT_EQ(dunmereCheckPhase(read.Err), "discovering");
  EXPECT_EQ(dunmereCheckDetail(read.Err), "discovery-searching");
  // The error carries the search revision of the module's settings, 4, so a report can say which
  // search it speaks of.
  EXPECT_EQ((*dunmereDiscoveryErrorWire(read.Err))["searchRevision"], 4);

  // With two different paths the folder is not guessed. The check fails and asks for a choice
  // instead of taking the first.
  found = {};
  found.state = "complete";
  found.candidateCount = 2;
  found.candidatePaths = {"E:\\A", "E:\\B"};
  read = loadDunmere(ctx());
  ASSERT_TRUE(read.Err);
  EXPECT_EQ(read.Err->message(), "Multiple EntraPass backup folders found");
  EXPECT_EQ(dunmereCheckDetail(read.Err), "folder-required");
}

TEST_F(DunmereModuleTest, AWorkerStillSearchingForItsFolderLooksAgainAfterAMinute) {
  auto m = module();
  m["settings"]["folder"] = "";
  dunmere_.setModule(m);
  dunmere_.setConfiguration({{"dunmereDiscoveryProtocol", 1}});
  // The folder that discovery will name as D:\Found. It stays empty, which is why the second check
  // ends as "no-backups".
  std::filesystem::create_directories(system_.root() / "D" / "Found");
  // Guards found and checks, which the test thread shares with the hook and the Checked callback
  // while the worker runs.
  std::mutex mu;
  DunmereDiscoveryResult found;
  found.state = "searching";
  DunmereDiscoveryHooks hooks;
  hooks.request = [&](const config&, const dunmereHostModule&, bool, const std::string&) {
    std::lock_guard lock(mu);
    return found;
  };
  setDunmereDiscoveryHooks(hooks);

  struct Check {
    std::chrono::system_clock::time_point at, next;
    std::optional<platform::fs::Failure> err;
    std::string outcome;
  };
  std::vector<Check> checks;
  base::FakeClock clock(std::chrono::system_clock::now());
  HostDunmereBroker broker;
  dunmere::Worker worker;
  worker.Root = platform::fs::joinWindows(dataDir(), kDunmereJobsFolder);
  worker.Config = loadDunmere;
  worker.Completion = [](const dunmere::Context&, std::string_view) -> dunmere::Result<dunmere::CompletionEvidence> { return {}; };
  worker.Broker = &broker;
  worker.Interval = kDunmereInterval;
  worker.ErrorInterval = kDunmereErrorInterval;
  worker.Checked = [&](std::chrono::system_clock::time_point at, std::chrono::system_clock::time_point next, const std::optional<platform::fs::Failure>& err) {
    std::lock_guard lock(mu);
    // The outcome is copied together with its check, because the worker's field moves on: the
    // first check leaves "discovery-searching", the second "no-backups".
    checks.push_back({at, next, err, worker.Outcome});
  };
  std::stop_source stop;
  std::jthread run([&] { (void)worker.Run(dunmere::Context(stop.get_token(), std::nullopt, &clock)); });
  const auto count = [&] {
    std::lock_guard lock(mu);
    return checks.size();
  };
  ASSERT_TRUE(testing::waitUntil([&] { return count() == 1; }));
  {
    // The lock ends with this block. The hook and Checked both need it, so holding it through the
    // waits below would stall the second check. The answer changes only after the first check is
    // on record, so that one surely saw "searching".
    std::lock_guard lock(mu);
    const auto& first = checks[0];
    EXPECT_EQ(first.next - first.at, std::chrono::seconds(60));
    EXPECT_EQ(first.outcome, "discovery-searching");
    ASSERT_TRUE(first.err);
    ASSERT_NE(dunmere::asDiscoveryError(*first.err), nullptr);
    EXPECT_TRUE(first.err->is(dunmere::ErrDiscoveryIncomplete()));
    EXPECT_EQ(dunmereCheckDetail(first.err), "discovery-searching");
    found.state = "complete";
    found.candidateCount = 1;
    found.candidatePaths = {"D:\\Found"};
  }
  // The search ends meanwhile; the next look a minute later finds the folder.
  ASSERT_TRUE(testing::waitUntil([&] { return clock.sleepersForTesting() == 1; }));
  // The worker had to be asleep before the clock moves, or its minute would start from the later
  // time. At 59 s it must still sleep; the 50 ms of real time give a worker that woke too early
  // the chance to show itself. The next second completes the 60.
  clock.advance(std::chrono::seconds(59));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count(), 1u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(testing::waitUntil([&] { return count() == 2; }));
  stop.request_stop();
  // After the join no other thread touches checks, so the lines below read it without the lock.
  run.join();
  EXPECT_FALSE(checks[1].err) << checks[1].err->message();
  EXPECT_EQ(checks[1].outcome, "no-backups");
  // Once the folder is known the one-minute rhythm ends: a check without an error goes back to the
  // normal interval, even though it found no backup.
  EXPECT_EQ(checks[1].next - checks[1].at, kDunmereInterval);
}

TEST(DunmereWakes, OnlyANewerScopeStartsACycle) {
  dunmereConfigurationWakes wakes;
  base::SignalQueue trigger;
  base::FakeClock clock(std::chrono::system_clock::now());
  dunmereHostModule current;
  current.enabled = true;
  current.siteId = kSite;
  current.settings.folder = "D:\\B";
  int reads = 0;
  auto loader = [&](const ConfigurationContext&) -> DunmereModuleResult {
    ++reads;
    return current;
  };
  // Sends a wake whose scope the loader confirms, with a lifetime of 30 s, and reports whether it
  // led to a signal. Taking the signal matters: one left in the queue would count as a cycle
  // already requested and change the next call.
  auto wake = [&](std::uint64_t epoch, std::int64_t revision) {
    current.epoch = epoch;
    current.revision = revision;
    dunmereFolderCommand c{"sync-configuration", kSite, epoch, revision, kSite, "", 0, ms(clock.now()) + 30000, ms(clock.now())};
    wakes.accept({}, c, loader, trigger, clock);
    return trigger.tryReceive().has_value();  // the worker takes the signal
  };
  // Scopes compare by epoch first, then by revision: after (5,3), the same pair, (5,2) and even
  // (4,9) are old. The single read shows that these were turned away before the module was loaded.
  // (5,4) is newer and gets through.
  EXPECT_TRUE(wake(5, 3));
  EXPECT_FALSE(wake(5, 3));
  EXPECT_FALSE(wake(5, 2));
  EXPECT_FALSE(wake(4, 9));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(wake(5, 4));

  // A wake confirmed while a cycle is already requested records nothing.
  trigger.trySend(base::Signal{});
  current.epoch = 6;
  current.revision = 1;
  wakes.accept({}, {"sync-configuration", kSite, 6, 1, kSite, "", 0, ms(clock.now()) + 30000, ms(clock.now())}, loader, trigger, clock);
  EXPECT_TRUE(trigger.tryReceive());
  // The same scope still starts a cycle, which shows that the wake above left no record. Had it
  // been recorded, this one would count as a repeat and the cycle for (6,1) would be lost.
  EXPECT_TRUE(wake(6, 1));

  // Ignored: an id other than the site, a lifetime over 60 s.
  EXPECT_FALSE([&] {
    wakes.accept({}, {"sync-configuration", kSite, 7, 1, std::string(36, 'a'), "", 0, ms(clock.now()) + 30000, ms(clock.now())}, loader, trigger, clock);
    wakes.accept({}, {"sync-configuration", kSite, 7, 1, kSite, "", 0, ms(clock.now()) + 61000, ms(clock.now())}, loader, trigger, clock);
    return trigger.tryReceive().has_value();
  }());
}

TEST_F(DunmereModuleTest, WorkerServiceCallsKeepToTheModulesAuthority) {
  dunmere::Prepared p;
  p.SiteID = kSite;
  p.Epoch = 5;
  p.Manifest.SetName = "D_2024_01_02-03_04_05";
  EXPECT_EQ(dunmereCandidatePayload(p)["backupVersion"], nullptr);
  EXPECT_FALSE(dunmereCandidatePayload(p).contains("backupEdition"));
  // The other parts of the version are empty, and the edition key is left out instead of being
  // sent as an empty text.
  p.Manifest.VersionAtBackup = dunmere::Version{"", "4.10", "", {}};
  EXPECT_EQ(dunmereCandidatePayload(p)["backupVersion"], "4.10");
  EXPECT_FALSE(dunmereCandidatePayload(p).contains("backupEdition"));

  HostDunmereBroker broker;
  // HTTP 200 alone does not complete a backup: a pending state and an answer without any state
  // both leave it unverified, so neither may be taken for success.
  for (const char* reply : {R"({"state":"pending"})", "{}"}) {
    service_.reply("POST", kDunmereCompletePath, webservice::Reply::json(200, reply));
    auto done = broker.Complete(ctx(), "b1");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "offsite verification pending");
  }
  service_.reply("POST", kDunmereCandidatesPath, webservice::Reply::json(500, "{}"));
  auto offered = broker.Candidate(ctx(), p);
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().message(), "Support service returned HTTP 500");

  // The service answers for another revision than was sent.
  service_.reply("POST", kDunmereSelectionPath, webservice::Reply::json(200, json({{"siteId", kSite}, {"epoch", 5}, {"revision", 4}, {"names", {"x"}}}).dump()));
  // Site, epoch and names in the reply fit the request; revision 4 against the module's 3 is
  // enough to refuse it.
  auto chosen = selectDunmereUploads(ctx(), cfg(), {"x"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "invalid upload selection authority");
  // The module moved to another epoch: nothing is asked.
  auto moved = module();
  // The worker's cfg() still says epoch 5. The selection compares it with the module as it now
  // stands and gives up before sending. The recorded requests are cleared below because the
  // selection above has already made one.
  moved["epoch"] = 6;
  dunmere_.setModule(moved);
  service_.clearRequests();
  chosen = selectDunmereUploads(ctx(), cfg(), {"x"});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "selection authority changed");
  EXPECT_TRUE(service_.requestsTo(kDunmereSelectionPath).empty());
  // Deletion disabled: no retention call and no failure.
  dunmere_.setModule(module());
  EXPECT_TRUE(cleanupDunmere(ctx(), cfg(), "D:\\B"));
  EXPECT_TRUE(service_.requestsTo(kDunmereRetentionPath).empty());
}

TEST_F(DunmereModuleTest, PublicStatusFileLimitsAndCheckResults) {
  const auto file = system_.settings() / kDunmerePublicFile;
  // Nothing has been loaded yet, but modules[0] still exists, without a site. Readers can rely on
  // the entry and test for its site.
  EXPECT_FALSE(publicDunmere()["modules"][0].contains("site"));
  ASSERT_TRUE(loadDunmere(ctx()).Folder == "D:\\B");
  std::string big = R"({"modules":[],"pad":")" + std::string(8192, 'x') + "\"}";
  big.resize(8193);
  system_.writeFile(file, big);
  EXPECT_FALSE(publicDunmere()["modules"][0].contains("site"));
  auto tooLarge = writeDunmerePublic(std::string(8193, ' '));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message, "module status too large");
  // A refused write leaves the file byte for byte as it was.
  EXPECT_EQ(system_.readFile(file), big);

  (void)loadDunmere(ctx());
  auto a = finishedCycle();
  a.Err = platform::fs::Failure("broken");
  const auto check = dunmereFinalCheck(a);
  // Twelve hours from finishedCycle() in milliseconds: 12 * 3600 * 1000 = 43200000.
  EXPECT_EQ(check["nextCheckAt"].get<std::int64_t>() - check["lastCheckAt"].get<std::int64_t>(), 43200000);
  auto other = a;
  // A result of revision 2 arriving when the entry is at revision 3 is dropped, so a late cycle
  // cannot overwrite the status of newer settings. The same check under the matching revision is
  // written below.
  other.Revision = 2;
  saveDunmereFinalCheck(dunmereFinalCheck(other), other);
  EXPECT_EQ(publicFile()["modules"][0]["status"], json({{"phase", "waiting"}}));
  saveDunmereFinalCheck(check, a);
  EXPECT_EQ(publicFile()["modules"][0]["status"]["phase"], "error");
  EXPECT_EQ(publicFile()["modules"][0]["status"]["detail"], "check-failed");
  EXPECT_EQ(publicFile()["modules"][0]["status"]["lastCheckCompletedAt"], check["lastCheckAt"]);
}

TEST_F(DunmereModuleTest, TheStatusNamesAStagingSetAsideUntilAnotherIs) {
  (void)loadDunmere(ctx());
  auto a = finishedCycle();
  a.StagingRepairs = {{"D_2024_01_03-03_04_05", std::string(kSite) + "-D_2024_01_03-03_04_05.damaged", "staged archive checksum mismatch"}};
  saveDunmereFinalCheck(dunmereFinalCheck(a), a);
  const auto repaired = publicFile()["modules"][0]["status"]["stagingRepaired"];
  EXPECT_EQ(repaired["at"], publicFile()["modules"][0]["status"]["lastCheckAt"]);
  EXPECT_EQ(repaired["sets"], json::array({{{"setName", "D_2024_01_03-03_04_05"},
                                            {"keptAs", std::string(kSite) + "-D_2024_01_03-03_04_05.damaged"},
                                            {"failure", "staged archive checksum mismatch"}}}));
  // A staging set aside is a note and not a failure: the check itself still ends with "none".
  EXPECT_EQ(publicFile()["modules"][0]["status"]["detail"], "none");
  // A later check without a repair keeps the note.
  auto later = a;
  later.StagingRepairs.clear();
  // The finish moves on by 12 h, so the comparison below also shows that the note keeps the time
  // of the check that made the repair.
  later.FinishedAt += std::chrono::hours(12);
  saveDunmereFinalCheck(dunmereFinalCheck(later), later);
  EXPECT_EQ(publicFile()["modules"][0]["status"]["stagingRepaired"], repaired);
}

TEST_F(DunmereModuleTest, InventoryReportIsBoundedAndResentWithoutSerialsWhenRefused) {
  (void)loadDunmere(ctx());
  setDunmereSerialNumbers([](std::stop_token) { return std::vector<std::string>{"S-1"}; });
  // The first report is refused as too large, the second taken. Exactly two bodies are expected:
  // one retry, without the serial numbers.
  service_.replySequence("POST", "/api/hosts/modules/dunmere/status", {webservice::Reply::json(413, "{}"), webservice::Reply::json(200, "{}")});
  dunmere::Inventory inv;
  inv.Sets = 2;
  // A backup time two minutes in the future is not believed; both the report and the status file
  // carry 0 in its place.
  inv.LatestBackupAt = ms(std::chrono::system_clock::now() + std::chrono::minutes(2));
  reportDunmereInventory({}, "D:\\B", cfg(), inv);
  // Put back at once, because the reader is not among the things TearDown resets.
  setDunmereSerialNumbers({});
  const auto sent = dunmere_.bodiesOf("status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["entrapassSerialNumbers"], json({"S-1"}));
  EXPECT_FALSE(sent[1].contains("entrapassSerialNumbers"));
  EXPECT_EQ(sent[1]["lastBackupAt"], 0);
  EXPECT_EQ(publicFile()["modules"][0]["status"]["lastBackupAt"], 0);
  EXPECT_EQ(publicFile()["modules"][0]["status"]["localSets"], 2);

  // Another site: no write and no report.
  auto elsewhere = cfg();
  // The site id stays the same here; it is the epoch, 6 against the module's 5, that makes the
  // inventory foreign.
  elsewhere.Epoch = 6;
  reportDunmereInventory({}, "D:\\B", elsewhere, inv);
  EXPECT_EQ(dunmere_.bodiesOf("status").size(), 2u);
}

// The check result (reporter's task) and the inventory (worker's task) write the same
// file; neither may lose the other's update.
TEST_F(DunmereModuleTest, TwoWritersLoseNoUpdate) {
  (void)loadDunmere(ctx());
  // Each writer reads the file, changes its own fields and writes the whole back. If two such
  // rounds overlapped, the later write would restore old values. Forty rounds on two threads give
  // that many chances to collide.
  constexpr int kRounds = 40;
  std::thread checks([&] {
    for (int i = 1; i <= kRounds; ++i) {
      dunmere::CycleActivity a;
      a.SiteID = kSite;
      a.Epoch = 5;
      a.Revision = 3;
      a.FinishedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + i));
      a.NextCheckAt = a.FinishedAt;
      saveDunmereFinalCheck(dunmereFinalCheck(a), a);
    }
  });
  for (int i = 1; i <= kRounds; ++i) {
    dunmere::Inventory inv;
    inv.Sets = i;
    reportDunmereInventory({}, "D:\\B", cfg(), inv);
  }
  checks.join();
  const auto status = publicFile()["modules"][0]["status"];
  // The last inventory wrote 40. A smaller number would mean that a check result had put an older
  // copy back over it.
  EXPECT_EQ(status["localSets"], kRounds);
  EXPECT_EQ(status["detail"], "none");
  EXPECT_TRUE(status.contains("lastCheckAt"));
}

TEST(DunmereDiagnostics, LastErrorAndProgressRecords) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  // An ordinary failure gives two fields, the time and the text, and the text is cut from 5000 to
  // 4096 bytes.
  auto plain = dunmereLocalFailure(at, platform::fs::Failure(std::string(5000, 'x')));
  EXPECT_EQ(plain["checkedAt"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(plain["error"].get<std::string>().size(), 4096u);
  EXPECT_EQ(plain.size(), 2u);
  // A cut never splits a character.
  EXPECT_EQ(cutUtf8(std::string(4095, 'x') + "\xC3\xA4", 4096).size(), 4095u);

  // A configuration failure adds its parts as separate fields. The error text names the reason and
  // the attempts; the underlying HTTP error is found under cause and causeType.
  auto cfg = dunmereLocalFailure(at, dunmereConfigurationFailure({"http-503", 3, apiError(503)}));
  EXPECT_EQ(cfg["stage"], "configuration");
  EXPECT_EQ(cfg["reason"], "http-503");
  EXPECT_EQ(cfg["attempts"], 3);
  EXPECT_EQ(cfg["cause"], "Support service returned HTTP 503");
  EXPECT_EQ(cfg["causeType"], "http-status");
  EXPECT_EQ(cfg["error"], "module configuration unavailable (http-503; attempts=3)");

  dunmere::CycleActivity a;
  a.CycleID = "c";
  a.Phase = "uploading";
  auto progress = dunmereProgressRecord(at, a);
  // A cycle still running has no finish time, and the record shows that as year one, not as 1970.
  EXPECT_EQ(progress["finishedAt"], "0001-01-01T00:00:00Z");
  EXPECT_FALSE(progress.contains("inspection"));
  EXPECT_EQ(progress["schema"], 1);
}

TEST(DunmereActions, ManualCyclesAreReportedAutomaticOnesAreNot) {
  dunmereReportQueue queue;
  base::FakeClock clock;
  dunmereActionAdapters actions(queue, {}, clock);
  // An empty request id marks an automatic cycle: its status and progress calls go through the
  // same adapters but queue nothing.
  actions.begin("");
  for (const char* phase : {"checking", "uploading", "waiting"}) actions.status(phase, "uploaded");
  actions.progress(1, 10);
  EXPECT_EQ(queue.size(), 0u);

  actions.begin("r-1");
  // Engine phases are translated for the report: "retaining" goes out as "verifying", and
  // "waiting-for-backup" as "complete" with the phase as its outcome. A "waiting" takes its
  // outcome from the detail, and an error with an empty detail carries no extra.
  actions.status("retaining", "");
  actions.status("waiting-for-backup", "");
  actions.status("waiting", "up-to-date");
  actions.status("error", "");
  std::vector<observation> got;
  while (queue.size() > 0) got.push_back(*queue.take({}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].phase, "verifying");
  EXPECT_EQ(got[1].phase, "complete");
  EXPECT_EQ(*got[1].extra, json({{"outcome", "waiting-for-backup"}}));
  EXPECT_EQ(*got[2].extra, json({{"outcome", "up-to-date"}}));
  EXPECT_FALSE(got[3].extra);

  // Progress: the first, then at most every 2 s, and the last always.
  actions.progress(1, 10);
  // Traced on the fake clock: 1 goes out at 0 s, 2 is held back at 1 s, 3 goes out at 2 s, and 10
  // of 10 follows at the same moment because it is the last. That makes three reports.
  clock.advance(std::chrono::seconds(1));
  actions.progress(2, 10);
  clock.advance(std::chrono::seconds(1));
  actions.progress(3, 10);
  actions.progress(10, 10);
  got.clear();
  while (queue.size() > 0) got.push_back(*queue.take({}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ((*got[1].extra)["received"], 3);
  EXPECT_EQ((*got[2].extra)["received"], 10);

  // A full queue drops progress; a status report waits for room.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.offer({"r-1", "x", std::nullopt}));
  // Three seconds clear the 2 s limit, so it is the full queue alone that drops this progress.
  clock.advance(std::chrono::seconds(3));
  actions.progress(4, 10);
  EXPECT_EQ(queue.size(), 8u);
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    actions.status("verifying", "");
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the status report is still waiting
  EXPECT_FALSE(sent);
  (void)queue.take({});
  // The join can return only because the take above made room; the waiting status report was then
  // queued, not lost.
  worker.join();
  EXPECT_TRUE(sent);
}

// The reporter on a clock that passes every wait at once.
struct ReporterRun {
  base::FakeClock clock;
  // Guards sent, at and persisted, which the send and persist callbacks fill while the reporter
  // runs.
  std::mutex mu;
  std::vector<std::pair<std::string, json>> sent;
  // Filled together with sent, so at[i] is the time of sent[i].
  std::vector<std::chrono::system_clock::time_point> at;
  int persisted = 0;
  std::stop_source stop;
};

dunmere::CycleActivity snapshot(const std::string& phase, bool finished) {
  dunmere::CycleActivity a;
  a.SiteID = kSite;
  a.Epoch = 5;
  a.Revision = 3;
  // A fixed id, so that successive snapshots belong to one cycle.
  a.CycleID = "11111111-2222-4333-8444-555555555555";
  a.Mode = "manual";
  a.Phase = phase;
  if (finished) {
    a.FinishedAt = std::chrono::system_clock::now();
    a.NextCheckAt = a.FinishedAt + std::chrono::hours(12);
  }
  return a;
}

TEST(DunmereReporter, BeginAnsweredWithConflictEndsTheCycleAndA500CheckIsRetriedEveryFiveSeconds) {
  // 409 means the service refuses the cycle, so nothing follows. 404 comes from a service without
  // the activity call: the check is still sent, without the cycle header. 200 is the normal
  // course.
  for (int beginStatus : {409, 404, 200}) {
    ReporterRun run;
    run.clock.setAutoAdvanceForTesting(true);
    auto send = [&](std::stop_token, std::chrono::milliseconds, const std::string& path, const json& payload) -> Result<> {
      std::lock_guard lock(run.mu);
      run.sent.emplace_back(path, payload);
      run.at.push_back(run.clock.now());
      const bool check = path == kDunmereChecksPath;
      // The count includes the request just recorded, so the third check asks for the stop. The
      // limit of 20 ends a run that keeps sending something else.
      int checks = 0;
      for (const auto& [p, body] : run.sent) checks += p == kDunmereChecksPath;
      if (checks >= 3 || run.sent.size() > 20) run.stop.request_stop();
      if (check) return std::unexpected(apiError(500));
      return beginStatus == 200 ? Result<>{} : std::unexpected(apiError(beginStatus));
    };
    auto persist = [&](const json&, const dunmere::CycleActivity&) {
      std::lock_guard lock(run.mu);
      ++run.persisted;
    };
    {
      dunmereActivityReporter reporter(run.stop.get_token(), send, persist, run.clock);
      {
        // The cycle finishes before its begin report can be sent.
        std::lock_guard hold(run.mu);
        // send and persist need the mutex held here, so the begin report cannot be answered before
        // all three snapshots are in. Observe must therefore return without calling either of them
        // itself.
        reporter.Observe(snapshot("checking", false));
        reporter.Observe(snapshot("uploading", false));
        reporter.Observe(snapshot("waiting", true));
      }
      // Ends the run after about 2 s of real time if send has not. The 409 case depends on it: no
      // check follows there, so nothing else asks for the stop, and the 2 s also give an unwanted
      // second request time to appear.
      std::thread guard([&] {
        for (int i = 0; i < 200 && !run.stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run.stop.request_stop();
      });
      reporter.waitDone();
      guard.join();
    }
    std::lock_guard lock(run.mu);
    ASSERT_FALSE(run.sent.empty());
    EXPECT_EQ(run.sent[0].first, kDunmereActivityPath);
    // The begin report describes the first snapshot, though the cycle was already over when its
    // answer came.
    EXPECT_EQ(run.sent[0].second["phase"], "checking");
    EXPECT_EQ(run.sent[0].second["sequence"], 1);
    if (beginStatus == 409) {
      EXPECT_EQ(run.sent.size(), 1u);
      EXPECT_EQ(run.persisted, 0);
      continue;
    }
    // One begin and three checks. The "uploading" snapshot was overtaken by the end of the cycle
    // and is not sent.
    ASSERT_EQ(run.sent.size(), 4u) << beginStatus;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(run.sent[i].first, kDunmereChecksPath);
    EXPECT_EQ(run.at[3] - run.at[2], std::chrono::seconds(5));
    // The result is saved locally once, not again with each retry of the check.
    EXPECT_EQ(run.persisted, 1);
    // Legacy (404): the check record alone; otherwise with the cycle header.
    EXPECT_EQ(run.sent[1].second.contains("cycleId"), beginStatus == 200) << beginStatus;
    EXPECT_EQ(run.sent[1].second["phase"], "waiting");
  }
}

}  // namespace
}  // namespace tarnwick::host
