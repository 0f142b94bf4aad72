/*
 * Checks how the local pause switch is stored, created and changed. SetUp prepares a protected
 * data directory in a temporary system; tests then place policy text there directly or go through
 * initializeHostAccessPolicy and hostAccessControl, and read the file back to compare. Two files
 * carry the state: the policy, and a marker that tells a first install from a lost policy. The
 * common rule is that doubt about an existing policy ends in a failure or in paused, not in
 * unpaused.
 */
#include "host/access_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "host/agent_state.h"
#include "host/data_dir.h"
#include "host/host_config.h"
#include "host/tests/test_env.h"

namespace tarnwick::host {
namespace {

constexpr const char* kGen = "0123456789abcdef0123456789abcdef";

class AccessPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(protectDirectory(dataDir()));
  }
  // The tests' own path to the file that the code reaches as dataFile("access.json"), so a test
  // can write past the code and compare raw bytes.
  std::filesystem::path policyFile() const { return system_.settings() / "access.json"; }
  void writePolicy(const std::string& text) { system_.writeFile(policyFile(), text); }
  Result<accessPolicy> read() { return readAccessPolicy(dataFile("access.json")); }
  testing::TempSystem system_;
  AgentState state_;
};

TEST_F(AccessPolicyTest, ReadsOnlyTheStrictForm) {
  std::string exact = std::string("{\"paused\":true,\"generation\":\"") + kGen + "\"}";
  // 63 bytes of JSON and 961 spaces make 1024. Trailing blanks are valid JSON, so the next size
  // up, 1025, can be refused for its length alone.
  exact += std::string(1024 - exact.size(), ' ');
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    const char* message;  // when refused with the fixed text
  } cases[] = {
      {"1024 bytes", exact, true, nullptr},
      {"1025 bytes", exact + " ", false, "invalid local access policy"},
      {"capitals", std::string("{\"paused\":false,\"generation\":\"0123456789ABCDEF0123456789ABCDEF\"}"), true, nullptr},
      {"extra key", std::string("{\"paused\":true,\"generation\":\"") + kGen + "\",\"x\":1}", false, nullptr},
      {"paused missing", std::string("{\"generation\":\"") + kGen + "\"}", false, "invalid local access policy"},
      {"paused null", std::string("{\"paused\":null,\"generation\":\"") + kGen + "\"}", false, "invalid local access policy"},
      {"two objects", std::string("{\"paused\":true,\"generation\":\"") + kGen + "\"} {}", false, "invalid local access policy"},
      {"short generation", "{\"paused\":true,\"generation\":\"abc\"}", false, "invalid local access policy"},
      {"not hex", "{\"paused\":true,\"generation\":\"zz23456789abcdef0123456789abcdef\"}", false, nullptr},
      {"malformed", "{\"paused\":", false, nullptr},
  };
  for (const auto& c : cases) {
    writePolicy(c.text);
    auto r = read();
    EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    // A null message checks the refusal alone and leaves its wording open, as for malformed JSON.
    if (!r && c.message != nullptr) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

TEST_F(AccessPolicyTest, WritesCompactLowercaseWithANewGenerationEachTime) {
  auto first = writeAccessPolicy(dataFile("access.json"), true);
  ASSERT_TRUE(first);
  EXPECT_EQ(system_.readFile(policyFile()), "{\"paused\":true,\"generation\":\"" + first->Generation + "\"}\n");
  auto second = writeAccessPolicy(dataFile("access.json"), true);
  // The value written is the same, yet the generation must change, so two writes can be told apart
  // by it.
  EXPECT_NE(first->Generation, second->Generation);
  EXPECT_EQ(second->Generation.find_first_of("ABCDEF"), std::string::npos);
}

TEST_F(AccessPolicyTest, FirstInstallStartsUnpausedAndALostPolicyPaused) {
  auto first = initializeHostAccessPolicy(state_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_FALSE(read()->Paused);
  EXPECT_EQ(system_.readFile(system_.settings() / "access-policy-initialized"), "Tarnwick local access policy v1\n");

  // The marker stays, and that is what makes a missing policy count as lost and start paused.
  std::filesystem::remove(policyFile());
  auto lost = initializeHostAccessPolicy(state_);
  ASSERT_TRUE(lost);
  EXPECT_TRUE(*lost);
  EXPECT_TRUE(read()->Paused);

  // A damaged policy is left as it is.
  writePolicy("{bad");
  EXPECT_FALSE(initializeHostAccessPolicy(state_));
  EXPECT_EQ(system_.readFile(policyFile()), "{bad");
}

// The service's start and the enroll verb are two processes that both make the first policy:
// whichever comes second must see the first's policy, not take its fresh marker for a lost one
// (which paused a newly enrolled computer). Each start has a state of its own, as a process does.
TEST_F(AccessPolicyTest, FirstStartsAtTheSameMomentLeaveTheHostUnpaused) {
  for (int round = 0; round < 100; ++round) {
    // Both files go, so each round is a first install; a marker left behind would turn the round
    // into a lost policy.
    std::filesystem::remove(policyFile());
    std::filesystem::remove(system_.settings() / "access-policy-initialized");
    // Holds the threads until all four exist, so that their calls overlap as closely as possible;
    // without it the first could finish before the last is created.
    std::atomic<bool> go{false};
    std::vector<std::thread> starts;
    for (int i = 0; i < 4; ++i)
      starts.emplace_back([&go] {
        AgentState own;
        while (!go.load()) std::this_thread::yield();
        (void)initializeHostAccessPolicy(own);
      });
    go = true;
    for (auto& t : starts) t.join();
    auto policy = read();
    ASSERT_TRUE(policy) << "round " << round;
    ASSERT_FALSE(policy->Paused) << "round " << round;
  }
}

TEST_F(AccessPolicyTest, AMarkerThatIsNotAFileFailsInitialization) {
  std::filesystem::create_directory(system_.settings() / "access-policy-initialized");
  auto r = initializeHostAccessPolicy(state_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid local access policy marker");
}

TEST_F(AccessPolicyTest, PauseAndResumeReplaceADamagedPolicyButDisconnectDoesNot) {
  writePolicy("{bad");
  // Disconnect keeps the current paused value and so needs a readable policy, while pause sets the
  // value itself and can write over the damage.
  EXPECT_FALSE(hostAccessControl(state_, "host-disconnect"));
  EXPECT_EQ(system_.readFile(policyFile()), "{bad");
  auto paused = hostAccessControl(state_, "host-pause");
  ASSERT_TRUE(paused);
  EXPECT_EQ(base::dumpCompact(*paused), "{\"paused\":true}");
  auto before = read();
  ASSERT_TRUE(before);
  auto kept = hostAccessControl(state_, "host-disconnect");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["paused"], true);
  EXPECT_NE(read()->Generation, before->Generation);
  EXPECT_FALSE(hostAccessControl(state_, "host-reboot"));
}

TEST_F(AccessPolicyTest, PauseAndResumeQueueOneHeartbeat) {
  ASSERT_TRUE(hostAccessControl(state_, "host-resume"));
  ASSERT_TRUE(hostAccessControl(state_, "host-resume"));
  EXPECT_FALSE(read()->Paused);
  EXPECT_TRUE(state_.heartbeatRequested.tryReceive());
  // The second resume left no further request behind, since one waiting heartbeat serves both. The
  // queue is empty now, so the check after host-disconnect sees only what that verb adds.
  EXPECT_FALSE(state_.heartbeatRequested.tryReceive());
  ASSERT_TRUE(hostAccessControl(state_, "host-disconnect"));
  EXPECT_FALSE(state_.heartbeatRequested.tryReceive());
}

TEST_F(AccessPolicyTest, StatusReportsAnUnreadablePolicyAsPaused) {
  // SetUp writes no policy, so the file is missing here; status still succeeds and reports the
  // reason beside the paused state.
  auto r = hostAccessControl(state_, "host-status");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["paused"], true);
  EXPECT_EQ((*r)["accessPolicyError"], std::string(kAccessPolicyUnavailable));
  EXPECT_EQ((*r)["version"], "0.3.48");
  EXPECT_EQ((*r)["enrolled"], false);
  EXPECT_EQ((*r)["moduleStatus"]["modules"][0]["id"], "dunmere");
  for (const char* key : {"name", "pcName", "deviceId", "corvexaId"}) EXPECT_FALSE(r->contains(key)) << key;
}

TEST_F(AccessPolicyTest, StatusOfAnEnrolledHostCarriesItsNativeIdOnlyWhenWellFormed) {
  ASSERT_TRUE(saveConfig(config{"https://s.example", "twh_token", "dev-1", "Site A", "Front desk", "", ""}));
  // Writes a valid policy, without which each status below would carry accessPolicyError.
  ASSERT_TRUE(hostAccessControl(state_, "host-pause"));
  struct Case {
    const char* id;
    bool shown;
  } cases[] = {{" 123456\n", true}, {"12345", false}, {"12345a7", false}, {"12345678901234567", false}};
  // Blanks around the digits are trimmed and six digits are enough; five, a letter among them, or
  // seventeen hide the id without failing the status.
  for (const auto& c : cases) {
    ::setenv("TARNWICK_FAKE_HOST_ID", c.id, 1);
    auto r = hostAccessControl(state_, "host-status");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["enrolled"], true);
    EXPECT_EQ((*r)["name"], "Site A");
    EXPECT_EQ((*r)["pcName"], "Front desk");
    EXPECT_EQ((*r)["deviceId"], "dev-1");
    EXPECT_FALSE(r->contains("accessPolicyError"));
    EXPECT_EQ(r->contains("corvexaId"), c.shown) << c.id;
  }
}

TEST_F(AccessPolicyTest, StatusCarriesTheSavedModuleStatusOnlyWhenItIsAnObject) {
  const auto file = system_.settings() / "modules-public.json";
  struct Case {
    std::string content;
    const char* firstModule;
  } cases[] = {
      {R"({"modules":[{"id":"saved"}]})", "saved"},
      {R"([{"modules":[{"id":"saved"}]}])", "dunmere"},
      {R"("text")", "dunmere"},
      {R"({"modules":[{"id":"saved"}]})" + std::string(8192, ' '), "dunmere"},
  };
  // The last row holds the same object as the first plus 8192 blanks, so only its size can send it
  // to the default module list, as the array and the string are sent for their type.
  for (const auto& c : cases) {
    system_.writeFile(file, c.content);
    auto r = hostAccessControl(state_, "host-status");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["moduleStatus"]["modules"][0]["id"], c.firstModule) << c.content.substr(0, 40);
  }
}

}  // namespace
}  // namespace tarnwick::host
