// The backup module in the real agent: an enrolled, supervised agent reads its module
// configuration from the web-service fixture, backs two EntraPass sets up to a real
// object store on loopback and reports; an age implementation that is not ours opens
// each stored archive, and every file in it equals its source.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto/age_keys.h"
#include "base/json/strict_json.h"
#include "host/agent_constants.h"
#include "host/dunmere/upload/tests/s3_store_fixture.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "outside/webservice/fixture.h"
#include "platform/process/child_process.h"
#include "platform/services/service_manager.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::kBucket;

using testing::agent;

// The enroll reply further down hands the agent this token. It is built as the prefix "twh_" plus
// 43 characters, 47 in all.
const std::string kBackupHostToken = "twh_" + std::string(43, 'D');
const std::filesystem::path kDeps = TARNWICK_NPM_TEST_DEPS;
const std::string kPeer = std::filesystem::path(TARNWICK_DUNMERE_TEST_DIR) / "upload_s3_peer.mjs";

// Start of a shell command that runs the peer script. The quotes keep paths with spaces in one
// piece, and the trailing space lets callers append a subcommand such as "presign" or "get"
// directly. NODE_NO_WARNINGS keeps Node's own warnings out of what the command prints.
std::string node() { return "NODE_NO_WARNINGS=1 node '" + kPeer + "' '" + kDeps.string() + "' "; }

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of one set, by their path inside it ('/'-separated).
std::map<std::string, std::string> filesOf(const std::filesystem::path& set) {
  // Keys are relative to the set, so a source set and its unpacked copy give equal maps although
  // their roots differ. Directories are left out, so an empty folder would not show up in the
  // comparison.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(set))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), set).generic_string()] = readAll(e.path());
  return out;
}

// Builds one backup set of three files under folder/name. The caller varies the name and the
// database text, so two sets never hold the same content and a mix-up between them would show in
// the final comparison.
void makeSetWithData(const std::filesystem::path& folder, const std::string& name, const std::string& data) {
  const auto set = folder / name;
  std::filesystem::create_directories(set / "Data");
  std::ofstream(set / "Data" / "main.mdb", std::ios::binary) << data;
  // 70000 bytes and then the set's name, so the logs of two sets differ only at their very end.
  // With a 21-character name the file is 70021 bytes long, and a copy cut short at 70000 bytes
  // would not compare equal.
  std::ofstream(set / "Data" / "events.log", std::ios::binary) << std::string(70000, 'e') << name;
  // The byte order mark, the CRLF line ends and the uneven spaces are deliberate content. The
  // archive has to return them byte for byte, whatever the agent reads out of the file for itself.
  std::ofstream(set / "RegData.ini", std::ios::binary) << "\xEF\xBB\xBF[Reference]\r\nVersion =  4.10.123  \r\nSystem=EntraPass   Corporate Edition\r\n";
  // Sets the modes explicitly so that they do not depend on the umask of the test run. The walk
  // covers the whole backup folder, so a second call also goes over the sets made before it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
}

TEST(DunmereEndToEnd, EnrolledHostBacksItsSetsUpToObjectStorageAndReports) {
  // The skip comes before anything is installed, started or put into the environment, so a machine
  // without Node.js or one of the packages needs no cleaning up.
  for (const char* package : {"s3rver", "age-encryption"})
    if (!std::filesystem::exists(kDeps / "node_modules" / package) || std::system("node --version > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "Node.js or the npm package " << package << " is missing (run scripts/setup)";
  testing::TempSystem system;
  webservice::Fixture service;
  webservice::DunmereService dunmere(service);

  // The object store, under a certificate of its own authority; the agent trusts both.
  auto storeCa = webservice::TestCa::create();
  // The peer runs as a child process for the length of the test, with a server certificate from
  // storeCa and its objects in a folder below the temporary root.
  dunmere::testing::Child store({"node", kPeer, kDeps.string(), "serve", storeCa.serverCert.string(), storeCa.serverKey.string(),
                                 (system.root() / "s3").string(), kBucket});
  // The first line the store prints is taken as its port. Reading it here also makes the test wait
  // for the store before the agent is pointed at it.
  const std::string port = store.readLine();
  ASSERT_FALSE(port.empty());
  const auto bundle = system.root() / "trust.pem";
  // One variable names one bundle file, so the two authorities are joined into it: the web
  // service's for the API calls and the store's for the uploads.
  system.writeFile(bundle, readAll(service.caFile()) + readAll(storeCa.caCert));
  ::setenv("TARNWICK_CA_BUNDLE", bundle.c_str(), 1);
  ::setenv("TARNWICK_CONSOLE_UID", "65534", 1);
  ::setenv("TARNWICK_UPLOAD_HOST_SUFFIX", ".s3.localhost", 1);
  ::setenv("TARNWICK_UPLOAD_BUCKET_PREFIX", "tarnwick-backups-", 1);
  ::setenv("TARNWICK_UPLOAD_CONNECT_TO_FOR_TESTING", (std::string(kBucket) + ".s3.localhost:443:127.0.0.1:" + port).c_str(), 1);
  ::setenv("TARNWICK_DUNMERE_SETTLE_FOR_TESTING", "1", 1);

  // The replies are registered before the agent is installed, because the service begins to call
  // as soon as it runs.
  service.reply("POST", "/api/hosts/enrollment-info", webservice::Reply::json(200, R"({"siteName":"Main","rendezvousServer":"rv","serverKey":"k"})"));
  service.reply("POST", "/api/hosts/enroll",
                webservice::Reply::json(200, R"({"hostToken":")" + kBackupHostToken + R"(","deviceId":")" + kDevice + R"(","siteName":"Main","pcName":"Desk"})"));
  // The service starts before its enrollment, so its first cycle fails; every heartbeat
  // carries a configuration wake, and the first after the enrollment starts a cycle.
  service.on("POST", "/api/hosts/heartbeat", [](const webservice::RecordedRequest&) {
    // Taken inside the handler, so each heartbeat gets a wake with a fresh time. It expires 30000
    // ms, or 30 seconds, after the reply is made; a time taken once at set-up could run out while
    // the test is still waiting.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Epoch 7 and revision 3 are the same pair that setModule publishes below. Keep the two places
    // in step when changing either.
    base::Json wake = {{"kind", "sync-configuration"}, {"siteId", kSite}, {"id", kSite}, {"epoch", 7},
                       {"revision", 3},                {"expires", now + 30000}, {"serverTime", now}};
    return webservice::Reply::json(200, base::Json{{"device", {{"name", "Desk"}, {"groups", base::Json::array()}}}, {"folderCommand", wake}}.dump());
  });
  service.reply("POST", "/api/hosts/offline", webservice::Reply::json(200, "{}"));

  // The host folder that stands for D:\Backups, the path given in the module settings below. The
  // agent sees the Windows path and the test writes through this one.
  const std::filesystem::path backups = system.root() / "D" / "Backups";
  makeSetWithData(backups, "D_2024_01_02-03_04_05", "first database");
  makeSetWithData(backups, "D_2024_01_03-03_04_05", "second database");
  // The agent receives only the recipient made from this key. The identity itself stays in the
  // test until the archives are opened at the end, so reading them there shows they were encrypted
  // to the configured recipient.
  base::crypto::HybridIdentity key = base::crypto::generateHybridIdentity();
  const std::string recipient = base::crypto::formatHybridRecipient(*base::crypto::recipientOf(key));
  // Called when the agent asks for an upload URL, so port, captured by reference, must outlive the
  // service's use of it. The object key built here, sites/<site>/sets/<id>/backup.zip.enc, has to
  // match the one the download near the end asks for. The byte count goes into the presign command
  // as well.
  dunmere.setUploadUrl([&](const std::string& id, const std::string& site, std::uint64_t bytes) {
    return dunmere::testing::runOutput(node() + "presign " + port + " " + kBucket + " sites/" + site + "/sets/" + id + "/backup.zip.enc " +
                                       std::to_string(bytes) + " 2> /dev/null");
  });
  // The configuration is in place before the install, so the first cycle after the enrollment
  // already finds a folder, a recipient and permission to upload.
  dunmere.setModule({{"siteId", kSite},
                     {"epoch", 7},
                     {"revision", 3},
                     {"activityGeneration", 1},
                     {"enabled", true},
                     {"uploadAvailable", true},
                     {"deletionEnabled", true},
                     {"recipients", {recipient}},
                     {"settings", {{"folder", "D:\\Backups"}, {"searchRevision", 2}}}});

  ASSERT_EQ(agent({"install"}).exitCode, 0);
  auto request = system.root() / "request.json";
  // The request is written after the service has its origin, which is spliced into the JSON
  // between two raw strings.
  system.writeFile(request, R"({"server":")" + service.origin() + R"(","code":"C-1","siteName":"Main","pcName":"Desk"})");
  auto enrolled = agent({"enroll", request.string()});
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.standardError;

  // The first cycle starts at once; it ends with the check report.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && dunmere.bodiesOf("checks").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Copied once after the wait, so the assertions below look at one fixed list. The wait ends at
  // the first check report or after 60 seconds, and an empty list then fails the size assertion.
  const auto checks = dunmere.bodiesOf("checks");
  std::string seen;
  // A trace of what the agent asked for, with each body cut to 300 characters. It is printed,
  // together with the agent's last error file, only when the number of check reports is wrong.
  for (const auto& r : service.requests()) seen += r.method + " " + r.path + " " + r.body.substr(0, 300) + "\n";
  ASSERT_EQ(checks.size(), 1u) << seen << readAll(system.settings() / "dunmere-last-error.json");
  EXPECT_EQ(checks[0]["phase"], "waiting");
  EXPECT_EQ(checks[0]["detail"], "none");
  EXPECT_EQ(checks[0]["siteId"], kSite);
  const auto begins = dunmere.bodiesOf("activity");
  // Has to be fatal, because the lines below index the first element.
  ASSERT_FALSE(begins.empty());
  EXPECT_EQ(begins[0]["sequence"], 1);
  EXPECT_EQ(begins[0]["phase"], "checking");
  EXPECT_EQ(begins[0]["mode"], "automatic");
  EXPECT_TRUE(dunmere.bodiesOf("actions").empty());  // an automatic cycle reports no action
  EXPECT_EQ(dunmere.bodiesOf("retention-inventory").size(), 1u);

  const auto stored = dunmere.backups();
  ASSERT_EQ(stored.size(), 2u);
  const auto identity = system.root() / "identity.txt";
  system.writeFile(identity, base::crypto::formatHybridIdentity(key));
  const auto script = system.root() / "decrypt.mjs";
  // In process.argv, 0 is Node and 1 is this script, so the arguments start at 2: the library's
  // URL, the identity file, the sealed file and the output file. The command in the loop below
  // must pass them in that order.
  system.writeFile(script,
                   "import { readFileSync, writeFileSync } from 'node:fs';\n"
                   "const age = await import(process.argv[2]);\n"
                   "const d = new age.Decrypter();\n"
                   "d.addIdentity(readFileSync(process.argv[3], 'utf8'));\n"
                   "writeFileSync(process.argv[5], await d.decrypt(readFileSync(process.argv[4])));\n");
  // A file URL, since the script hands it to import() as a module specifier.
  const std::string age = "file://" + (kDeps / "node_modules/age-encryption/dist/index.js").string();
  for (const auto& b : stored) {
    EXPECT_TRUE(b.verified) << b.setName;
    const auto sealed = system.root() / (b.id + ".enc");
    const auto plain = system.root() / (b.id + ".zip");
    const auto out = system.root() / b.id;
    // The download goes through the store's HTTPS port, so this Node process has to be told about
    // the store's authority; the bundle set for the agent does not reach it.
    ASSERT_EQ(std::system(("NODE_EXTRA_CA_CERTS='" + storeCa.caCert.string() + "' " + node() + "get " + port + " " + kBucket + " sites/" + kSite + "/sets/" + b.id + "/backup.zip.enc '" + sealed.string() +
                           "' 2> /dev/null").c_str()),
              0);
    ASSERT_EQ(std::system(("node '" + script.string() + "' '" + age + "' '" + identity.string() + "' '" + sealed.string() + "' '" + plain.string() + "'").c_str()), 0);
    // Python's zipfile unpacks the archive, so the zip format too is read by an implementation
    // other than the agent's.
    ASSERT_EQ(std::system(("python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '" + plain.string() + "' '" +
                           out.string() + "'").c_str()),
              0);
    EXPECT_TRUE(std::filesystem::exists(out / "manifest.json"));
    // Comparing whole maps catches a missing file, an extra file and changed bytes alike. The
    // source files lie under data/, beside the manifest, and so the map is taken from there.
    EXPECT_EQ(filesOf(out / "data"), filesOf(backups / b.setName)) << b.setName;
  }

  // host-status shows the module's public status: the check and the inventory.
  auto status = agent({"host-status"});
  ASSERT_EQ(status.exitCode, 0) << status.standardError;
  auto reply = base::Json::parse(status.standardOutput);
  const auto& module = reply["moduleStatus"]["modules"][0];
  EXPECT_EQ(module["site"]["id"], kSite);
  EXPECT_EQ(module["status"]["phase"], "waiting");
  EXPECT_EQ(module["status"]["detail"], "none");
  // The two sets made above, counted by the agent in its local folder.
  EXPECT_EQ(module["status"]["localSets"], 2);
  EXPECT_EQ(module["status"]["folder"], "D:\\Backups");
  EXPECT_FALSE(dunmere.bodiesOf("status").empty());

  platform::services::ServiceManager manager;
  // The service is stopped and waited for before the uninstall, so that no cycle is still running
  // while it is removed.
  ASSERT_TRUE(manager.stop(kServiceName));
  (void)manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  EXPECT_EQ(agent({"uninstall"}).exitCode, 0);
  (void)manager.waitUntilStopped(kNativeHostServiceName, std::chrono::seconds(30));
  // The environment belongs to the whole test process, so the variables would otherwise reach the
  // tests that run after this one.
  for (const char* name : {"TARNWICK_CA_BUNDLE", "TARNWICK_CONSOLE_UID", "TARNWICK_UPLOAD_HOST_SUFFIX", "TARNWICK_UPLOAD_BUCKET_PREFIX",
                           "TARNWICK_UPLOAD_CONNECT_TO_FOR_TESTING", "TARNWICK_DUNMERE_SETTLE_FOR_TESTING"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace tarnwick::host
