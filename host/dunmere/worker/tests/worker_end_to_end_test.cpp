// A worker with fake adapters, a real backup folder and a real object store runs cycles
// in a child process that is killed with SIGKILL at random points; whatever it leaves,
// the next run repairs without losing a source set or a confirmed upload.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "base/crypto/age_reader.h"
#include "base/files/atomic_file.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/dunmere/upload/tests/s3_store_fixture.h"
#include "host/dunmere/worker/prepared_record.h"
#include "host/dunmere/worker/tests/worker_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::dunmere {
namespace {

using testing::kFolder;
using testing::kHostId;
using testing::kSiteId;
using testing::kStaging;

constexpr const char* kChildEnv = "TARNWICK_WORKER_E2E_CHILD";
constexpr const char* kBucket = "tarnwick-backups-test";
const std::filesystem::path kDeps = TARNWICK_NPM_TEST_DEPS;
const std::string kPeer = std::filesystem::path(TARNWICK_DUNMERE_TEST_DIR) / "upload_s3_peer.mjs";

std::string node() { return "NODE_NO_WARNINGS=1 node '" + kPeer + "' '" + kDeps.string() + "' "; }

// The web service as the child sees it: its memory of offered and verified archives is a
// file, written whole, so that it survives the child's death as a server would.
class FileBroker : public UploadBroker {
 public:
  FileBroker(std::filesystem::path state, std::string port) : state_(std::move(state)), port_(std::move(port)) {}
  Result<CandidateResponse> Candidate(const Context&, const Prepared& p) override {
    auto s = load();
    auto& rec = s[p.ArchiveSHA256];
    if (!rec.contains("id")) {
      rec["id"] = "b-" + p.ArchiveSHA256.substr(0, 16);
      rec["verified"] = false;
      save(s);
    }
    CandidateResponse r{"", rec["id"], rec["verified"].get<bool>() ? "verified" : "pending", {}};
    if (r.State == "pending") {
      const std::string key = "sites/" + p.SiteID + "/sets/" + r.BackupID + "/backup.zip.enc";
      r.Upload.URL = testing::runOutput(node() + "presign " + port_ + " " + kBucket + " " + key + " " + std::to_string(p.ArchiveBytes) +
                                        " 2> /dev/null");
      r.Upload.Headers = {{"content-length", std::to_string(p.ArchiveBytes)}, {"if-none-match", "*"}};
    }
    return r;
  }
  platform::fs::Status Complete(const Context&, const std::string& id) override {
    auto s = load();
    for (auto& [sha, rec] : s.items())
      if (rec["id"] == id) rec["verified"] = true;
    save(s);
    return {};
  }

 private:
  nlohmann::json load() {
    auto text = base::readFileLimited(state_, 1 << 20);
    return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
  }
  void save(const nlohmann::json& s) { (void)base::writeFileAtomic(state_, s.dump()); }
  std::filesystem::path state_;
  std::string port_;
};

std::vector<std::string> lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The child's side: the number of cycles the state folder asks for, each result appended
// to a file.
TEST(WorkerEndToEnd, ChildRunsCycles) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "run by KilledCyclesAreRepairedWithoutLoss";
  const std::filesystem::path state = dir;
  const auto settings = lines(state / "settings");  // port, CA file, recipient
  ASSERT_EQ(settings.size(), 3u);
  base::FakeClock clock;
  clock.setAutoAdvanceForTesting(true);
  FileBroker broker(state / "server.json", settings[0]);
  Worker w;
  PrepareConfig cfg;
  cfg.Enabled = true;
  cfg.SiteID = kSiteId;
  cfg.HostID = kHostId;
  cfg.Epoch = 7;
  cfg.Recipients = {settings[2]};
  cfg.Settle = std::chrono::seconds(1);
  w.Root = kStaging;
  w.Config = [&](const Context&) { return WorkerConfig{cfg, kFolder, std::nullopt}; };
  w.Completion = [](const Context& ctx, std::string_view path) {
    return inspectAdmission(ctx, path, TimeValue::fromSystem(ctx.clock().now()).utc(), std::chrono::nanoseconds{0});
  };
  w.Broker = &broker;
  w.SelectUploads = [&](const Context&, const PrepareConfig&, const std::vector<std::string>& names) {
    const auto wanted = lines(state / "selection");
    std::vector<std::string> chosen;
    for (const auto& n : names)
      if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) chosen.push_back(n);
    return Result<std::vector<std::string>>(chosen);
  };
  w.Upload.hostSuffix = ".s3.localhost";
  w.Upload.bucketPrefix = "tarnwick-backups-";
  const std::string port = settings[0], ca = settings[1];
  w.Upload.send = [port, ca](const base::http::Request& r) {
    base::http::Request routed = r;
    routed.url = "https://127.0.0.1:" + port + r.url.substr(r.url.find('/', 8));
    routed.headers.emplace_back("Host", std::string(kBucket) + ".s3.localhost");
    routed.caFile = ca;
    return base::http::perform(routed);
  };
  const int cycles = std::stoi(lines(state / "cycles").at(0));
  for (int i = 0; i < cycles; ++i) {
    auto r = w.Cycle(Context(std::stop_token{}, std::nullopt, &clock));
    std::ofstream(state / "results", std::ios::app) << (r ? "ok " + w.Outcome : r.error().message()) << "\n";
  }
}

class WorkerEndToEndTest : public testing::WorkerTest {
 protected:
  // Starts the child cycle run; kills it after `killAfter` unless that is negative, and
  // says whether the kill ended it.
  bool runChild(std::chrono::milliseconds killAfter, int cycles) {
    std::ofstream(state_ / "cycles") << cycles << "\n";
    // Everything the child needs is made before fork: only exec runs in it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=WorkerEndToEnd.ChildRunsCycles";
    std::vector<std::string> env = {std::string(kChildEnv) + "=" + state_.string()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execle(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return false;
    int status = 0;
    if (killAfter.count() >= 0) {
      // The point at which the child dies; not a wait for any timer of the code under test.
      std::this_thread::sleep_for(killAfter);
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    if (killAfter.count() < 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  std::string contentOf(const std::string& source) {
    auto m = Inspect(source, kSiteId, kHostId, std::nullopt, TimeValue{1700000000, 0, 0});
    EXPECT_TRUE(m.has_value()) << m.error().message();
    return m ? *ContentID(*m) : "";
  }
  std::map<std::string, std::string> sourceFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host(kFolder)))
      if (e.is_regular_file()) out[e.path().string()] = testing::readHostFile(e.path());
    return out;
  }
  std::filesystem::path state_;
};

TEST_F(WorkerEndToEndTest, KilledCyclesAreRepairedWithoutLoss) {
  if (!std::filesystem::exists(kDeps / "node_modules/s3rver") || std::system("node --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "Node.js or the npm package s3rver is missing (run scripts/setup)";
  state_ = root_ / "state";
  std::filesystem::create_directories(state_);
  auto ca = webservice::TestCa::create();
  testing::Child store({"node", kPeer, kDeps.string(), "serve", ca.serverCert.string(), ca.serverKey.string(), (root_ / "s3").string(), kBucket});
  const std::string port = store.readLine();
  ASSERT_FALSE(port.empty());
  std::ofstream(state_ / "settings") << port << "\n" << ca.caCert.string() << "\n" << key_.recipient << "\n";

  const std::string a = "D_2024_01_02-03_04_05", b = "D_2024_01_03-03_04_05", c = "D_2024_01_04-03_04_05";
  set(kFolder, a);
  set(kFolder, b);
  auto select = [&](std::vector<std::string> names) {
    std::ofstream out(state_ / "selection");
    for (const auto& n : names) out << n << "\n";
  };
  select({a, b});

  // Every trial changes something, so that the cycle it kills has staging to do: a new
  // content of one set (a replacement to stage, upload and promote), a new set, a set
  // dropped from the selection (pruned), a return to an earlier content (previous reused).
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> pick(0, 600);
  const int trials = 60;
  int killed = 0;
  const std::string grown = std::string(kFolder) + "\\" + a + "\\Data\\extra.dat";
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    if (trial % 3 == 1) file(grown, "content " + std::to_string(trial % 2));
    if (trial % 6 == 5) std::filesystem::remove(host(grown));
    if (trial == 20) set(kFolder, c), select({a, b, c});
    if (trial == 40) {
      runChild(std::chrono::milliseconds(-1), 3);  // b is confirmed before it is dropped
      select({a, c});
    }
    const auto before = sourceFiles();
    if (runChild(std::chrono::milliseconds(pick(random)), 1000)) ++killed;
    EXPECT_EQ(sourceFiles(), before);  // the worker never changes a source set
  }
  EXPECT_EQ(killed, trials);
  // Two runs to the end repair whatever the last kill left.
  std::filesystem::remove(state_ / "results");
  runChild(std::chrono::milliseconds(-1), 3);
  runChild(std::chrono::milliseconds(-1), 3);
  const auto results = lines(state_ / "results");
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results.back(), "ok up-to-date");

  // Every selected set is staged with its current content, confirmed, and stored.
  const auto server = nlohmann::json::parse(testing::readHostFile(state_ / "server.json"));
  for (const auto& name : {a, c}) {
    SCOPED_TRACE(name);
    const std::string job = std::string(kStaging) + "\\" + kSiteId + "-" + name;
    auto p = parsePrepared(testing::readHostFile(host(job + "\\prepared.json")));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->ManifestSHA256, contentOf(std::string(kFolder) + "\\" + name));
    auto r = parseReceipt(testing::readHostFile(host(job + "\\verified.json")));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ArchiveSHA256, p->ArchiveSHA256);
    ASSERT_TRUE(server.contains(p->ArchiveSHA256));
    EXPECT_EQ(server[p->ArchiveSHA256]["verified"], nlohmann::json(true));
    const std::string id = server[p->ArchiveSHA256]["id"];
    const auto out = root_ / ("stored-" + name);
    ASSERT_EQ(std::system(("NODE_EXTRA_CA_CERTS='" + ca.caCert.string() + "' " + node() + "get " + port + " " + kBucket + " sites/" +
                           kSiteId + "/sets/" + id + "/backup.zip.enc '" + out.string() + "'")
                              .c_str()),
              0);
    auto plain = base::crypto::ageDecrypt(testing::readHostFile(out), {key_.identity});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, testing::readHostFile(host(job + "\\backup.zip")));
  }
  EXPECT_FALSE(present(std::string(kStaging) + "\\" + kSiteId + "-" + b));
  std::filesystem::remove_all(ca.dir);
}

}  // namespace
}  // namespace tarnwick::dunmere
