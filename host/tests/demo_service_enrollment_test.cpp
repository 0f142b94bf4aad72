// The demo's web service with the real agent: the agent enrolls with the service's own code
// and reports presence, and the new computer joins the organisation's inventory online; its
// backup module's process watch starts the vendor-signed EntraPass workstation program as
// the console user and reports it; what the console asks of this computer's Host (a folder
// listing, a folder check, a sync) reaches its agent, and the console reads what the agent
// reported; a pause on the computer shows in the inventory.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http/http_client.h"
#include "host/agent_constants.h"
#include "host/tests/test_env.h"
#include "outside/webservice/demo_service.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/child_process.h"
#include "platform/process/process_list.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

using testing::agent;

// The inventory record of the computer named `pc`, or null.
nlohmann::ordered_json deviceNamed(const webservice::DemoService& service, const std::string& pc) {
  const auto inventory = service.devices();
  for (const auto& d : inventory["devices"])
    if (d["pcName"] == pc) return d;
  return nullptr;
}

TEST(DemoServiceEnrollment, TheAgentEnrollsWithTheServicesCodeAndShowsOnline) {
  testing::TempSystem system;
  webservice::DemoService service;
  ::setenv("TARNWICK_CA_BUNDLE", service.fixture().caFile().c_str(), 1);
  ::setenv("TARNWICK_CONSOLE_UID", "65534", 1);
  ::setenv("TARNWICK_FAKE_HOST_ID", "412999001", 1);
  // Neither the agent's verbs nor its service write TLS secrets where the installer's
  // environment says.
  const auto keys = system.root() / "tls-keys.log";
  ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
  const std::size_t seeded = service.devices()["devices"].size();
  // The access-control software's SE workstation program, signed by a key the test build
  // trusts, in the program files folder the registry names.
  std::filesystem::create_directories(system.root() / "registry");
  std::ofstream(system.root() / "registry" / "HKLM64.json")
      << nlohmann::json{{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", {{"ProgramFilesDir", {{"type", 1}, {"text", "C:\\Program Files"}}}}}}.dump();
  const std::string workstation = platform::fs::toHostPath("C:\\Program Files\\Kantech\\Server_SE\\EpSEWorkstation.exe")->string();
  auto signedProgram = platform::process::runProcess(testing::siblingProgram("host_fake_entrapass"),
                                                     {"install", std::filesystem::path(workstation).parent_path().string()});
  ASSERT_TRUE(signedProgram && signedProgram->exitCode == 0);
  std::string trust = signedProgram->standardOutput;
  while (!trust.empty() && trust.back() == '\n') trust.pop_back();
  ::setenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING", trust.c_str(), 1);
  // One SE backup set in the folder the service names for this computer.
  const auto set = system.root() / "D" / "EntraPass" / "Backup" / "D_2026_01_05-06_00_00";
  std::filesystem::create_directories(set / "Data");
  std::ofstream(set / "RegData.ini") << "[Reference]\r\nVersion=8.10.123\r\nSystem=EntraPass Special Edition\r\n";
  std::ofstream(set / "Data" / "main.mdb") << "database";
  ::chmod(system.root().c_str(), 0755);
  for (const auto& e : std::filesystem::recursive_directory_iterator(system.root()))
    if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);
  const auto workstationPids = [&] {
    std::vector<int> out;
    if (auto all = platform::process::processSnapshot())
      for (const auto& p : *all)
        if (auto image = platform::process::processImagePath(p.pid); image && *image == workstation) out.push_back(p.pid);
    return out;
  };
  struct StopWorkstation {
    std::function<std::vector<int>()> pids;
    ~StopWorkstation() {
      for (int pid : pids()) (void)platform::process::terminateProcess(pid);
    }
  } stopWorkstation{workstationPids};

  auto installed = agent({"install"});
  ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
  // Whatever the outcome, the agent's services end with the test.
  struct Uninstall {
    ~Uninstall() { (void)agent({"uninstall"}); }
  } uninstallAtEnd;
  auto request = system.root() / "request.json";
  const std::string body = nlohmann::json{{"server", service.fixture().origin()}, {"code", service.enrollmentCode()},
                                          {"siteName", service.enrollmentSite()}, {"pcName", "DEMO-PC"}}.dump();
  system.writeFile(request, body);
  auto enrolled = agent({"enroll", request.string()});
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.standardError;

  // The service's heartbeats (its first after the enrollment comes within its 30 s pace)
  // bring it online in the inventory.
  const bool online = testing::waitUntil([&] {
    auto d = deviceNamed(service, "DEMO-PC");
    return d.is_object() && d["online"] == true;
  }, std::chrono::seconds(90));
  std::string seen;
  for (const auto& r : service.fixture().requests()) seen += r.method + " " + r.path + " " + r.body.substr(0, 200) + "\n";
  ASSERT_TRUE(online) << seen << deviceNamed(service, "DEMO-PC").dump();
  EXPECT_FALSE(std::filesystem::exists(keys));
  const auto device = deviceNamed(service, "DEMO-PC");
  EXPECT_EQ(device["corvexaId"], "412999001");
  EXPECT_EQ(device["siteName"], service.enrollmentSite());
  EXPECT_EQ(service.devices()["devices"].size(), seeded + 1);

  // The computer's backup module is on at the service: the agent's first process check finds
  // the workstation program not running, starts it as the console user and says so.
  const auto processStates = [&] {
    std::vector<std::string> out;
    for (const auto& r : service.fixture().requestsTo("/api/hosts/modules/dunmere/process"))
      out.push_back(nlohmann::json::parse(r.body, nullptr, false).value("processState", ""));
    return out;
  };
  ASSERT_TRUE(testing::waitUntil([&] { return !processStates().empty(); }, std::chrono::seconds(150))) << seen;
  EXPECT_EQ(processStates().front(), "launch-requested");
  ASSERT_TRUE(testing::waitUntil([&] { return !workstationPids().empty(); }));
  struct stat owner{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(workstationPids().front())).c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, 65534u);
  // Its backup check reads the folder and reports the set's edition, which the console's
  // automatic-start card needs.
  const auto reported = [&] {
    for (const auto& r : service.fixture().requestsTo("/api/hosts/modules/dunmere/status")) {
      auto b = nlohmann::json::parse(r.body, nullptr, false);
      if (b.is_object() && b.value("folder", "") == "D:\\EntraPass\\Backup" && b.value("backupEdition", "") == "SE") return true;
    }
    return false;
  };
  EXPECT_TRUE(testing::waitUntil(reported, std::chrono::seconds(120))) << deviceNamed(service, "DEMO-PC").dump();

  // The console's requests of this Host are the agent's to answer: the folder picker lists
  // the folder as it is on this computer, and an action ends with what the agent reported
  // under its id, not with the simulated Hosts' steps.
  const std::string deviceId = device["id"];
  const auto call = [&](const std::string& method, const std::string& rest, const nlohmann::ordered_json& body = nullptr) {
    auto reply = service.modulesCallForTesting(method, deviceId, rest, body);
    EXPECT_TRUE(reply && reply->status == 200) << rest << " " << (reply ? reply->body : "none");
    return reply ? nlohmann::ordered_json::parse(reply->body, nullptr, false) : nlohmann::ordered_json();
  };
  const auto settled = [&](const std::string& rest) {
    nlohmann::ordered_json last;
    testing::waitUntil([&] {
      last = call("GET", rest);
      return last.is_object() && last.value("pending", true) == false;
    }, std::chrono::seconds(90));
    return last;
  };
  const std::string listingId = call("POST", "modules/dunmere/folders", {{"path", "D:\\EntraPass\\Backup"}})["requestId"];
  const auto listing = settled("modules/dunmere/folders/" + listingId);
  EXPECT_EQ(listing["error"], "") << listing.dump();
  EXPECT_EQ(listing["folders"], nlohmann::ordered_json::array({"D:\\EntraPass\\Backup\\D_2026_01_05-06_00_00"})) << listing.dump();
  const auto agentsLast = [&](const std::string& id) {
    nlohmann::ordered_json last;
    for (const auto& r : service.fixture().requestsTo("/api/hosts/modules/dunmere/actions"))
      if (auto b = nlohmann::ordered_json::parse(r.body, nullptr, false); b.is_object() && b.value("requestId", "") == id) last = b;
    return last;
  };
  for (const nlohmann::ordered_json& ask : {nlohmann::ordered_json{{"kind", "discover"}, {"path", "D:\\EntraPass\\Backup"}},
                                            nlohmann::ordered_json{{"kind", "sync"}, {"path", ""}}}) {
    const std::string id = call("POST", "modules/dunmere/actions", ask)["requestId"];
    const auto state = settled("modules/dunmere/actions/" + id);
    const auto sent = agentsLast(id);
    ASSERT_TRUE(sent.is_object()) << ask.dump() << " " << state.dump();
    EXPECT_EQ(state["phase"], sent["phase"]) << state.dump();
    EXPECT_EQ(state.value("outcome", ""), sent.value("outcome", "")) << state.dump();
    if (ask["kind"] == "discover") {
      EXPECT_EQ(state["folder"], "D:\\EntraPass\\Backup") << state.dump();
    }
  }

  // The code enrolled one computer: the service refuses it from now on.
  base::http::Request reuse;
  reuse.method = "POST";
  reuse.url = service.fixture().origin() + "/api/hosts/enrollment-info";
  reuse.headers = {{"Content-Type", "application/json"}};
  reuse.body = nlohmann::json{{"code", service.enrollmentCode()}}.dump();
  reuse.caFile = service.fixture().caFile().string();
  auto refused = base::http::perform(reuse);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);

  // A pause on the computer itself reaches the console with the next beat, which it asks for
  // at once; so does the resume.
  auto pause = agent({"host-pause"});
  ASSERT_EQ(pause.exitCode, 0) << pause.standardError;
  EXPECT_TRUE(testing::waitUntil([&] { return deviceNamed(service, "DEMO-PC")["paused"] == true; }, std::chrono::seconds(60)))
      << deviceNamed(service, "DEMO-PC").dump();
  EXPECT_EQ(deviceNamed(service, "DEMO-PC")["online"], false);
  auto resume = agent({"host-resume"});
  ASSERT_EQ(resume.exitCode, 0) << resume.standardError;
  EXPECT_TRUE(testing::waitUntil([&] {
    auto d = deviceNamed(service, "DEMO-PC");
    return d["paused"] == false && d["online"] == true;
  }, std::chrono::seconds(60))) << deviceNamed(service, "DEMO-PC").dump();

  platform::services::ServiceManager manager;
  ASSERT_TRUE(manager.stop(kServiceName));
  (void)manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  // The stopping service said it goes offline.
  EXPECT_EQ(deviceNamed(service, "DEMO-PC")["online"], false);
  EXPECT_EQ(agent({"uninstall"}).exitCode, 0);
  for (const char* name : {"TARNWICK_CA_BUNDLE", "TARNWICK_CONSOLE_UID", "TARNWICK_FAKE_HOST_ID", "SSLKEYLOGFILE", "TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace tarnwick::host
