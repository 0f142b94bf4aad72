// Host self-update against a scripted update program (a shell script that answers each
// verb as the test says and logs its calls) and the web-service fixture.
#include "host/host_update.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/data_dir.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

// Drives hostUpdate through beginUpdate, which refuses a bad request at once and leaves the rest
// to background work that settle waits for. Each test first sets what the script will answer, then
// checks four traces: the state, the script's call log, the reports posted to the fixture and the
// files in the settings folder. The recovery tests go the other way: they write those files first,
// as an earlier install would have left them, and then call recoverUpdate on a new object. In
// these tests 0.3.48 stands as the running version.
const std::string kToken = "twh_" + std::string(43, 'U');

class HostUpdateTest : public ::testing::Test {
 protected:
  // The saved config carries the fixture's origin and token, so reports go to the fixture. Its 200
  // is the default that accepts every report; tests of a refused report replace that reply later.
  void SetUp() override {
    ASSERT_TRUE(saveConfig(config{service_.origin(), kToken, "dev-1", "Main", "Desk", "", ""}));
    service_.reply("POST", "/api/hosts/update-status", webservice::Reply::json(200, "{}"));
    script_ = system_.root() / "updater";
    // Each verb prints out-<verb> and exits with code-<verb> (0 when missing).
    system_.writeFile(script_, "#!/bin/sh\nd='" + system_.root().string() +
                                   "'\nprintf '%s\\n' \"$*\" >> \"$d/calls\"\n[ -f \"$d/out-$1\" ] && cat \"$d/out-$1\"\n"
                                   "[ -f \"$d/code-$1\" ] && exit $(cat \"$d/code-$1\")\nexit 0\n");
    ::chmod(script_.c_str(), 0755);
  }

  // Builds a new object over the same folder, script, clock and fixture, so what a later object
  // knows of an earlier one can only come from files. The options hold a pointer to clock_, so the
  // object must not outlive the test fixture.
  std::unique_ptr<hostUpdate> make() {
    HostUpdateOptions options;
    options.clock = &clock_;
    options.updater = script_.string();
    options.client.caFile = service_.caFile().string();
    return std::make_unique<hostUpdate>(options);
  }
  // Writes both files each time, so the exit code of an earlier answer can't linger. The script
  // reads them when it runs: set the answer before beginUpdate, and settle before changing it.
  void answer(const std::string& verb, const std::string& output, int code = 0) {
    system_.writeFile(system_.root() / ("out-" + verb), output);
    system_.writeFile(system_.root() / ("code-" + verb), std::to_string(code));
  }
  // A script that never ran leaves no log; the stream then fails to open and the result is empty
  // rather than an error.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(system_.root() / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Gives the bodies in the order of the requests, including those the fixture answered with an
  // error status. Tests compare dump() text, so the order of the keys counts too.
  std::vector<base::Json> reports() const {
    std::vector<base::Json> out;
    for (const auto& r : service_.requestsTo("/api/hosts/update-status")) out.push_back(base::Json::parse(r.body));
    return out;
  }
  // A failed ASSERT here leaves only settle, not the calling test, which goes on with its own
  // checks after the failure is recorded.
  void settle(hostUpdate& u) { ASSERT_TRUE(u.waitUntilIdleForTesting(std::chrono::seconds(30))); }
  std::filesystem::path file(const char* name) const { return system_.settings() / name; }
  void writeSetting(const char* name, const std::string& text) {
    std::filesystem::create_directories(system_.settings());
    system_.writeFile(file(name), text);
  }

  // Declared first, so it is destroyed last: the script, its answers and the settings all live in
  // this folder.
  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
  std::filesystem::path script_;
};

// Serves both as the script's answer to "stage" and as the text of a saved update-ready.json.
// dump() escapes the backslashes of a Windows path, so callers pass the plain path.
std::string readyAnswer(std::int64_t build, const std::string& version, const std::string& stage) {
  base::Json j = base::Json::object();
  j["build"] = build;
  j["phase"] = "ready";
  j["stage"] = stage;
  j["version"] = version;
  return j.dump() + "\n";
}

TEST_F(HostUpdateTest, CheckRunsOnceWithinAMinuteAndStatusShowsItsResult) {
  auto u = make();
  answer("check", R"({"build":220,"phase":"available","stage":"","version":"0.3.50"})" "\n");
  ASSERT_TRUE(u->beginUpdate("check", 0, ""));
  settle(*u);
  // Accepted like the first, but answered from the result already held: the log still has one
  // line. After 61 s on the fake clock the same request runs the script again.
  ASSERT_TRUE(u->beginUpdate("check", 0, ""));
  settle(*u);
  EXPECT_EQ(calls().size(), 1u);
  // The script's empty "stage" is left out of the snapshot altogether.
  EXPECT_EQ(u->updateSnapshot().dump(), R"({"phase":"available","version":"0.3.50","build":220})");
  clock_.advance(std::chrono::seconds(61));
  ASSERT_TRUE(u->beginUpdate("check", 0, ""));
  settle(*u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"check host", "check host"}));
  EXPECT_TRUE(reports().empty());  // a check is never reported
}

// Refusals come back from beginUpdate itself, before any script runs. An install needs a known
// update, a restart needs a staged one, and an unknown verb is refused by name.
TEST_F(HostUpdateTest, RefusesWhatCannotStart) {
  auto u = make();
  EXPECT_EQ(testing::errorText(u->beginUpdate("install", 0, "")), "check for an update before approving it");
  EXPECT_EQ(testing::errorText(u->beginUpdate("restart", 0, "")), "the update is not ready to restart");
  EXPECT_EQ(testing::errorText(u->beginUpdate("remove", 0, "")), "invalid update action");
  answer("check", R"({"build":220,"phase":"available","version":"0.3.50"})");
  ASSERT_TRUE(u->beginUpdate("check", 0, ""));
  settle(*u);
  // An update that is merely available is still not enough for a restart; it has to be staged
  // first.
  EXPECT_EQ(testing::errorText(u->beginUpdate("restart", 0, "")), "the update is not ready to restart");
  EXPECT_TRUE(calls().size() == 1u);
}

// The limit is on bytes, not on content: the same JSON padded with spaces passes at 8192 and fails
// at 8193. Below the limit, a build given as a string, a second document after the first and a
// nonzero exit code each turn the result into an error.
TEST_F(HostUpdateTest, OutputIsReadStrictlyAndWithinItsLimit) {
  const std::string available = R"({"build":220,"phase":"available","version":"0.3.50"})";
  struct Case {
    std::string output;
    int code;
    bool ok;
  } cases[] = {
      {available + std::string(8192 - available.size(), ' '), 0, true},
      {available + std::string(8193 - available.size(), ' '), 0, false},
      {available + std::string(100000, ' '), 0, false},
      {R"({"build":"220","phase":"available"})", 0, false},
      {R"({"phase":"available"} {"phase":"ready"})", 0, false},
      {R"({"phase":"error","message":"no"})", 1, false},
  };
  for (const auto& c : cases) {
    // A new object for each case, because the clock stands still and one object would not run a
    // second check within the minute.
    auto u = make();
    answer("check", c.output, c.code);
    ASSERT_TRUE(u->beginUpdate("check", 0, ""));
    settle(*u);
    auto s = u->stateForTesting();
    EXPECT_EQ(s.Phase, c.ok ? "available" : "error") << c.output.substr(0, 60);
    if (!c.ok) {
      // The message is the agent's fixed text; the "no" that the script gave in the last case is
      // not passed on.
      EXPECT_EQ(s.Message, kUpdateCouldNotFinish);
    }
  }
}

TEST_F(HostUpdateTest, StageIsReportedAndKeptButNeverShown) {
  auto u = make();
  answer("stage", readyAnswer(220, "0.3.50", "C:\\ProgramData\\Tarnwick\\Updates\\release-1"));
  ASSERT_TRUE(u->beginUpdate("stage", 0, ""));
  settle(*u);
  // The stage path appears only in the saved file below, where a later install or a restarted
  // agent finds it. Neither the snapshot nor the report carries it.
  EXPECT_EQ(u->updateSnapshot().dump(), R"({"phase":"ready","version":"0.3.50","build":220})");
  EXPECT_EQ(system_.readFile(file("update-ready.json")),
            R"({"phase":"ready","version":"0.3.50","build":220,"stage":"C:\\ProgramData\\Tarnwick\\Updates\\release-1"})");
  struct stat st{};
  ASSERT_EQ(::stat(file("update-ready.json").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].dump(), R"({"phase":"ready","build":220,"version":"0.3.50"})");
}

TEST_F(HostUpdateTest, AnApprovedBuildThatTheStageDoesNotYieldIsNotInstalled) {
  auto u = make();
  answer("stage", readyAnswer(220, "0.3.50", "C:\\s"));
  // Nothing is staged yet, so the install stages first. That yields 220 where 221 was approved,
  // and the run ends before "apply".
  ASSERT_TRUE(u->beginUpdate("install", 221, "job-7"));
  settle(*u);
  auto s = u->stateForTesting();
  EXPECT_EQ(s.Phase, "error");
  // The state names the build that was found, not the one that was asked for.
  EXPECT_EQ(s.Build, 220);
  EXPECT_EQ(calls(), std::vector<std::string>{"stage host"});
  // The error report runs in a task of its own.
  for (int i = 0; i < 100 && reports().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above waits 100 times 50 ms, about 5 s at most, since settle does not cover this
  // report.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].dump(), R"({"phase":"error","build":220,"version":"0.3.50","jobId":"job-7"})");
}

TEST_F(HostUpdateTest, AHeartbeatInstallAppliesOnlyTheApprovedBuild) {
  auto u = make();
  answer("stage", readyAnswer(220, "0.3.50", "C:\\old"));
  ASSERT_TRUE(u->beginUpdate("stage", 0, ""));
  settle(*u);
  // Build 221 is approved while 220 is staged: 221 is staged over it and installed.
  answer("stage", readyAnswer(221, "0.3.51", "C:\\new"));
  ASSERT_TRUE(u->beginUpdate("install", 221, "job-9"));
  settle(*u);
  // A successful "apply" does not end the phase: whether the install took is settled by recovery,
  // from the files left here.
  EXPECT_EQ(u->stateForTesting().Phase, "installing");
  // The script logs its arguments joined by single spaces, so the two spaces before 0 mark an
  // empty argument.
  EXPECT_EQ(calls(), (std::vector<std::string>{"stage host", "stage host", "apply host C:\\new  0"}));
  // Written with the phase "completed" in advance. It is the body recovery posts once the pending
  // version is the one running.
  EXPECT_EQ(system_.readFile(file("update-pending.json")), R"({"build":221,"jobId":"job-9","phase":"completed","version":"0.3.51"})");
  struct stat st{};
  // The update program is copied into the settings folder, byte for byte, and only its owner may
  // read, write or run the copy.
  ASSERT_EQ(::stat(file("update-runner").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(system_.readFile(file("update-runner")), system_.readFile(script_));
  auto r = reports();
  // The first report is from the plain stage and has no job; the two that follow belong to the
  // install and carry its job id.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].dump(), R"({"phase":"ready","build":221,"version":"0.3.51","jobId":"job-9"})");
  EXPECT_EQ(r[2].dump(), R"({"phase":"installing","build":221,"version":"0.3.51","jobId":"job-9"})");
}

TEST_F(HostUpdateTest, AStageOfTheApprovedBuildIsInstalledWithoutStagingAgain) {
  auto u = make();
  answer("stage", readyAnswer(221, "0.3.51", "C:\\new"));
  ASSERT_TRUE(u->beginUpdate("stage", 0, ""));
  settle(*u);
  // A receipt left by some earlier failure. If it outlived the start of a new install, recovery
  // could take it for the outcome of that one.
  writeSetting("update-failed.json", R"({"build":1,"phase":"error","version":"0.0.1"})");
  answer("apply", R"({"phase":"error","message":"installer failed"})", 1);
  ASSERT_TRUE(u->beginUpdate("install", 221, "job-3"));
  settle(*u);
  // The held stage already has build 221, so one "stage" and one "apply" are all that run.
  EXPECT_EQ(calls(), (std::vector<std::string>{"stage host", "apply host C:\\new  0"}));
  auto s = u->stateForTesting();
  EXPECT_EQ(s.Phase, "error");
  EXPECT_EQ(s.Build, 221);
  EXPECT_FALSE(std::filesystem::exists(file("update-failed.json")));  // removed before each install
}

TEST_F(HostUpdateTest, NothingIsInstalledWhenTheInstallingReportFails) {
  auto u = make();
  answer("stage", readyAnswer(221, "0.3.51", "C:\\new"));
  ASSERT_TRUE(u->beginUpdate("stage", 0, ""));
  settle(*u);
  // Changed only after the stage has settled, so that its own report is still accepted and just
  // the "installing" one fails.
  service_.reply("POST", "/api/hosts/update-status", webservice::Reply::json(503, "{}"));
  ASSERT_TRUE(u->beginUpdate("restart", 221, ""));
  settle(*u);
  EXPECT_EQ(u->stateForTesting().Phase, "error");
  // The single call is the earlier stage. The report comes before "apply", so its failure stops
  // the install, and no pending file is left for recovery to misread.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file("update-pending.json")));
}

// The version decides, not the build, which is 300 in each case. An equal version is dropped like
// an older one, "0.4" counts as newer with fewer parts, and "0.3.48-beta" is dropped because it is
// not made of numbers alone.
TEST_F(HostUpdateTest, RecoveryKeepsOnlyAStageNewerThanTheRunningAgent) {
  struct Case {
    std::string version;
    bool kept;
  } cases[] = {{"0.3.50", true}, {"0.4", true}, {"0.3.48", false}, {"0.3.47", false}, {"0.3.48-beta", false}};
  for (const auto& c : cases) {
    writeSetting("update-ready.json", readyAnswer(300, c.version, "C:\\s"));
    auto u = make();
    u->recoverUpdate(*readConfig());
    EXPECT_EQ(u->stateForTesting().Phase, c.kept ? "ready" : "") << c.version;
    EXPECT_EQ(u->updateSnapshot().contains("stage"), false);
  }
}

TEST_F(HostUpdateTest, ACompletedInstallIsReportedOnceAndItsFilesCleared) {
  // The pending version equals the running one, which is what proves that the install took.
  writeSetting("update-pending.json", R"({"build":214,"jobId":"j-1","phase":"completed","version":"0.3.48"})");
  writeSetting("update-ready.json", readyAnswer(214, "0.3.48", "C:\\s"));
  auto u = make();
  u->recoverUpdate(*readConfig());
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].dump(), R"({"build":214,"jobId":"j-1","phase":"completed","version":"0.3.48"})");
  EXPECT_FALSE(std::filesystem::exists(file("update-pending.json")));
  EXPECT_FALSE(std::filesystem::exists(file("update-ready.json")));
  // The accepted report removed the pending file, so a second pass finds nothing to send.
  u->reportRecoveredUpdate(*readConfig());
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(u->updateSnapshot()["phase"], "current");
}

TEST_F(HostUpdateTest, AFailedInstallOfTheRestoredStageBecomesTheDidNotFinishError) {
  writeSetting("update-pending.json", R"({"build":220,"jobId":"","phase":"completed","version":"0.3.50"})");
  writeSetting("update-ready.json", readyAnswer(220, "0.3.50", "C:\\s"));
  // Build and version match the pending file, so this receipt speaks for that install. Without it
  // the stage, being newer than the running version, would come back as ready.
  writeSetting("update-failed.json", R"({"build":220,"phase":"error","version":"0.3.50"})");
  auto u = make();
  u->recoverUpdate(*readConfig());
  auto s = u->stateForTesting();
  EXPECT_EQ(s.Phase, "error");
  EXPECT_EQ(s.Message, kUpdateDidNotFinish);
  EXPECT_EQ(s.Build, 220);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0]["phase"], "error");
  // All three go once the report is accepted; a leftover would bring the same failure back at the
  // next start.
  for (const char* name : {"update-pending.json", "update-ready.json", "update-failed.json"}) EXPECT_FALSE(std::filesystem::exists(file(name))) << name;
}

TEST_F(HostUpdateTest, AnUnfinishedOrUnacceptedInstallKeepsItsReceipts) {
  // A receipt of another build does not count, and the running version is not the pending one.
  writeSetting("update-pending.json", R"({"build":220,"jobId":"","phase":"completed","version":"0.3.50"})");
  // The version matches and only the build differs, which is enough to leave the outcome open:
  // nothing is reported.
  writeSetting("update-failed.json", R"({"build":219,"phase":"error","version":"0.3.50"})");
  auto u = make();
  u->recoverUpdate(*readConfig());
  EXPECT_TRUE(reports().empty());
  // The report is refused: everything stays for the next heartbeat.
  writeSetting("update-failed.json", R"({"build":220,"phase":"error","version":"0.3.50"})");
  service_.reply("POST", "/api/hosts/update-status", webservice::Reply::json(500, "{}"));
  u->reportRecoveredUpdate(*readConfig());
  // The fixture records the request although it answers 500, so one report means one attempt, not
  // one success.
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(file("update-pending.json")));
  EXPECT_TRUE(std::filesystem::exists(file("update-failed.json")));
}

TEST(UpdateVersions, DottedNumbersCompareByValue) {
  EXPECT_TRUE(versionNewer("0.3.49", "0.3.48"));
  EXPECT_TRUE(versionNewer("0.10.0", "0.9.9"));
  EXPECT_TRUE(versionNewer("1", "0.3.48"));
  EXPECT_FALSE(versionNewer("0.3.48.0", "0.3.48"));
  EXPECT_FALSE(versionNewer("", "0.3.48"));
  EXPECT_FALSE(versionNewer("0.3.x", "0.3.48"));
  EXPECT_FALSE(versionNewer("0..3", "0.3.48"));
}

}  // namespace
}  // namespace tarnwick::host
