#pragma once
// A private system root for one test: drive folders, files, links and the simulation
// markers for reparse points, and a console user with a numeric uid that has no account.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/file_info.h"
#include "platform/fs/windows_paths.h"
#include "platform/session/console_session.h"

namespace tarnwick::sessionfs::testing {

inline constexpr uid_t kUserUid = 54321;  // no account on any test machine

// Taking another user's identity needs root, as the agent has as the service.
#define TARNWICK_REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"

class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sessionfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    setenv("TARNWICK_SYSTEM_ROOT", root_.c_str(), 1);
    dir("C:\\Windows");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("TARNWICK_SYSTEM_ROOT");
  }


 public:
  std::string host(const std::string& windowsPath) {
    std::string rest = windowsPath.substr(2);
    for (auto& c : rest) c = c == '\\' ? '/' : c;
    if (windowsPath.starts_with("\\\\")) return root_.string() + "/UNC" + rest;
    return root_.string() + "/" + std::string(1, windowsPath[0]) + rest;
  }
  std::string dir(const std::string& windowsPath, mode_t mode = 0755) {
    auto h = host(windowsPath);
    std::filesystem::create_directories(h);
    ::chmod(h.c_str(), mode);
    return h;
  }
  std::string file(const std::string& windowsPath, const std::string& content, mode_t mode = 0644) {
    auto h = host(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(h).parent_path());
    std::ofstream(h, std::ios::binary) << content;
    ::chmod(h.c_str(), mode);
    return h;
  }
  void reparse(const std::string& windowsPath, std::uint32_t tag) {
    ASSERT_TRUE(platform::fs::setReparseMarker(host(windowsPath), tag).has_value());
  }
  void attributes(const std::string& windowsPath, std::uint32_t bits) {
    ASSERT_TRUE(platform::fs::setAttributeMarker(host(windowsPath), bits).has_value());
  }
  void drives(const std::string& json) { std::ofstream(root_ / "drives.json") << json; }

 protected:
  static platform::session::FakeSessionsConfig serviceWithConsoleUser() {
    platform::session::FakeSessionsConfig c;
    c.process = {0, 0, {}};
    c.consoleSession = 1;
    c.consoleUser = {kUserUid, kUserUid, {}};
    c.consoleProfile = "C:\\Users\\tech";
    return c;
  }

  std::filesystem::path root_;
};

}  // namespace tarnwick::sessionfs::testing
