#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "updater/installed_release.h"
#include "updater/tests/test_support.h"

extern char** environ;

namespace tarnwick::updater::testing {
namespace {

// The demo's release service: its own keys, its signed release and installer. Only the
// update program's test build, told what its ready file names, accepts them.
class ReleaseStandinTest : public UpdaterTest {
 protected:
  void TearDown() override {
    if (standin_ > 0) {
      ::kill(standin_, SIGTERM);
      ::waitpid(standin_, nullptr, 0);
    }
    UpdaterTest::TearDown();
  }
  std::filesystem::path installDir() const { return root_ / "system" / "C" / "Program Files" / "TarnwickTechnician"; }
  std::filesystem::path program(std::string_view name) const { return std::filesystem::path(std::getenv("TARNWICK_UPDATE_PROGRAM")).parent_path() / name; }

  // Starts the stand-in and returns its ready file's lines by their first word.
  std::map<std::string, std::string> startStandin() {
    const auto ready = root_ / "feed.ready";
    const std::string exe = program("tarnwick-updatefeed-standin").string();
    std::vector<std::string> args{exe, "--ready-file", ready.string(), "--install-dir", installDir().string(), "--download-seconds", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&standin_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) standin_ = 0;
    // Another process gets there in its own time: at most ten seconds.
    for (int i = 0; i < 1000 && standin_ > 0 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::string, std::string> lines;
    std::ifstream in(ready);
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
  }
  // One run of the update program's test build; its JSON reply.
  base::Json run(const std::string& arguments) {
    std::string output;
    FILE* p = ::popen((program("tarnwick-update-testing").string() + " " + arguments).c_str(), "r");
    if (!p) return {};
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    ::pclose(p);
    return base::Json::parse(output, nullptr, false);
  }

  pid_t standin_ = 0;
};

TEST_F(ReleaseStandinTest, ItsReleaseVerifiesStagesAndInstallsWithTheTrustItNames) {
  auto feed = startStandin();
  ASSERT_TRUE(feed.contains("signers")) << "the stand-in wrote no ready file";
  ::setenv("TARNWICK_UPDATE_ORIGIN", feed["origin"].c_str(), 1);
  ::setenv("TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING", feed["connect"].c_str(), 1);
  ::setenv("TARNWICK_CA_BUNDLE", feed["ca"].c_str(), 1);
  ::setenv("TARNWICK_CODE_SIGNING_IDENTITY_FOR_TESTING", feed["identity"].c_str(), 1);
  ::setenv("TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING", feed["signers"].c_str(), 1);
  ::setenv("TARNWICK_TIMESTAMP_TRUST_FOR_TESTING", feed["stamps"].c_str(), 1);

  // Another run's key signed nothing the program should accept.
  ::setenv("TARNWICK_UPDATE_KEY_FOR_TESTING", base::base64Encode(updateKey_.publicKey).c_str(), 1);
  EXPECT_EQ(run("check technician")["phase"], "error");

  ::setenv("TARNWICK_UPDATE_KEY_FOR_TESTING", feed["key"].c_str(), 1);
  auto checked = run("check technician");
  EXPECT_EQ(checked["phase"], "available") << checked.dump();
  EXPECT_EQ(checked["build"], 214);
  auto staged = run("stage technician");
  ASSERT_EQ(staged["phase"], "ready") << staged.dump();

  // The staged installer, run as the service runs it, ends well and records its release.
  std::filesystem::path package;
  for (const auto& entry : std::filesystem::directory_iterator(cacheRoot()))
    if (std::filesystem::exists(entry.path() / "package")) package = entry.path() / "package";
  ASSERT_FALSE(package.empty());
  const std::string command = "/bin/sh '" + package.string() + "' /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const auto installed = installedRelease("technician");
  EXPECT_EQ(installed.build, 214);
  EXPECT_EQ(installed.version, "0.3.50");
}

}  // namespace
}  // namespace tarnwick::updater::testing
