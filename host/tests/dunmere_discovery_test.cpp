// The module's discovery glue and server actions: search scopes from search paths, the
// discovery key and observer leases, the replay guard of actions, the discovery
// action's reports, and folder commands with their path rules and safe listing, against
// the web-service fixture and real folders in a temporary system root.
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "host/dunmere_actions.h"
#include "host/dunmere_discovery.h"
#include "host/dunmere_discovery_seam.h"
#include "host/dunmere_folders.h"
#include "host/dunmere_scopes.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "platform/fs/file_info.h"
#include "platform/session/token_details.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::ms;

using nlohmann::json;

// A well-formed id of 36 characters, the length the action tests below accept; one of 35 or 37 is
// ignored.
const std::string kRequest = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";


// Builds distinct ids of the accepted length: 24 fixed characters and 12 zero-padded digits make
// 36, so id36(7) ends in 000000000007.
std::string id36(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}

// Search scopes ------------------------------------------------------------------------

DunmereVariableLookup vars(std::map<std::string, std::string> values) {
  // The lookup owns a copy of the map, so it stays valid after the argument is gone. A missing
  // name gives an empty string, just like a variable that is set but empty.
  return [values](std::string_view name) {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(DunmereScopes, RefusedPatternsFailTheWholeList) {
  // Each row pairs a pattern with the exact reason expected. The last one is 513 characters long:
  // the three of the drive root plus 510 letters. An unknown variable name is an error here,
  // unlike a known variable without a value, which a later test shows being skipped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\\\server\\share\\x", "search scope is not a local drive"},
      {"D:\\a\\..\\b", "invalid search component"},
      {"D:\\a\\\\b", "invalid search component"},
      {"D:\\.\\b", "invalid search component"},
      {"D:\\**\\x", "invalid search pattern"},
      {"D:\\a?b", "invalid search pattern"},
      {"D:\\a|b", "invalid search pattern"},
      {"relative\\path", "invalid search pattern"},
      {"D:relative", "invalid search pattern"},
      {"D:\\a:b", "invalid search pattern"},
      {"%Unknown%\\x", "invalid search pattern"},
      {std::string("D:\\a\nb"), "invalid search pattern"},
      {"1:\\x", "search scope is not a local drive"},
      {"D:\\" + std::string(510, 'a'), "invalid search pattern"},
  };
  for (const auto& [pattern, reason] : cases) {
    // A valid path stands first in each list, so the failure shows that one bad entry rejects the
    // list instead of being dropped from it.
    auto scopes = configuredDunmereScopes({"D:\\Good", pattern}, vars({}), {});
    ASSERT_FALSE(scopes) << pattern;
    EXPECT_EQ(scopes.error(), reason) << pattern;
  }
  EXPECT_EQ(configuredDunmereScopes({}, vars({}), {}).error(), "invalid search paths");
  // A variable's value is checked like the pattern itself.
  EXPECT_FALSE(configuredDunmereScopes({"%OneDrive%\\x"}, vars({{"OneDrive", "\\\\server\\share"}}), {}));
}

TEST(DunmereScopes, DefaultsExpandTheVariablesAndSkipEmptyOnes) {
  auto scopes = configuredDunmereScopes(defaultDunmereSearchPaths(), vars({{"ProgramFiles", "C:\\Program Files"}}), dunmereDataDriveRoots(""));
  ASSERT_TRUE(scopes) << scopes.error();
  // Four scopes come from the folders on C:, where entries with an empty variable add none. The
  // other 25 are the drive roots, 26 letters less the system drive.
  ASSERT_EQ(scopes->size(), 4u + 25u);
  EXPECT_EQ((*scopes)[0].Path, "C:\\");
  EXPECT_EQ((*scopes)[0].Pattern, (std::vector<std::string>{"Users", "*", "Dropbox*"}));
  EXPECT_EQ((*scopes)[2].Pattern, (std::vector<std::string>{"Users", "*", "Desktop"}));
  EXPECT_EQ((*scopes)[3].Pattern, (std::vector<std::string>{"Program Files", "Kantech"}));
  // A scope given by a folder path must exist and is searched as it stands; the flags for optional
  // volumes and volume metadata belong to the drive roots checked below.
  EXPECT_FALSE((*scopes)[3].OptionalVolume);
  EXPECT_FALSE((*scopes)[3].ExcludeVolumeMetadata);
  EXPECT_EQ((*scopes)[4].Path, "A:\\");
  EXPECT_EQ((*scopes)[5].Path, "B:\\");
  EXPECT_EQ((*scopes)[6].Path, "D:\\");  // the system drive is left out
  EXPECT_TRUE((*scopes)[6].OptionalVolume && (*scopes)[6].ExcludeVolumeMetadata);

  // The only entry depends on an unset variable, so the result is an empty list of scopes and not
  // an error. Callers must be ready for success with nothing to search.
  auto none = configuredDunmereScopes({"%OneDrive%\\EntraPass"}, vars({}), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(dunmereDataDriveRoots("d:\\").size(), 25u);
  EXPECT_EQ(dunmereDataDriveRoots("d:\\")[3], "E:\\");
}

TEST(DunmereScopes, RootsComponentsRepeatsAndLimits) {
  auto scopes = configuredDunmereScopes({"D:\\Backups\\", "D:\\", "@local-data-drives", "@local-data-drives", "E:\\", "d:\\BACKUPS"}, vars({}),
                                        {"E:\\", "F:\\"});
  ASSERT_TRUE(scopes) << scopes.error();
  ASSERT_EQ(scopes->size(), 4u);
  EXPECT_EQ((*scopes)[0].Path, "D:\\");
  EXPECT_EQ((*scopes)[0].Pattern, std::vector<std::string>{"Backups"});
  EXPECT_FALSE((*scopes)[0].ExcludeVolumeMetadata);
  // A root written out by hand is required, so it is not optional, yet its volume metadata is left
  // out as for the drive scopes.
  EXPECT_TRUE((*scopes)[1].Pattern.empty() && (*scopes)[1].ExcludeVolumeMetadata && !(*scopes)[1].OptionalVolume);
  EXPECT_EQ((*scopes)[2].Path, "E:\\");
  EXPECT_FALSE((*scopes)[2].OptionalVolume);  // the required E:\ made the drive scope required
  EXPECT_TRUE((*scopes)[3].OptionalVolume);

  std::vector<std::string> patterns;
  // The limit on entries sits between these two lists: 32 patterns pass, and the 33rd fails the
  // whole list.
  for (int i = 0; i < 32; ++i) patterns.push_back("D:\\P" + std::to_string(i));
  EXPECT_TRUE(configuredDunmereScopes(patterns, vars({}), {}));
  patterns.push_back("D:\\P32");
  EXPECT_EQ(configuredDunmereScopes(patterns, vars({}), {}).error(), "invalid search paths");

  std::vector<std::string> roots;
  // Forty roots behind one marker and 24 single folders make 64 scopes. The list stays below 32
  // entries throughout, so the failure at the end can come only from the number of scopes.
  for (int i = 0; i < 40; ++i) roots.push_back("D:\\R" + std::to_string(i) + "\\");
  std::vector<std::string> many = {"@local-data-drives"};
  for (int i = 0; i < 24; ++i) many.push_back("C:\\S" + std::to_string(i));
  EXPECT_TRUE(configuredDunmereScopes(many, vars({}), roots));  // 64 scopes
  many.push_back("C:\\S0");                                    // a repeat adds nothing
  EXPECT_TRUE(configuredDunmereScopes(many, vars({}), roots));
  // This is the 65th distinct scope, in a list of 27 entries.
  many.push_back("C:\\S24");
  EXPECT_EQ(configuredDunmereScopes(many, vars({}), roots).error(), "too many search scopes");
  // A drive root must end in a backslash; "E:" alone names the current folder of that drive on
  // Windows.
  EXPECT_EQ(configuredDunmereScopes({"@local-data-drives"}, vars({}), {"E:"}).error(), "invalid local drive");
}

// Leases and keys ----------------------------------------------------------------------

TEST(DunmereDiscoveryLeases, ObserverDeadlinesFromTheCommand) {
  // The Host's clock and the server's are set far apart on purpose. Deadlines have to come from
  // differences between server times added to the receipt time, and mixing the two clocks would
  // give a wildly wrong result.
  const auto received = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
  const std::int64_t server = 1800000000000;
  struct Case {
    std::int64_t createdAt, serverTime, expires;
    std::optional<std::chrono::milliseconds> hardAfter;
  };
  // The hard limit is 5400000 ms, or 90 minutes, counted from creation. A command created 5340000
  // ms ago has 60000 ms left, one of 5399999 ms has 1 ms, and one of exactly 5400000 ms is
  // refused. Without a creation time the limit is 5340000 ms from receipt.
  const std::vector<Case> cases = {
      {0, server, server + 30000, std::chrono::milliseconds(5340000)},
      {server - 5340000, server, server + 30000, std::chrono::milliseconds(60000)},
      {server - 5399999, server, server + 30000, std::chrono::milliseconds(1)},
      {server - 5400000, server, server + 30000, std::nullopt},
      {server - 1000, 0, ms(received) + 30000, std::nullopt},  // created, no server time
      {-5, server, server + 30000, std::nullopt},
      {0, server, server + 60001, std::nullopt},               // longer than a lease
      {0, server, server, std::nullopt},
  };
  // A row without hardAfter expects no deadline at all, so the value checks are skipped for it.
  for (const auto& c : cases) {
    dunmereFolderCommand cmd;
    cmd.kind = "discover";
    cmd.createdAt = c.createdAt;
    cmd.serverTime = c.serverTime;
    cmd.expires = c.expires;
    auto d = dunmereDiscoveryObserverDeadline(cmd, received);
    ASSERT_EQ(d.has_value(), c.hardAfter.has_value()) << c.createdAt;
    if (!d) continue;
    // Each accepted row expires 30000 ms after its server time, so the lease ends that long after
    // receipt, whatever the age of the command.
    EXPECT_EQ(d->lease, received + std::chrono::milliseconds(30000));
    EXPECT_EQ(d->hard, received + *c.hardAfter);
  }
}

TEST(DunmereDiscoveryLeases, RenewalsFollowTheReplyAndStopAtTheHardDeadline) {
  const auto sent = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
  const auto hard = sent + std::chrono::seconds(50);
  // The last two values are the expiry and the server time. Their difference, 31000 - 1000 = 30000
  // ms, is added to the moment the report was sent, not to the moment its reply arrived.
  dunmereDiscoveryReply r{true, false, false, 1000 + 30000, 1000};
  EXPECT_EQ(renewDunmereDiscoveryLease(r, sent, hard), sent + std::chrono::seconds(30));
  // Ninety seconds is still an accepted lease, but it would end 40 seconds past the hard deadline,
  // so it is cut back to that deadline.
  r.expires = 1000 + 90000;
  EXPECT_EQ(renewDunmereDiscoveryLease(r, sent, hard), hard);
  // One millisecond more than 90 seconds is refused outright and not shortened.
  r.expires = 1000 + 90001;
  EXPECT_FALSE(renewDunmereDiscoveryLease(r, sent, hard));
  // Each of these differs from the good reply in one field: the first flag cleared, the second
  // set, the third set, or the server time zero. Any one of them is enough to refuse the renewal.
  for (auto broken : {dunmereDiscoveryReply{false, false, false, 31000, 1000}, dunmereDiscoveryReply{true, true, false, 31000, 1000},
                      dunmereDiscoveryReply{true, false, true, 31000, 1000}, dunmereDiscoveryReply{true, false, false, 31000, 0}})
    EXPECT_FALSE(renewDunmereDiscoveryLease(broken, sent, hard));
  // With the hard deadline at the moment of sending there is no time left, so even a good reply
  // renews nothing.
  EXPECT_FALSE(renewDunmereDiscoveryLease(dunmereDiscoveryReply{true, false, false, 31000, 1000}, sent, sent));
}

TEST(DunmereDiscoveryKeys, EveryInputAndTheConsoleLogonChangeTheKey) {
  platform::session::FakeSessionsConfig sessions;
  sessions.consoleSession = 1;
  sessions.consoleUser = {1000, 1000, {}};
  const config c{"https://service.example", "twh_token", kDevice, "Site", "PC", "", ""};
  dunmereHostModule m;
  m.siteId = kSite;
  m.epoch = 5;
  std::string first;
  {
    platform::session::ScopedSessionsForTesting scoped(sessions);
    // The logon id is one 64-bit number: 2 in the upper half and 7 in the lower. The identity
    // prints the halves separately, which gives "logon:2:7".
    platform::session::ScopedTokenDetailsForTesting logon({(std::uint64_t{2} << 32) | 7, false});
    EXPECT_EQ(platformDunmereDiscoveryIdentity(), "session:1:logon:2:7");
    first = dunmereDiscoveryKey(m, c);
    // Equal inputs must give an equal key, or the inequalities below would prove nothing.
    EXPECT_EQ(first, dunmereDiscoveryKey(m, c));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto other = m;
    other.settings.hasSearchPaths = true;  // an empty list is not the defaults
    EXPECT_NE(dunmereDiscoveryKey(other, c), first);
    other = m;
    // Each variant starts again from the unchanged module, so a new key can be put down to that
    // single change.
    other.AutoSetup = true;
    EXPECT_NE(dunmereDiscoveryKey(other, c), first);
    auto token = c;
    // The token counts as well, so an enrollment that changes it also changes the key.
    token.HostToken = "twh_other";
    EXPECT_NE(dunmereDiscoveryKey(m, token), first);
  }
  {
    platform::session::ScopedSessionsForTesting scoped(sessions);
    // Same session and same user, but the lower half of the logon id is 8 instead of 7. A new
    // logon alone has to change the key.
    platform::session::ScopedTokenDetailsForTesting logon({(std::uint64_t{2} << 32) | 8, false});
    EXPECT_NE(dunmereDiscoveryKey(m, c), first);
  }
  // With nobody at the console there is still a fixed identity text, with -1 as the session, and
  // no error.
  sessions.consoleSession = platform::session::kNoConsoleSession;
  {
    platform::session::ScopedSessionsForTesting scoped(sessions);
    EXPECT_EQ(platformDunmereDiscoveryIdentity(), "session:-1:unavailable");
  }
}

// The fixture: an enrolled Host, the service and a system root ------------------------

class DunmereActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARNWICK_CA_BUNDLE", service_.caFile().c_str(), 1);
    // The saved copy matters to the long poll tests: that loop is given no configuration, yet must
    // reach this origin with this token.
    c_ = config{service_.origin(), "twh_token", kDevice, "Site", "PC", "", ""};
    ASSERT_TRUE(saveConfig(c_));
    dunmere_.setModule({{"siteId", kSite}, {"epoch", 5}, {"revision", 3}, {"enabled", true}, {"uploadAvailable", true},
                        {"settings", {{"folder", ""}, {"searchRevision", 4}, {"searchPaths", {"D:\\"}}}}});
    dunmere_.setConfiguration({{"dunmereDiscoveryProtocol", 1}});
    // Replaces the way actions start their background work. The threads are kept so that a test
    // can join them and then read the reports without guessing at delays.
    deps_.spawn = [this](std::function<void()> work) {
      std::lock_guard lock(tasksMu_);
      tasks_.emplace_back(std::move(work));
    };
  }
  void TearDown() override {
    // Work in progress uses the queues, the configuration and the service, so it must end before
    // these go away. The discovery state is reset last, once no thread can use it any more.
    for (auto& t : tasks_)
      if (t.joinable()) t.join();
    waitDunmereFolderListingForTesting();
    resetDunmereDiscoveryForTesting();
    ::unsetenv("TARNWICK_CA_BUNDLE");
  }
  // Takes the threads out under the lock and joins them without it. A task that spawns another
  // needs the same lock, so joining while holding it could hang. Work spawned during the join
  // waits for the next call or for TearDown.
  void joinTasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(tasksMu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.join();
  }
  // Makes a command that is valid at the moment of the call; the path stays empty. Both times come
  // from one reading of the clock, so the lifetime is exact: 60000 ms unless stated otherwise.
  dunmereFolderCommand command(const std::string& kind, const std::string& id, std::int64_t lifetime = 60000) {
    dunmereFolderCommand cmd;
    cmd.kind = kind;
    cmd.id = id;
    cmd.serverTime = ms(std::chrono::system_clock::now());
    cmd.expires = cmd.serverTime + lifetime;
    return cmd;
  }
  // Phases of all reports in the order recorded; a body without one shows up as an empty string.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& b : dunmere_.bodiesOf("actions")) out.push_back(b.value("phase", ""));
    return out;
  }
  // Maps a Windows path into the temporary root: "D:\EP" becomes <root>/D/EP. The first two
  // characters are taken to be the drive letter and the colon, so shorter or relative paths must
  // not be passed.
  std::string host(const std::string& windowsPath) {
    std::string rest = windowsPath.substr(2);
    for (auto& ch : rest) ch = ch == '\\' ? '/' : ch;
    return system_.root().string() + "/" + std::string(1, windowsPath[0]) + rest;
  }
  void dir(const std::string& windowsPath) { std::filesystem::create_directories(host(windowsPath)); }
  // Creates the parent folders first, since opening a stream does not create them.
  void file(const std::string& windowsPath) {
    std::filesystem::create_directories(std::filesystem::path(host(windowsPath)).parent_path());
    std::ofstream(host(windowsPath)) << "x";
  }

  // Members are destroyed in reverse order, so the temporary root outlives the service, and the
  // service outlives the object built on it. The threads go first and must be joined by then,
  // because destroying a joinable std::thread terminates the process.
  testing::TempSystem system_;
  webservice::Fixture service_;
  webservice::DunmereService dunmere_{service_};
  config c_;
  DunmereQueues queues_;
  DunmereActionDeps deps_;
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

TEST_F(DunmereActionsTest, RequestsBeforeTheModuleStartsOrWithInvalidPathsFailAtOnce) {
  dunmereHostModule m;
  m.settings.hasSearchPaths = true;
  m.settings.searchPaths = {"D:\\"};
  // Discovery has not been started yet. The answer must arrive with its signal already raised, or
  // a caller waiting on it would hang.
  auto answer = requestDunmereDiscoveryFor(m, false, std::nullopt, c_);
  EXPECT_TRUE(answer.done->raised());
  EXPECT_EQ(answer.result.State, "failed");
  EXPECT_EQ(answer.result.Reasons, std::vector<std::string>{"filesystem-error"});
  EXPECT_EQ(requestDunmereDiscovery(c_, m, false, "").reasons, std::vector<std::string>{"filesystem-error"});

  std::stop_source stop;
  startDunmereDiscovery(stop.get_token());
  // Thirty-three entries are one more than a list may hold, so this fails on the configuration and
  // no longer for want of a started module.
  m.settings.searchPaths = std::vector<std::string>(33, "D:\\");
  answer = requestDunmereDiscoveryFor(m, false, std::nullopt, c_);
  EXPECT_TRUE(answer.done->raised());
  EXPECT_EQ(answer.result.Reasons, std::vector<std::string>{"configuration-invalid"});
  m.settings.searchPaths = {"\\\\server\\share"};
  EXPECT_EQ(requestDunmereDiscoveryFor(m, false, std::nullopt, c_).result.Reasons, std::vector<std::string>{"configuration-invalid"});
  stop.request_stop();
}

TEST_F(DunmereActionsTest, SeenActionsHoldEachIdOnceAndAtMostAHundred) {
  dunmereSeenActions seen;
  const auto t0 = std::chrono::system_clock::now();
  EXPECT_TRUE(seen.accept(id36(0), t0, std::chrono::seconds(10)));
  // The id is held for the 10 seconds given when it was accepted, so a repeat at 9 seconds is
  // refused.
  EXPECT_FALSE(seen.accept(id36(0), t0 + std::chrono::seconds(9), std::chrono::seconds(10)));
  // Ids 1 to 99 join id 0, which fills the hundred places.
  for (int i = 1; i < 100; ++i) EXPECT_TRUE(seen.accept(id36(i), t0, std::chrono::seconds(20)));
  // A full guard turns the newcomer away. Pushing out an older id instead would let that action
  // run a second time.
  EXPECT_FALSE(seen.accept(id36(100), t0 + std::chrono::seconds(1), std::chrono::seconds(20)));
  // Once the first id expires its place is free again, and it may come back.
  EXPECT_TRUE(seen.accept(id36(0), t0 + std::chrono::seconds(10), std::chrono::seconds(20)));
  // The returned id 0 has taken the one place that came free, so there is none for id 100.
  EXPECT_FALSE(seen.accept(id36(100), t0 + std::chrono::seconds(10), std::chrono::seconds(20)));
  // Ids 1 to 99 expire at 20 seconds, the boundary included, and leave plenty of room.
  EXPECT_TRUE(seen.accept(id36(100), t0 + std::chrono::seconds(20), std::chrono::seconds(20)));
}

TEST_F(DunmereActionsTest, ASyncIsQueuedOnceWhicheverRoadDeliversIt) {
  dunmereSeenActions seen;
  // Both deliveries have to share one guard; with a guard each, the sync would be queued twice.
  deps_.seen = &seen;
  const auto sync = command("sync", kRequest);
  processDunmereAction({}, sync, c_, queues_, deps_);  // the heartbeat
  processDunmereAction({}, sync, c_, queues_, deps_);  // the long poll
  joinTasks();
  // The queue hands over the request id itself, and the single "checking" report shows that the
  // second delivery stopped before reporting.
  EXPECT_EQ(queues_.dunmereSyncRequests.tryReceive(), kRequest);
  EXPECT_EQ(phases(), std::vector<std::string>{"checking"});

  // Another sync while one waits: "error", and its repeats stay ignored.
  ASSERT_TRUE(queues_.dunmereSyncRequests.trySend(id36(1)));
  // The place in the queue is taken by id36(1), so this sync cannot be queued and reports "error".
  // Its id is recorded all the same, which is why the repeat on the next line stays silent.
  processDunmereAction({}, command("sync", id36(2)), c_, queues_, deps_);
  processDunmereAction({}, command("sync", id36(2)), c_, queues_, deps_);
  joinTasks();
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "error"}));

  // Ignored without a report and without being recorded.
  auto longLived = command("sync", id36(3), 3 * 3600 * 1000LL);
  auto atOnce = command("sync", id36(4), 0);
  auto unknown = command("restart", id36(5));
  auto shortId = command("sync", id36(6).substr(1));
  auto longId = command("sync", id36(7) + "0");
  // In turn: a lifetime of three hours, a lifetime of zero, an unknown kind, an id of 35
  // characters and one of 37.
  for (const auto& cmd : {longLived, atOnce, unknown, shortId, longId}) processDunmereAction({}, cmd, c_, queues_, deps_);
  joinTasks();
  EXPECT_EQ(phases().size(), 2u);
  // The unknown command had a good id and a good lifetime. That its id is still accepted shows
  // that an ignored command takes up no place in the guard.
  EXPECT_TRUE(seen.accept(id36(5), std::chrono::system_clock::now(), std::chrono::seconds(1)));

  // Without a server time the lifetime counts from the receipt.
  auto local = command("sync", id36(8));
  local.serverTime = 0;
  // The expiry is now a time on the Host's own clock, as there is no server time to subtract.
  local.expires = ms(std::chrono::system_clock::now()) + 60000;
  (void)queues_.dunmereSyncRequests.tryReceive();
  // The receive above removed id36(1), which was still waiting; with the queue occupied this sync
  // would have ended in "error" as well.
  processDunmereAction({}, local, c_, queues_, deps_);
  joinTasks();
  EXPECT_EQ(queues_.dunmereSyncRequests.tryReceive(), id36(8));
}

TEST_F(DunmereActionsTest, ADiscoverOfARefusedFolderReportsCheckingThenError) {
  dunmereSeenActions seen;
  deps_.seen = &seen;
  auto cmd = command("discover", kRequest);
  // The parent component makes the path unacceptable. "checking" is still reported first, so the
  // server sees the action start before it fails.
  cmd.path = "D:\\a\\..\\b";
  processDunmereAction({}, cmd, c_, queues_, deps_);
  joinTasks();
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "error"}));

  dir("D:\\EP");
  cmd = command("discover", id36(1));
  cmd.path = "D:\\EP";
  processDunmereAction({}, cmd, c_, queues_, deps_);
  joinTasks();
  auto bodies = dunmere_.bodiesOf("actions");
  // Two reports from the refused folder and two from this one; the last is the outcome.
  ASSERT_EQ(bodies.size(), 4u);
  // A discover that names a folder answers with that folder alone, without the "discovery" member
  // that a search adds.
  EXPECT_EQ(bodies[3], json({{"requestId", id36(1)}, {"phase", "complete"}, {"folder", "D:\\EP"}}));
}

// Stands in for a finished scan in the given state. Repeated paths are kept and counted, so the
// report code has to deal with them itself; 12 is just a value to find again in the report.
dunmere::DiscoveryResult scannedResultOf(const std::string& state, const std::vector<std::string>& paths) {
  auto r = dunmere::emptyDiscovery(state);
  for (const auto& p : paths) r.Candidates.push_back(dunmere::DiscoveryCandidate{.Path = p, .Kind = "backup"});
  r.CandidateCount = static_cast<std::int64_t>(r.Candidates.size());
  r.DirectoriesChecked = 12;
  return r;
}

TEST_F(DunmereActionsTest, DiscoveryReportsByOutcomeAndProtocol) {
  dunmereHostModule m;
  m.DiscoveryProtocol = 1;
  m.settings.searchRevision = 4;
  auto& clock = base::systemClock();

  auto none = dunmereDiscoveryActionReport(scannedResultOf("complete", {}), m, {}, clock);
  EXPECT_EQ(none.phase, "complete");
  EXPECT_FALSE(none.extra.contains("folder") || none.extra.contains("folders"));
  // Goes through text so that the comparison is about content and not about the JSON type or its
  // key order. The revision 4 comes from the module's settings, the other numbers from the scan.
  EXPECT_EQ(json::parse(none.extra["discovery"].dump()), json({{"version", 1}, {"searchRevision", 4}, {"state", "complete"}, {"directoriesChecked", 12},
                                           {"candidateCount", 0}, {"reasons", json::array()}}));

  // The same path twice is one folder, so the single "folder" form is used although the scan
  // counted two candidates.
  auto one = dunmereDiscoveryActionReport(scannedResultOf("complete", {"E:\\EP", "E:\\EP"}), m, {}, clock);
  EXPECT_EQ(one.phase, "complete");
  EXPECT_EQ(one.extra["folder"], "E:\\EP");
  EXPECT_FALSE(one.extra.contains("folders"));

  // Only F0 exists, holding one file, so its details can show an item count of 1 while the others
  // are missing.
  dir("E:\\F0");
  file("E:\\F0\\a.txt");
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("E:\\F" + std::to_string(i));
  auto many = dunmereDiscoveryActionReport(scannedResultOf("complete", forty), m, {}, clock);
  EXPECT_EQ(many.phase, "complete");
  // Forty candidates are cut to the first 32, F0 to F31, and the details are cut to match.
  ASSERT_EQ(many.extra["folders"].size(), 32u);
  ASSERT_EQ(many.extra["folderDetails"].size(), 32u);
  EXPECT_EQ(many.extra["folders"][31], "E:\\F31");
  EXPECT_EQ(many.extra["outcome"], "multiple-folders");
  EXPECT_EQ(many.extra["searchIncomplete"], false);
  EXPECT_EQ(many.extra["folderDetails"][0]["path"], "E:\\F0");
  EXPECT_EQ(many.extra["folderDetails"][0]["available"], true);
  EXPECT_EQ(many.extra["folderDetails"][0]["itemCount"], 1);
  EXPECT_EQ(many.extra["folderDetails"][1]["available"], false);  // missing, still listed

  // A search that was blocked may have missed other folders, so even a single candidate is sent in
  // the list form and marked incomplete.
  auto blocked = dunmereDiscoveryActionReport(scannedResultOf("blocked", {"E:\\F0"}), m, {}, clock);
  EXPECT_EQ(blocked.phase, "complete");
  EXPECT_EQ(blocked.extra["folders"], json({"E:\\F0"}));
  EXPECT_EQ(blocked.extra["outcome"], "multiple-folders");
  EXPECT_EQ(blocked.extra["searchIncomplete"], true);
  auto failed = dunmereDiscoveryActionReport(scannedResultOf("failed", {}), m, {}, clock);
  EXPECT_EQ(failed.phase, "error");
  // While the search runs the phase stays "checking", even with a candidate already in hand.
  EXPECT_EQ(dunmereDiscoveryActionReport(scannedResultOf("searching", {"E:\\F0"}), m, {}, clock).phase, "checking");

  // Without the discovery protocol the report shrinks to its phase. The blocked search that
  // counted as "complete" above is now an "error", since its candidate cannot be passed on with
  // the incomplete mark.
  m.DiscoveryProtocol = 0;
  blocked = dunmereDiscoveryActionReport(scannedResultOf("blocked", {"E:\\F0"}), m, {}, clock);
  EXPECT_EQ(blocked.phase, "error");
  EXPECT_EQ(blocked.extra, json::object());
  auto searching = dunmereDiscoveryActionReport(scannedResultOf("searching", {}), m, {}, clock);
  EXPECT_EQ(searching.phase, "checking");
  EXPECT_EQ(searching.extra, json::object());
}

TEST_F(DunmereActionsTest, TheActionObservesUntilTheOutcomeAndRenewsItsLease) {
  std::vector<json> replies;
  std::mutex mu;
  service_.on("POST", "/api/hosts/modules/dunmere/actions", [&](const webservice::RecordedRequest& r) {
    std::lock_guard lock(mu);
    replies.push_back(json::parse(r.body));
    const auto now = ms(std::chrono::system_clock::now());
    // Grants 45 seconds from now, more than the 30 of the command, so a renewal can be seen in the
    // second lease.
    return webservice::Reply(200, json({{"ok", true}, {"expires", now + 45000}, {"serverTime", now}}).dump());
  });
  // Shared by both answers, so raising it during the first pass is what wakes the action for the
  // second one.
  auto done = std::make_shared<dunmere::DiscoveryDone>();
  int passes = 0;
  std::vector<bool> forced;
  std::vector<std::chrono::system_clock::time_point> leases;
  deps_.request = [&](const dunmereHostModule&, bool force, const dunmereDiscoveryOwner& owner, const config&) {
    forced.push_back(force);
    leases.push_back(owner.Expires);
    if (passes++ == 0) {
      done->raise();  // the search ends while the first report is on its way
      return DunmereDiscoveryAnswer{done, scannedResultOf("searching", {})};
    }
    return DunmereDiscoveryAnswer{done, scannedResultOf("complete", {"E:\\EP"})};
  };
  auto cmd = command("discover", kRequest, 30000);
  // Runs on the test's own thread and returns after the final report, so the recorded values can
  // be read below without the lock.
  runDunmereDiscoveryAction({}, cmd, std::chrono::system_clock::now(), c_, deps_);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["phase"], "checking");
  EXPECT_EQ(replies[0]["discovery"]["state"], "searching");
  EXPECT_EQ(replies[1]["phase"], "complete");
  EXPECT_EQ(replies[1]["folder"], "E:\\EP");
  // The search is forced on the first pass alone; the second asks without force and collects the
  // outcome.
  EXPECT_EQ(forced, (std::vector<bool>{true, false}));
  ASSERT_EQ(leases.size(), 2u);
  EXPECT_GT(leases[1], leases[0]);  // renewed from 30 s to 45 s after the report
}

TEST_F(DunmereActionsTest, TheActionEndsOnAReplyWithoutServerTimeAndOnAnUnavailableConfiguration) {
  service_.on("POST", "/api/hosts/modules/dunmere/actions", [](const webservice::RecordedRequest&) { return webservice::Reply(200, R"({"ok":true})"); });
  int passes = 0;
  deps_.request = [&](const dunmereHostModule&, bool, const dunmereDiscoveryOwner&, const config&) {
    ++passes;
    auto done = std::make_shared<dunmere::DiscoveryDone>();
    // The signal is not raised here, so the action can end only because its lease is not renewed.
    return DunmereDiscoveryAnswer{done, scannedResultOf("searching", {})};
  };
  runDunmereDiscoveryAction({}, command("discover", kRequest, 30000), std::chrono::system_clock::now(), c_, deps_);
  // The reply said ok but gave no times, so no new lease could be worked out and the action
  // stopped after one pass.
  EXPECT_EQ(passes, 1);

  service_.on("GET", "/api/hosts/modules", [](const webservice::RecordedRequest&) { return webservice::Reply(404, "{}"); });
  runDunmereDiscoveryAction({}, command("discover", id36(1), 30000), std::chrono::system_clock::now(), c_, deps_);
  // Without the module's configuration the action does not get as far as asking for a search, so
  // the count stays at 1.
  EXPECT_EQ(passes, 1);
  auto bodies = dunmere_.bodiesOf("actions");
  ASSERT_FALSE(bodies.empty());
  // The server still gets an answer: a bare "error" with the id, so the action is not left open.
  EXPECT_EQ(bodies.back(), json({{"requestId", id36(1)}, {"phase", "error"}}));
}

// Folder commands ------------------------------------------------------------------------

TEST(DunmereFolderPaths, RulesOfAListedPath) {
  // Repeated backslashes become one and a trailing one is dropped, except at the drive root. With
  // the root's three characters, 1021 letters make 1024, which pass, and 1022 make 1025, which do
  // not. The last row gives its length because a plain literal would stop at the zero character.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C:\\", "C:\\"},
      {"C:\\\\Data\\\\", "C:\\Data"},
      {"C:\\Data\\Sub", "C:\\Data\\Sub"},
      {"C:\\" + std::string(1021, 'a'), "C:\\" + std::string(1021, 'a')},
      {"C:\\" + std::string(1022, 'a'), std::nullopt},
      {"C:", std::nullopt},
      {"C:x", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:\\a:b", std::nullopt},
      {"C:\\x\\..", std::nullopt},
      {"C:\\x\\.", std::nullopt},
      {"C:\\x.\\y", std::nullopt},
      {"C:\\x \\y", std::nullopt},
      {"C:\\a*", std::nullopt},
      {"C:\\a?", std::nullopt},
      {"C:\\a/b", std::nullopt},
      {"C:\\a\"b", std::nullopt},
      {std::string("C:\\a\0b", 6), std::nullopt},
  };
  for (const auto& [path, cleaned] : cases) EXPECT_EQ(acceptedDunmereFolderPath(path), cleaned) << path;
}

TEST_F(DunmereActionsTest, ListingsHoldRealFoldersOnlyWithinTheirLimits) {
  std::ofstream(system_.root() / "drives.json") << R"({"E": {"type": "network"}, "F": {"type": "removable"}, "G": {"type": "cdrom"}})";
  for (const char* d : {"D:\\", "E:\\", "F:\\", "G:\\"}) dir(d);
  const platform::fs::Context ctx;
  auto drives = platformDunmereFolders(ctx, "");
  ASSERT_TRUE(drives);
  // D: has no entry in the file and counts as local. The removable F: is offered, while the
  // network drive E: and the optical G: are left out.
  EXPECT_EQ(drives->folders, (std::vector<std::string>{"C:\\", "D:\\", "F:\\"}));
  // Leaving a drive out of the list is not enough: naming it directly has to fail too.
  EXPECT_FALSE(platformDunmereFolders(ctx, "E:\\"));

  // Counting from 1000 keeps the names equally long, so sorting them as text also puts them in
  // numeric order.
  for (int i = 0; i < 200; ++i) dir("D:\\Exact\\s" + std::to_string(1000 + i));
  file("D:\\Exact\\file.txt");
  std::filesystem::create_directory_symlink(host("D:\\Exact\\s1000"), host("D:\\Exact\\link"));
  auto exact = platformDunmereFolders(ctx, "D:\\Exact");
  ASSERT_TRUE(exact) << exact.error().message();
  // The folder holds 202 entries, but the file and the link do not count. Exactly 200 folders fit,
  // so the result is not marked as truncated.
  EXPECT_EQ(exact->folders.size(), 200u);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->folders.front(), "D:\\Exact\\s1000");

  for (int i = 0; i < 201; ++i) dir("D:\\More\\s" + std::to_string(1000 + i));
  // The extra backslashes are cleaned up before listing. One folder above the limit is dropped,
  // and the flag tells the server so.
  auto more = platformDunmereFolders(ctx, "D:\\\\More\\");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->folders.size(), 200u);
  EXPECT_TRUE(more->truncated);
  EXPECT_TRUE(std::is_sorted(more->folders.begin(), more->folders.end()));

  dir("D:\\Files");
  // Thousands of files and no folder: the listing also limits how many entries it looks at, so it
  // can be truncated and empty at once. An empty list alone therefore does not prove that there
  // are no subfolders.
  for (int i = 0; i < 5000; ++i) std::ofstream(host("D:\\Files") + "/f" + std::to_string(i)) << "";
  auto files = platformDunmereFolders(ctx, "D:\\Files");
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_TRUE(files->folders.empty());
  EXPECT_TRUE(files->truncated);

  dir("D:\\Real\\Inside");
  dir("D:\\Junction\\Inside");
  // Turns an ordinary directory into what the platform layer sees as a mount point.
  ASSERT_TRUE(platform::fs::setReparseMarker(host("D:\\Junction"), platform::fs::kTagMountPoint));
  std::filesystem::create_directory_symlink(host("D:\\Real"), host("D:\\Linked"));
  // A link or mount point is refused as the listed folder and also as a parent on the way to it,
  // which keeps a listing from leaving the named tree.
  for (const char* refused : {"D:\\Junction", "D:\\Junction\\Inside", "D:\\Linked", "D:\\Linked\\Inside", "D:\\Missing", "D:\\Exact\\file.txt"}) {
    auto r = platformDunmereFolders(ctx, refused);
    EXPECT_FALSE(r) << refused;
    // All refusals produce the same report, whether the folder is missing, a file or a link. The
    // list is present but empty.
    EXPECT_EQ(json::parse(dunmereFolderReport(kRequest, r).dump()), json({{"requestId", kRequest}, {"folders", json::array()}, {"error", "unavailable"}, {"truncated", false}}));
  }
}

TEST_F(DunmereActionsTest, AListingArrivingWhileOneRunsIsDropped) {
  dir("D:\\A\\one");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int arrived = 0;
  service_.on("POST", kDunmereFoldersPath, [&](const webservice::RecordedRequest&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Holds the first report open, and with it the first listing. The wait gives up the lock
    // meanwhile, and its 30-second limit keeps a failed test from hanging.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    return webservice::Reply(200, "{}");
  });
  auto listing = command("", kRequest);
  listing.path = "D:\\A";
  processDunmereFolders({}, listing, c_, queues_);
  {
    std::unique_lock lock(mu);
    // The second command must not be sent before the first listing is known to be running, or
    // there would be nothing for it to collide with.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 1; }));
  }
  processDunmereFolders({}, listing, c_, queues_);  // busy: no answer at all
  {
    std::lock_guard lock(mu);
    // Stays true from here on, so the listing repeated below is answered at once.
    release = true;
  }
  cv.notify_all();
  waitDunmereFolderListingForTesting();
  auto reports = service_.requestsTo(kDunmereFoldersPath);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body), json({{"requestId", kRequest}, {"folders", {"D:\\A\\one"}}, {"error", ""}, {"truncated", false}}));

  // The same id is served again once nothing runs; a stale or a badly named one is not.
  processDunmereFolders({}, listing, c_, queues_);
  waitDunmereFolderListingForTesting();
  auto stale = listing;
  // Its lifetime is 61 seconds, one more than the 60 that passed above, and that is why it is
  // refused.
  stale.expires = stale.serverTime + 61000;
  processDunmereFolders({}, stale, c_, queues_);
  auto badId = command("", "x");
  processDunmereFolders({}, badId, c_, queues_);
  processDunmereFolders({}, std::nullopt, c_, queues_);
  waitDunmereFolderListingForTesting();
  // The first listing and its repeat. The long-lived command, the bad id and the absent command
  // added nothing.
  EXPECT_EQ(service_.requestsTo(kDunmereFoldersPath).size(), 2u);
}

TEST_F(DunmereActionsTest, TheLongPollWaitsOneSecondAfterAnAnswerAndThirtyAfterAFailure) {
  // A null command is a normal answer. A number in its place, a body of 5002 bytes that would
  // otherwise parse, and status 503 all count as failures and get the longer pause.
  for (const auto& [status, body, pause] : {std::tuple{200, std::string(R"({"command":null})"), std::chrono::seconds(1)},
                                           std::tuple{200, std::string(R"({"command":7})"), std::chrono::seconds(30)},
                                           std::tuple{200, std::string(5000, ' ') + "{}", std::chrono::seconds(30)},
                                           std::tuple{503, std::string("{}"), std::chrono::seconds(30)}}) {
    // Copies the status and the body, because the service keeps the handler after this round's
    // table row is gone.
    service_.on("GET", "/api/hosts/modules/dunmere/folder-command", [status, body](const webservice::RecordedRequest& r) {
      EXPECT_EQ(r.query, "syncProtocol=1");
      EXPECT_EQ(r.headers.at("authorization"), "Bearer twh_token");
      return webservice::Reply(status, body);
    });
    std::stop_source stop;
    std::vector<std::chrono::seconds> waits;
    // Takes the place of the real pause: it records the length asked for and requests the stop, so
    // each run makes one poll and the test does not sleep.
    runDunmereFolderCommands(stop.get_token(), queues_, base::systemClock(), [&](std::chrono::seconds s) {
      waits.push_back(s);
      stop.request_stop();
    });
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{pause}) << body.substr(0, 20);
  }
  // A command that arrives by the poll is handled like a heartbeat's.
  dir("D:\\Polled\\x");
  const auto now = ms(std::chrono::system_clock::now());
  service_.on("GET", "/api/hosts/modules/dunmere/folder-command", [&](const webservice::RecordedRequest&) {
    return webservice::Reply(200, json({{"command", {{"kind", ""}, {"id", kRequest}, {"path", "D:\\Polled"}, {"serverTime", now}, {"expires", now + 30000}}}}).dump());
  });
  std::stop_source stop;
  runDunmereFolderCommands(stop.get_token(), queues_, base::systemClock(), [&](std::chrono::seconds) {
    // Waiting here, before the stop, lets the listing started by this poll send its report while
    // the loop is still running.
    waitDunmereFolderListingForTesting();  // the listing ends with the module too
    stop.request_stop();
  });
  auto reports = service_.requestsTo(kDunmereFoldersPath);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)["folders"], json({"D:\\Polled\\x"}));
}

}  // namespace
}  // namespace tarnwick::host
