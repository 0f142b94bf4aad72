#include "platform/session/user_launch.h"
#include "platform/session/user_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace tarnwick::platform::session {
namespace {

namespace stdfs = std::filesystem;

constexpr uid_t kUser = 54321;

// The calling thread blocks two signals and the process ignores two more while the test
// runs, as the agent does for its own signal handling; all is put back afterwards.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &held, &previousMask_);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previousPipe_);
    sigaction(SIGHUP, &ignore, &previousHup_);
  }
  ~HeldSignals() {
    sigaction(SIGHUP, &previousHup_, nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

 private:
  sigset_t previousMask_{};
  struct sigaction previousPipe_{};
  struct sigaction previousHup_{};
};

class UserProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    dir_ = stdfs::temp_directory_path() / ("user-process-" + std::to_string(getpid()));
    stdfs::create_directories(dir_);
    stdfs::permissions(dir_, stdfs::perms::all);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  // A copy of the program's own /proc/<pid>/status (cp reads /proc/self, which is cp) into
  // the test's folder; no shell between, as a shell sets its own mask when it starts.
  UserProcessLaunch statusCopier() const {
    return UserProcessLaunch{
        .program = "/bin/cp",
        .arguments = {"/proc/self/status", (dir_ / "status").string()},
        .environment = {"PATH=/usr/bin:/bin"},
        .workingDirectory = dir_.string(),
    };
  }

  // The program's status lines by name, once its last line has been written (waited for by
  // the wall clock, since a program started on its own is not waited for).
  std::map<std::string, std::string> childStatus() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::map<std::string, std::string> lines;
      std::ifstream in(dir_ / "status");
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, value;
        fields >> name >> value;
        lines[name] = value;
      }
      if (lines.contains("nonvoluntary_ctxt_switches:") || std::chrono::steady_clock::now() > until) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  stdfs::path dir_;
  UserToken user_{.uid = kUser, .gid = kUser, .groups = {}};
};

// Whatever the agent blocks or ignores, a program it starts for the user begins with no
// signal blocked or ignored, both when waited for and when started on its own.
TEST_F(UserProcessTest, AStartedProgramHasNoSignalBlockedOrIgnored) {
  const std::map<std::string, std::function<void(const UserProcessLaunch&)>> starts{
      {"runAsUser", [&](const UserProcessLaunch& launch) {
         auto code = runAsUser(user_, launch, fs::Context{});
         ASSERT_TRUE(code) << code.error().message();
         EXPECT_EQ(*code, 0);
       }},
      {"startAsUser", [&](const UserProcessLaunch& launch) {
         auto started = startAsUser(user_, launch);
         ASSERT_TRUE(started) << started.error().message();
       }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    stdfs::remove(dir_ / "status");
    {
      HeldSignals held;
      start(statusCopier());
    }
    auto signals = childStatus();
    ASSERT_TRUE(signals.contains("SigBlk:")) << "the program wrote no status";
    EXPECT_EQ(signals["SigBlk:"], "0000000000000000");
    EXPECT_EQ(signals["SigIgn:"], "0000000000000000");
  }
}

}  // namespace
}  // namespace tarnwick::platform::session
