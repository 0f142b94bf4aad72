/*
 * Checks that host.json and access.json stay whole when their writer is killed at any moment, and
 * that abandoned temporary files are removed. The first test repeatedly forks a separate writer
 * program, counts its progress bytes through a pipe, kills it and reads both files back. The
 * second places leftover temporaries by hand and checks which names a later write removes.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files/atomic_file.h"
#include "host/access_policy.h"
#include "host/data_dir.h"
#include "host/host_config.h"
#include "host/tests/test_env.h"

namespace tarnwick::host {
namespace {

// A writer of host.json and access.json, started with its output on a pipe.
struct Writer {
  // Stays -1 when the pipe cannot be made, and is also -1 when fork fails; the caller checks for a
  // positive value.
  pid_t pid = -1;
  // Read end of the pipe, which yields one byte per finished write. The caller closes it.
  int progress = -1;
};

Writer startWriter() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto program = testing::siblingProgram("host_state_writer");
  pid_t pid = ::fork();
  // The child makes the pipe its standard output and becomes the writer program. Exit code 127
  // means that the program could not be started.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, a writer that dies early gives end of file, so the test's
  // read fails instead of blocking.
  return {pid, fds[0]};
}

TEST(StateFiles, AWriterKilledAnywhereLeavesWholeFilesAndItsTemporariesAreCleanedUp) {
  testing::TempSystem system;
  const config first{"https://service.example", "twh_first", "device", "Site first", "PC", "rendezvous.example", "key"};
  ASSERT_TRUE(saveConfig(first));
  ASSERT_TRUE(writeAccessPolicy(dataFile(kAccessPolicyFile), false));
  // The fixed seed repeats the same write counts and spin lengths on every run, though the exact
  // moment of each kill still varies.
  std::mt19937 random(20261215);
  const auto hostFile = system.settings() / "host.json";
  const auto accessFile = system.settings() / "access.json";
  for (int trial = 0; trial < 200; ++trial) {
    Writer writer = startWriter();
    ASSERT_GT(writer.pid, 0);
    // Let it finish a random number of writes, then kill it a random moment later.
    int writes = static_cast<int>(random() % 4);
    char byte;
    for (int i = 0; i < writes; ++i) ASSERT_EQ(::read(writer.progress, &byte, 1), 1);
    // Being atomic keeps the empty countdown from being optimized away.
    for (std::atomic<unsigned> spin = static_cast<unsigned>(random() % 200000); spin.load() > 0; spin.fetch_sub(1)) {
    }
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    // Reaps the writer, so it is certainly gone before the files are read.
    ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
    ::close(writer.progress);
    // A writer that exited by itself had a failed write or did not start, and its exit code tells
    // which.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);

    auto c = readConfig();
    ASSERT_TRUE(c) << "trial " << trial << ": " << c.error().message;
    // Token and name length must belong to the same record: twh_odd with 3000 characters, twh_even
    // with 40. A mix of two records fails.
    EXPECT_TRUE(c->HostToken == "twh_first" || (c->HostToken == "twh_odd" && c->PCName.size() == 3000) ||
                (c->HostToken == "twh_even" && c->PCName.size() == 40))
        << "trial " << trial;
    auto policy = readAccessPolicy(dataFile(kAccessPolicyFile));
    ASSERT_TRUE(policy) << "trial " << trial << ": " << policy.error().message;
    // A killed writer leaves at most its one temporary; the next writer removes it.
    EXPECT_LE(base::countTemporariesForTesting(hostFile), 1u);
    EXPECT_LE(base::countTemporariesForTesting(accessFile), 1u);
  }
  // One completed write of each file clears what the last killed writer left.
  ASSERT_TRUE(saveConfig(first));
  ASSERT_TRUE(writeAccessPolicy(dataFile(kAccessPolicyFile), true));
  EXPECT_EQ(base::countTemporariesForTesting(hostFile), 0u);
  EXPECT_EQ(base::countTemporariesForTesting(accessFile), 0u);
}

TEST(StateFiles, TemporariesCarryTheNamesOfTheirFiles) {
  testing::TempSystem system;
  ASSERT_TRUE(protectDirectory(dataDir()));
  // Left by writers that were killed.
  for (const char* stale : {".host-0123456789abcdef.json", ".access-0123456789abcdef.json", ".enrollment-recovery-0123456789abcdef.json"}) {
    system.writeFile(system.settings() / stale, "{");
  }
  // The part after the dash is not 16 hex digits like those above, so this file is not taken for a
  // temporary.
  system.writeFile(system.settings() / ".host-mine.json", "kept");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(system.settings())) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(out.begin(), out.end());
    return out;
  };
  // One write of the folder removes the leftovers of every state file.
  ASSERT_TRUE(saveConfig(config{"https://service.example", "", "", "Site", "PC", "r", "k"}));
  // Saving host.json alone also removed the access and enrollment-recovery leftovers.
  EXPECT_EQ(names(), (std::vector<std::string>{".host-mine.json", "host.json"}));
  ASSERT_TRUE(writeAccessPolicy(dataFile(kAccessPolicyFile), false));
  ASSERT_TRUE(writeStateFile(dataDir(), "enrollment-recovery.json", "{}"));
  EXPECT_EQ(names(), (std::vector<std::string>{".host-mine.json", "access.json", "enrollment-recovery.json", "host.json"}));
}

}  // namespace
}  // namespace tarnwick::host
