/*
 * Checks when a backup set in a cloud folder is handed to a helper program for hydration, and
 * under what conditions that program runs. Each test substitutes a small shell script for the real
 * program and judges the result by the files the script writes or by the returned failure. The
 * script has to be installed and the session configuration put in place before EnsureLocal is
 * called.
 */
#include "host/sessionfs/ensure_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/tests/system_root_fixture.h"

namespace tarnwick::sessionfs {
namespace {

using platform::session::ScopedSessionsForTesting;

class EnsureLocalTest : public testing::SystemRootTest {
 protected:
  void SetUp() override {
    SystemRootTest::SetUp();
    dir("C:\\Users\\tech\\Dropbox\\Backups\\D_2024_01_02-03_04_05");
    reparse("C:\\Users\\tech\\Dropbox", platform::fs::kTagCloud);
    // Mode 0777 lets the script write its results here while running as the console user.
    out_ = dir("C:\\out", 0777);
  }
  void TearDown() override {
    // The override is set outside the fixture object, so it is cleared lest a later test run this
    // test's script.
    setHydrationProgramForTesting({});
    SystemRootTest::TearDown();
  }
  void program(const std::string& body) {
    const std::string path = root_.string() + "/agent.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    setHydrationProgramForTesting(path);
  }
  std::string read(const std::string& name) {
    std::ifstream in(out_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string set_ = "C:\\Users\\tech\\Dropbox\\Backups\\D_2024_01_02-03_04_05";
  std::string out_;
};

TEST_F(EnsureLocalTest, RunsTheHydrationVerbAsTheConsoleUser) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  // The script records its uid, its first two arguments and its environment; the checks below read
  // them back from the output folder.
  program("id -u > " + out_ + "/uid; printf '%s|%s\\n' \"$1\" \"$2\" > " + out_ + "/args; env | sort > " + out_ + "/env");
  ASSERT_TRUE(EnsureLocal({}, set_).has_value());
  EXPECT_EQ(read("uid"), std::to_string(testing::kUserUid) + "\n");
  EXPECT_EQ(read("args"), "--dunmere-hydrate-set|" + set_ + "\n");
  EXPECT_NE(read("env").find("SystemRoot=C:\\Windows\n"), std::string::npos);
  EXPECT_NE(read("env").find("WINDIR=C:\\Windows\n"), std::string::npos);
}

TEST_F(EnsureLocalTest, ChildInheritsNoHandleOfTheService) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  // A descriptor the service holds open without close-on-exec, as a library might.
  const int held = ::open(file("D:\\service-only.txt", "s", 0600).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // $$ is the script's own process id, so the /proc entry exists only if the descriptor came
  // through to it.
  program("if [ -e /proc/$$/fd/" + std::to_string(held) + " ]; then echo inherited; else echo none; fi > " + out_ + "/fd");
  auto st = EnsureLocal({}, set_);
  ::close(held);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(read("fd"), "none\n");
}

// Covers a non-zero exit, a program that does not exist and one that runs too long; all three must
// end in the same failure.
TEST_F(EnsureLocalTest, FailsWhenTheChildFailsOrOverrunsItsDeadline) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  program("exit 3");
  auto st = EnsureLocal({}, set_);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCloudHydrationFailed()));

  setHydrationProgramForTesting(root_.string() + "/no-such-agent");
  st = EnsureLocal({}, set_);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCloudHydrationFailed()));

  // exec replaces the shell with sleep, so the process that was started is itself the one that
  // overruns.
  program("exec sleep 1000");
  base::FakeClock clock;
  // The fake clock moves on by itself, so the deadline passes without a real wait.
  clock.setAutoAdvanceForTesting(true);
  st = EnsureLocal(platform::fs::Context(std::stop_token{}, std::nullopt, &clock), set_);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCloudHydrationFailed()));
}

TEST_F(EnsureLocalTest, DoesNothingOutsideCloudFoldersOrWhenNotTheService) {
  // The script's sole effect is a marker file, so its absence at the end proves that neither call
  // started the program.
  program("touch " + out_ + "/ran");
  {
    ScopedSessionsForTesting scoped(serviceWithConsoleUser());
    dir("D:\\Backups\\D_2024_01_02-03_04_05");
    EXPECT_TRUE(EnsureLocal({}, "D:\\Backups\\D_2024_01_02-03_04_05").has_value());
  }
  {
    auto config = serviceWithConsoleUser();
    config.process = {1000, 1000, {}};
    ScopedSessionsForTesting scoped(config);
    EXPECT_TRUE(EnsureLocal({}, set_).has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(out_ + "/ran"));
}

TEST_F(EnsureLocalTest, HydrationIsAllowedOnlyForTheUsersOwnCloudFolders) {
  auto config = serviceWithConsoleUser();
  // The process now runs as the user with that user's profile, the situation in which hydration is
  // allowed.
  config.process = {testing::kUserUid, testing::kUserUid, {}};
  config.processProfile = "C:\\Users\\tech";
  {
    ScopedSessionsForTesting scoped(config);
    EXPECT_TRUE(CloudHydrationAllowed(set_));
    EXPECT_FALSE(CloudHydrationAllowed("C:\\Users\\tech\\Documents\\x"));
  }
  // The same set is refused once the process is the service again, even with the user at the
  // console.
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  EXPECT_FALSE(CloudHydrationAllowed(set_));
}

}  // namespace
}  // namespace tarnwick::sessionfs
