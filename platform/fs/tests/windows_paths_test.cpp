/*
 * Exercises the mapping between Windows paths and host paths against a scratch tree on disk. The
 * fixture points TARNWICK_SYSTEM_ROOT at a temporary folder before each test and clears both
 * afterwards, which works because the root is read from the environment on every call. A test
 * creates a folder only where its case on disk matters; the other names need not exist.
 */
#include "platform/fs/windows_paths.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace tarnwick::platform::fs {
namespace {

class WindowsPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of tests running in parallel processes
    // apart.
    root_ = std::filesystem::temp_directory_path() / ("tw-fs-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    ::setenv("TARNWICK_SYSTEM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    ::unsetenv("TARNWICK_SYSTEM_ROOT");
  }
  std::filesystem::path root_;
};

TEST_F(WindowsPathsTest, MapsDrivesAndSharesCaseInsensitively) {
  std::filesystem::create_directories(root_ / "C" / "ProgramData" / "Tarnwick");
  // The two folders take their case from disk, while host.json does not exist and keeps the case
  // it was asked with.
  EXPECT_EQ(toHostPath("c:\\programdata\\TARNWICK\\host.json").value(), root_ / "C" / "ProgramData" / "Tarnwick" / "host.json");
  EXPECT_EQ(toHostPath("C:/ProgramData//x").value(), root_ / "C" / "ProgramData" / "x");
  EXPECT_EQ(toHostPath("C:\\").value(), root_ / "C");
  EXPECT_EQ(toHostPath("\\\\server\\share\\dir").value(), root_ / "UNC" / "server" / "share" / "dir");
}

TEST_F(WindowsPathsTest, RefusesWhatIsNotAPlainAbsolutePath) {
  for (const char* bad : {"relative\\x", "C:x", "C:\\a\\..\\b", "C:\\a\\.\\b", "\\\\?\\C:\\x", "\\\\.\\pipe\\p", "\\\\server", "C:\\a|b", "C:\\a*"}) {
    auto refused = toHostPath(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().kind(), FailureKind::Invalid) << bad;
  }
}

TEST_F(WindowsPathsTest, RoundTripsAndJoins) {
  auto host = toHostPath("D:\\Backups\\set 1").value();
  EXPECT_EQ(toWindowsPath(host).value(), "D:\\Backups\\set 1");
  EXPECT_EQ(toWindowsPath(root_ / "UNC" / "srv" / "sh").value(), "\\\\srv\\sh");
  EXPECT_FALSE(toWindowsPath("/tmp/elsewhere").has_value());
  EXPECT_EQ(joinWindows("C:\\a\\", "\\b"), "C:\\a\\b");
}

}  // namespace
}  // namespace tarnwick::platform::fs
