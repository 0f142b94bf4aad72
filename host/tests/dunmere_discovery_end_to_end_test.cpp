// Backup-folder discovery in the real agent: an enrolled, supervised agent receives a
// "discover" action in a heartbeat reply, searches a generated drive tree, reports the
// one backup folder it finds, then answers the long poll's folder command for it.
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/strict_json.h"
#include "host/agent_constants.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "outside/webservice/fixture.h"
#include "platform/process/child_process.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::nowMs;
using dunmere_fixture::makeSet;

using testing::agent;

// Enrollment hands this token to the agent. It is the prefix followed by 43 repeated letters, 47
// characters in all.
const std::string kDiscoveryHostToken = "twh_" + std::string(43, 'E');
// Every offered discover command carries this one id, which is what lets the agent recognise a
// repeat; a fresh id per heartbeat would start a new search each time.
const std::string kDiscover = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// The listing has an id of its own, so its report cannot be mistaken for an answer to the
// discovery.
const std::string kListing = "6fa459ea-ee8a-3ca4-894e-db77e160355e";



// Waits up to `limit` for `ready`, checking every 100 ms.
template <class F>
bool waitFor(F ready, std::chrono::seconds limit) {
  // The steady clock keeps the limit correct even if the system time is changed while the test
  // waits.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return ready();
}

TEST(DunmereDiscoveryEndToEnd, TheSupervisedAgentFindsTheBackupFolderAndListsIt) {
  testing::TempSystem system;
  webservice::Fixture service;
  webservice::DunmereService dunmere(service);
  ::setenv("TARNWICK_CA_BUNDLE", service.caFile().c_str(), 1);
  ::setenv("TARNWICK_CONSOLE_UID", "65534", 1);

  // The drive tree: one backup folder among ordinary ones, and a link that leads back.
  const std::filesystem::path drive = system.root() / "E";
  // Both sets share one parent, so the search has a single folder to report, and the later listing
  // has two subfolders to return.
  makeSet(drive / "Data" / "Site" / "Backups", "D_2024_01_02-03_04_05");
  makeSet(drive / "Data" / "Site" / "Backups", "D_2024_01_03-03_04_05");
  for (int i = 0; i < 30; ++i) std::filesystem::create_directories(drive / "Users" / ("u" + std::to_string(i)) / "Documents");
  std::ofstream(drive / "Users" / "u1" / "Documents" / "notes.txt") << "not a backup";
  std::filesystem::create_directory_symlink(drive / "Data", drive / "Users" / "u2" / "loop");
  // The iterator does not descend into directory links by default. Links are skipped here as well
  // because chmod acts on the target of a link, not on the link.
  for (const auto& e : std::filesystem::recursive_directory_iterator(drive))
    if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  ::chmod(drive.c_str(), 0755);

  dunmere.setConfiguration({{"dunmereDiscoveryProtocol", 1}});
  dunmere.setModule({{"siteId", kSite},
                     {"epoch", 7},
                     {"revision", 3},
                     {"enabled", false},
                     {"uploadAvailable", true},
                     {"settings", {{"folder", ""}, {"searchRevision", 2}, {"searchPaths", {"E:\\"}}}}});

  // Guards actions, listingAsked and found, which the request handlers share with the test body.
  std::mutex mu;
  std::vector<base::Json> actions;
  bool listingAsked = false;
  service.reply("POST", "/api/hosts/enrollment-info", webservice::Reply::json(200, R"({"siteName":"Main","rendezvousServer":"rv","serverKey":"k"})"));
  service.reply("POST", "/api/hosts/enroll",
                webservice::Reply::json(200, R"({"hostToken":")" + kDiscoveryHostToken + R"(","deviceId":")" + kDevice + R"(","siteName":"Main","pcName":"Desk"})"));
  service.reply("POST", "/api/hosts/offline", webservice::Reply::json(200, "{}"));
  // Every heartbeat repeats the discover action until its outcome arrives; the agent acts
  // on it once.
  service.on("POST", "/api/hosts/heartbeat", [&](const webservice::RecordedRequest&) {
    const auto now = nowMs();
    // A null command means there is nothing to do; the reply has this form once an outcome has
    // been recorded.
    base::Json command = nullptr;
    {
      std::lock_guard lock(mu);
      const bool outcome = std::any_of(actions.begin(), actions.end(), [](const base::Json& a) { return a["phase"] != "checking"; });
      // Expiry is worked out anew for each reply, 30 seconds after its own server time, so a late
      // heartbeat still delivers a command that is valid.
      if (!outcome) command = {{"kind", "discover"}, {"id", kDiscover}, {"expires", now + 30000}, {"serverTime", now}};
    }
    return webservice::Reply::json(200, base::Json{{"device", {{"name", "Desk"}, {"groups", base::Json::array()}}}, {"folderCommand", command}}.dump());
  });
  service.on("POST", "/api/hosts/modules/dunmere/actions", [&](const webservice::RecordedRequest& r) {
    std::lock_guard lock(mu);
    actions.push_back(base::Json::parse(r.body));
    const auto now = nowMs();
    // Both times are needed: the agent renews its lease from their difference, here 60 seconds,
    // and a reply without a server time would end the action early.
    return webservice::Reply::json(200, base::Json{{"ok", true}, {"expires", now + 60000}, {"serverTime", now}}.dump());
  });
  // Stays empty until the test body has checked the outcome, and the long poll offers no listing
  // before then.
  std::string found;
  service.on("GET", "/api/hosts/modules/dunmere/folder-command", [&](const webservice::RecordedRequest&) {
    std::lock_guard lock(mu);
    base::Json command = nullptr;
    if (!found.empty() && !listingAsked) {
      const auto now = nowMs();
      // An empty kind asks for a folder listing. The path is the one the agent itself reported, so
      // this also proves that a discovered path is accepted back as a command.
      command = {{"kind", ""}, {"id", kListing}, {"path", found}, {"expires", now + 30000}, {"serverTime", now}};
      // Set under the same lock as the check, so two overlapping polls cannot both hand out the
      // command.
      listingAsked = true;
    }
    return webservice::Reply::json(200, base::Json{{"command", command}}.dump());
  });
  service.reply("POST", "/api/hosts/modules/dunmere/folders", webservice::Reply::json(200, "{}"));

  // All handlers are registered by now, so the agent's first requests already find their answers.
  ASSERT_EQ(agent({"install"}).exitCode, 0);
  auto request = system.root() / "request.json";
  system.writeFile(request, R"({"server":")" + service.origin() + R"(","code":"C-1","siteName":"Main","pcName":"Desk"})");
  auto enrolled = agent({"enroll", request.string()});
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.standardError;

  // Looks at the newest report alone: "checking" reports may come in any number before the one
  // that ends the action.
  const bool completed = waitFor(
      [&] {
        std::lock_guard lock(mu);
        return !actions.empty() && actions.back()["phase"] != "checking";
      },
      std::chrono::seconds(120));
  {
    std::lock_guard lock(mu);
    std::string seen;
    // Collects all reports as text, so that a failed check shows the whole exchange.
    for (const auto& a : actions) seen += a.dump() + "\n";
    ASSERT_TRUE(completed) << seen;
    EXPECT_EQ(actions.front()["phase"], "checking");
    const auto& last = actions.back();
    EXPECT_EQ(last["requestId"], kDiscover) << seen;
    EXPECT_EQ(last["phase"], "complete") << seen;
    EXPECT_EQ(last["folder"], "E:\\Data\\Site\\Backups") << seen;
    EXPECT_EQ(last["discovery"]["state"], "complete") << seen;
    for (const auto& a : actions) EXPECT_EQ(a["requestId"], kDiscover);
    // Filling this in under the lock is what releases the listing command to the next long poll.
    found = last.value("folder", "");
  }

  ASSERT_TRUE(waitFor([&] { return !service.requestsTo("/api/hosts/modules/dunmere/folders").empty(); }, std::chrono::seconds(60)));
  const auto listing = base::Json::parse(service.requestsTo("/api/hosts/modules/dunmere/folders")[0].body);
  // Compares the whole body, so an extra member, another order of folders or a wrong flag fails
  // the test too.
  EXPECT_EQ(listing, base::Json({{"requestId", kListing},
                                 {"folders", {"E:\\Data\\Site\\Backups\\D_2024_01_02-03_04_05", "E:\\Data\\Site\\Backups\\D_2024_01_03-03_04_05"}},
                                 {"error", ""},
                                 {"truncated", false}}));
  {
    // The action stayed acted on once: its repeats by later heartbeats started nothing.
    std::lock_guard lock(mu);
    EXPECT_EQ(std::count_if(actions.begin(), actions.end(), [](const base::Json& a) { return a["phase"] != "checking"; }), 1);
  }

  platform::services::ServiceManager manager;
  // The service is stopped before the uninstall, and the environment variables stay set until both
  // are over.
  ASSERT_TRUE(manager.stop(kServiceName));
  (void)manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  EXPECT_EQ(agent({"uninstall"}).exitCode, 0);
  (void)manager.waitUntilStopped(kNativeHostServiceName, std::chrono::seconds(30));
  ::unsetenv("TARNWICK_CA_BUNDLE");
  ::unsetenv("TARNWICK_CONSOLE_UID");
}

}  // namespace
}  // namespace tarnwick::host
