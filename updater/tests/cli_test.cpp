/*
 * Runs the update command line and compares its exit codes and printed JSON with exact text where
 * the text is predictable. A test usually publishes a release to the fixture's service, stages it,
 * then checks or applies it; applying needs the folder that staging printed. The staged releases
 * and failure markers last from one run to the next within a test, so the order of runs matters.
 * Most tests call the command line in-process, while the last two start the built program, the
 * second of them as an unprivileged user.
 */
#include "updater/cli.h"

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.h"
#include "updater/install.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterCliTest : public UpdaterTest {
 protected:
  // Returns the exit code together with all that was printed. Every call uses the same context, so
  // a second call sees what the first one staged or saved, as a second launch of the program
  // would.
  std::pair<int, std::string> run(std::vector<std::string> args) {
    std::ostringstream out;
    int code = runCommandLine(*ctx_, args, out);
    return {code, out.str()};
  }
  // Puts the message in unescaped, so callers pass it already escaped for JSON. The key order and
  // the closing newline are part of the expected bytes.
  static std::string error(std::string_view message) { return R"({"message":")" + std::string(message) + R"(","phase":"error"})" "\n"; }
  std::size_t feedRequests(const std::string& product) { return service_->requestsTo("/updates/" + product + "-windows-amd64.json").size(); }
};

TEST_F(UpdaterCliTest, ArgumentErrors) {
  // The valid apply form has five arguments, and an empty one still counts: four fail and six
  // fail. "Check" shows that actions are case sensitive. The byte FF is not valid UTF-8, so it
  // comes back as EF BF BD, the replacement character, and the printed line stays valid JSON. In
  // the last restart case "0" and "213" both parse as decimals and are refused only afterwards, by
  // value.
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "an action and product are required"},
      {{"check"}, "an action and product are required"},
      {{"install", "host"}, "unknown update action"},
      {{"Check", "host"}, "unknown update action"},
      {{"check", "agent"}, "invalid product"},
      {{"apply", "host", "C:\\x", ""}, "invalid apply arguments"},
      {{"apply", "host", "C:\\x", "", "0", "extra"}, "invalid apply arguments"},
      {{"apply", "host", "C:\\x", "", "zero"}, "invalid decimal number \\\"zero\\\""},
      {{"service-apply", "host", "C:\\x"}, "invalid service apply arguments"},
      {{"service-apply", "technician"}, "invalid service apply arguments"},
      {{"viewer-restart", "1"}, "invalid Viewer restart arguments"},
      {{"viewer-restart", "1", "21x"}, "invalid decimal number \\\"21x\\\""},
      {{"viewer-restart", "1", "\xff"}, "invalid decimal number \\\"\xEF\xBF\xBD\\\""},
      {{"viewer-restart", "0", "213"}, "invalid Viewer update build"},
      {{"viewer-update", "install"}, "unsupported Viewer update action"},
      {{"viewer-service", "start"}, "unsupported Viewer service action"},
  };
  for (const auto& [args, message] : cases) {
    auto [code, out] = run(args);
    EXPECT_EQ(code, 1) << message;
    EXPECT_EQ(out, error(message));
  }
  // No installer log means that none of these calls got as far as running an installer.
  EXPECT_FALSE(std::filesystem::exists(installerLog()));
}

TEST_F(UpdaterCliTest, CleanupDeletesNothing) {
  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  ASSERT_EQ(run({"stage", "technician"}).first, 0);
  // The std::string is needed so that make_pair yields the same pair type that run returns. An
  // empty result is printed as null, not as an empty list.
  EXPECT_EQ(run({"cleanup", "technician"}), std::make_pair(0, std::string(R"({"stages":null,"bytes":0})" "\n")));
  EXPECT_EQ(run({"cleanup-preview", "host"}).second, R"({"stages":null,"bytes":0})" "\n");
  // The release staged before both cleanup calls must still be found in the cache.
  EXPECT_FALSE(Cached(*ctx_, "technician").folder.empty());
}

TEST_F(UpdaterCliTest, CheckAndStageForTheHost) {
  // With nothing published the answer is build 0 and "current" with exit code 0, not an error.
  EXPECT_EQ(run({"check", "host"}), std::make_pair(0, std::string(R"({"build":0,"phase":"current","stage":"","version":""})" "\n")));
  publish("host", 214);
  // Check tolerates a surplus argument, whereas apply refuses one.
  EXPECT_EQ(run({"check", "host", "ignored"}).second, R"({"build":214,"phase":"available","stage":"","version":"0.3.49"})" "\n");
  auto [code, out] = run({"stage", "host"});
  ASSERT_EQ(code, 0) << out;
  // Drops the final newline so that the parser gets only the JSON text.
  auto result = base::parseStrict(out.substr(0, out.size() - 1)).value();
  EXPECT_EQ(result["phase"], "ready");
  std::string stage = result["stage"];
  EXPECT_TRUE(stage.starts_with("C:\\ProgramData\\Tarnwick\\Updates\\release-"));
  // A Host check never reports a staged release: it asks the feed.
  EXPECT_EQ(run({"check", "host"}).second, R"({"build":214,"phase":"available","stage":"","version":"0.3.49"})" "\n");
  // The agent's install form.
  EXPECT_EQ(run({"apply", "host", stage, "", "0"}), std::make_pair(0, std::string()));
}

TEST_F(UpdaterCliTest, TechnicianCheckAnswersFromAValidStageWithoutTheFeed) {
  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  ASSERT_EQ(run({"stage", "technician"}).first, 0);
  // Counted after staging, so that requests made by staging itself do not blur the comparison.
  auto before = feedRequests("technician");
  auto [code, out] = run({"check", "technician"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find(R"("phase":"ready")"), std::string::npos);
  EXPECT_EQ(feedRequests("technician"), before);

  clock_.advance(std::chrono::hours(25));  // the stage's window is over; the feed is asked again
  run({"check", "technician"});
  // Exactly one more request: the expired stage no longer answers the check, and the feed is not
  // asked twice.
  EXPECT_EQ(feedRequests("technician"), before + 1);
}

TEST_F(UpdaterCliTest, FailureNoticeBelongsToTheViewerAndIsPrintedOnce) {
  SaveFailure("technician");
  EXPECT_EQ(run({"check", "host"}).second, R"({"build":0,"phase":"current","stage":"","version":""})" "\n");
  // The failed install was an earlier event, so reporting it is a successful check with exit code
  // 0. The host check before it must leave the marker in place for this one.
  EXPECT_EQ(run({"check", "technician"}), std::make_pair(0, std::string(R"({"phase":"failed"})" "\n")));
  // The report above consumed the marker, so this check gives the ordinary answer again.
  EXPECT_EQ(run({"check", "technician"}).second, R"({"build":0,"phase":"current","stage":"","version":""})" "\n");
}

TEST_F(UpdaterCliTest, FailedViewerInstallLeavesTheMarker) {
  // Staging still succeeds with this release; its installer's exit code of 1 matters only once
  // apply runs it.
  publish("technician", 214, {.productName = "Tarnwick Viewer", .exitCode = 1});
  auto out = run({"stage", "technician"}).second;
  std::string stage = base::parseStrict(out.substr(0, out.size() - 1)).value()["stage"];
  auto [code, text] = run({"apply", "technician", stage, "", "0"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, error("Windows could not verify or apply the signed update"));
  // Looks at the marker without consuming it, so a later check could still report the failure.
  EXPECT_TRUE(failurePending("technician"));
}

}  // namespace
}  // namespace tarnwick::updater::testing

#include "platform/process/child_process.h"

namespace tarnwick::updater::testing {
namespace {

TEST_F(UpdaterCliTest, TheProgramPrintsOneLineAndNothingOnStandardError) {
  publish("host", 214);
  platform::process::ProcessOptions options;
  // The path of the built program comes from the environment, so this variable must be set before
  // the test runs.
  auto program = std::getenv("TARNWICK_UPDATE_PROGRAM");
  auto checked = platform::process::runProcess(program, {"check", "host"}, options);
  // A true result says only that the process could be run; whether it succeeded is in its exit
  // code, tested separately.
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exitCode, 0);
  EXPECT_EQ(checked->standardOutput, R"({"build":214,"phase":"available","stage":"","version":"0.3.49"})" "\n");
  EXPECT_EQ(checked->standardError, "");

  // The error line goes to standard output as well, so a caller has one stream to read for success
  // and failure alike.
  auto failed = platform::process::runProcess(program, {"stage"}, options);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 1);
  EXPECT_EQ(failed->standardOutput, R"({"message":"an action and product are required","phase":"error"})" "\n");
  EXPECT_EQ(failed->standardError, "");
}

}  // namespace
}  // namespace tarnwick::updater::testing

namespace tarnwick::updater::testing {
namespace {

TEST_F(UpdaterCliTest, AStandardUserStagesIntoAPrivateCacheOfItsOwn) {
  // Must equal the number written out in the setpriv arguments below, which set both the user and
  // the group. Changing owner and switching user both need the test itself to run with root
  // rights.
  constexpr uid_t kUser = 54321;
  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  // The user must reach its own profile folder and the fixture's certificate.
  for (auto p : {root_, root_ / "system", root_ / "system" / "C"}) std::filesystem::permissions(p, std::filesystem::perms(0755));
  // The fixture keeps drive C under system/C, so this is the folder the program knows as
  // C:\Users\viewer\AppData\Local.
  auto local = root_ / "system" / "C" / "Users" / "viewer" / "AppData" / "Local";
  std::filesystem::create_directories(local);
  // Climbs from Local through AppData and viewer to Users and stops before the drive folder. The
  // folders were created by the test's own user, so without this step the other user could not
  // create its cache in them.
  for (auto p = local; p != root_ / "system" / "C"; p = p.parent_path()) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  auto ca = root_ / "ca.pem";
  // A copy with its own permissions lets the other user read the certificate without changing the
  // fixture's file.
  std::filesystem::copy_file(service_->caFile(), ca);
  std::filesystem::permissions(ca, std::filesystem::perms(0644));

  platform::process::ProcessOptions options;
  options.extraEnvironment = {{"TARNWICK_CA_BUNDLE", ca.string()},
                              {"LocalAppData", "C:\\Users\\viewer\\AppData\\Local"}};
  // Clearing the supplementary groups matters as much as the new ids; otherwise access could still
  // come through a group of the test's own user.
  auto asUser = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"--reuid=54321", "--regid=54321", "--clear-groups", std::getenv("TARNWICK_UPDATE_PROGRAM")};
    all.insert(all.end(), args.begin(), args.end());
    return platform::process::runProcess("/usr/bin/setpriv", all, options);
  };
  auto staged = asUser({"stage", "technician"});
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->exitCode, 0) << staged->standardOutput << staged->standardError;
  auto result = base::parseStrict(staged->standardOutput.substr(0, staged->standardOutput.size() - 1)).value();
  // The cache lies in the user's profile here, not under ProgramData as in the host test.
  EXPECT_TRUE(std::string(result["stage"]).starts_with("C:\\Users\\viewer\\AppData\\Local\\Tarnwick\\Updates\\release-"));
  for (auto p : {local / "Tarnwick", local / "Tarnwick" / "Updates"}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << p;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be 0700 with none of those set.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p << ": no one else may change what the user will install";
  }
  // The stage is found again from the cache, which proves and re-locks every folder.
  auto checked = asUser({"check", "technician"});
  ASSERT_TRUE(checked);
  // Equal output means that the check is "ready" too and names the very same release folder.
  EXPECT_EQ(checked->standardOutput, staged->standardOutput);
}

}  // namespace
}  // namespace tarnwick::updater::testing
