/*
 * Gives each test a throwaway system root under /tmp and runs programs built beside the test
 * binary against it. The constructor lays out the folders, then points process-wide environment
 * variables at them, which the started programs inherit. Because those variables are shared by the
 * whole process, only one TempSystem can be in effect at a time, and it must exist before a
 * program is started.
 */
#include "host/tests/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"

namespace tarnwick::host::testing {

std::string siblingProgram(const std::string& name) {
  return (std::filesystem::path(platform::process::ownExecutable()).parent_path() / name).string();
}

platform::process::ProcessResult agent(const std::vector<std::string>& args) {
  platform::process::ProcessOptions options;
  options.timeout = std::chrono::seconds(150);
  auto r = platform::process::runProcess(siblingProgram("fathomline-agent-testing"), args, options);
  EXPECT_TRUE(r);
  // EXPECT_TRUE lets the test go on, so a failed start must still yield a result that can be read.
  return r.value_or(platform::process::ProcessResult{});
}

TempSystem::TempSystem() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/agent-test-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root_ / "C" / "ProgramData");
  auto hostDir = root_ / "C" / "Program Files" / "TarnwickHost";
  std::filesystem::create_directories(hostDir);
  // A copy, not a link, so its processes carry the image path of the native Host.
  std::filesystem::copy_file(siblingProgram("host_fake_native_host"), hostDir / "TarnwickHost");
  std::filesystem::create_directories(runtime());
  ::setenv("TARNWICK_SYSTEM_ROOT", root_.c_str(), 1);
  ::setenv("TARNWICK_RUNTIME_DIR", runtime().c_str(), 1);
  ::setenv("ProgramData", "C:\\ProgramData", 1);
  ::setenv("ProgramFiles", "C:\\Program Files", 1);
  for (const char* name : {"TARNWICK_FAKE_HOST_ID", "TARNWICK_FAKE_HOST_READY", "TARNWICK_FAKE_HOST_PROFILE", "TARNWICK_FAKE_HOST_EXIT", "TARNWICK_FAKE_HOST_STOP_GATE",
                           "TARNWICK_CONSOLE_UID"})
    ::unsetenv(name);
}

TempSystem::~TempSystem() {
  // The error_code form does not throw on a file system error, which in a destructor would end the
  // whole test run.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempSystem::writeFile(const std::filesystem::path& path, const std::string& content) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempSystem::readFile(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tarnwick::host::testing
