/*
 * Pins the size arithmetic, entry limit and refusal messages of the staging checks, and how a
 * half-written job folder is recognised and removed. Paths are Windows-style and host() maps them
 * to real ones, so links, pipes and sparse files can be made with POSIX calls. Size tests go
 * through check(), which replaces the free-space query with a fixed answer and gives the outcome
 * as a string.
 */
#include "host/dunmere/package/staging_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/dunmere/package/tests/packaging_fixture.h"

namespace tarnwick::dunmere {
namespace {

constexpr const char* kRoot = "C:\\ProgramData\\Tarnwick\\dunmere-jobs";
// Far above what the largest accepted source needs, so free space decides a case only when a test
// passes its own figure.
constexpr std::uint64_t kPlenty = 1ull << 50;

class StagingSpaceTest : public testing::PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    dir(kRoot, 0700);
  }
  std::string check(std::int64_t sourceBytes, std::uint64_t free = kPlenty) {
    auto r = checkStagingSpaceWith(kRoot, sourceBytes, [free](std::string_view) -> platform::fs::Result<std::uint64_t> {
      return free;
    });
    return r ? "ok" : r.error().message();
  }
  void sparse(const std::string& windowsPath, off_t size) {
    // truncate sets the size without writing data, so 8 GiB costs almost no disk where the file
    // system supports holes. A failed ASSERT leaves only this helper; the calling test goes on.
    file(windowsPath, "");
    ASSERT_EQ(::truncate(host(windowsPath).c_str(), size), 0);
  }
};

TEST_F(StagingSpaceTest, BudgetAndFreeSpaceBoundaries) {
  // A source counts three times plus 33554432 against a budget of 8589934592: 3 * 2852126720 +
  // 33554432 is exactly that, so one more source byte goes over.
  constexpr std::int64_t largest = 2852126720;
  EXPECT_EQ(check(largest), "ok");
  EXPECT_EQ(check(largest + 1), "backup exceeds staging budget");
  EXPECT_EQ(check(-1), "backup exceeds staging budget");
  constexpr std::uint64_t source = 1000000;
  // 3 * 1000000 + 570425344 = 573425344 bytes must be free; equality passes, one byte less is
  // refused.
  EXPECT_EQ(check(source, 3 * source + 570425344), "ok");
  EXPECT_EQ(check(source, 3 * source + 570425343), "insufficient free space for safe backup staging");

  sparse(std::string(kRoot) + "\\old-job\\backup.zip", 8589934591);
  EXPECT_EQ(check(1), "staging budget exhausted");
  // Resizes the same file so that it and 3 * 1000 + 33554432 together come to exactly 8589934592,
  // which still fits.
  sparse(std::string(kRoot) + "\\old-job\\backup.zip", 8589934592 - 3 * 1000 - 33554432);
  EXPECT_EQ(check(1000), "ok");
  sparse(std::string(kRoot) + "\\other-job\\backup.zip.age", 8589934592);
  EXPECT_EQ(check(1), "staging budget exhausted");
}

TEST_F(StagingSpaceTest, LinksAndSpecialFilesAnywhereAreRefused) {
  file(std::string(kRoot) + "\\job-a\\backup.zip", "x");
  const std::string outside = file("C:\\elsewhere\\big", "data");
  dir(std::string(kRoot) + "\\job-b");
  // The target is an ordinary 4-byte file, so the link itself is the reason for the refusal; the
  // same tree passes once it is removed.
  ASSERT_EQ(::symlink(outside.c_str(), host(std::string(kRoot) + "\\job-b\\link").c_str()), 0);
  EXPECT_EQ(check(1), "staging contains a link or special file");
  std::filesystem::remove(host(std::string(kRoot) + "\\job-b\\link"));
  EXPECT_EQ(check(1), "ok");

  dir(std::string(kRoot) + "\\job-c\\mounted");
  reparse(std::string(kRoot) + "\\job-c\\mounted", platform::fs::kTagMountPoint);
  EXPECT_EQ(check(1), "staging contains a link or special file");
  std::filesystem::remove_all(host(std::string(kRoot) + "\\job-c"));

  ASSERT_EQ(::mkfifo(host(std::string(kRoot) + "\\job-a\\pipe").c_str(), 0600), 0);
  EXPECT_EQ(check(1), "staging contains a link or special file");
}

TEST_F(StagingSpaceTest, EntryCountIncludesTheRoot) {
  const std::string jobs = host(std::string(kRoot));
  // With the root these make 100,000 entries, the largest inventory accepted; the file added later
  // is the 100,001st.
  for (int i = 0; i < 99999; ++i) {
    int fd = ::open((jobs + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(check(1), "ok");
  file(std::string(kRoot) + "\\one-more", "");
  EXPECT_EQ(check(1), "staging inventory exceeds limit");
}

TEST_F(StagingSpaceTest, FreeSpaceQuery) {
  auto r = checkStagingSpaceWith(kRoot, 1, [](std::string_view) -> platform::fs::Result<std::uint64_t> {
    return platform::fs::fail(platform::fs::Failure("statfs failed"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot determine staging free space");
  auto free = stagingFreeBytes(kRoot);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
}

TEST_F(StagingSpaceTest, IncompleteJobsAreRecognisedBeforeRemoval) {
  const std::string job = std::string(kRoot) + "\\job";
  file(job + "\\backup.zip", "partial");
  file(job + "\\prepared.json.tmp", "{");
  auto entries = incompleteStagingEntries(job);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_EQ(entries->size(), 2u);
  ASSERT_TRUE(discardIncompleteStaging(job).has_value());
  EXPECT_FALSE(exists(job));

  struct Case {
    std::function<void(const std::string&)> make;
    std::string expected;
  };
  // An unfinished prepared.json.tmp was accepted above, whereas a finished prepared.json keeps the
  // job from being discarded.
  const std::vector<Case> cases = {
      {[&](const std::string& j) { file(j + "\\backup.zip", "x"), file(j + "\\notes.txt", "mine"); }, "unexpected staging contents require review"},
      {[&](const std::string& j) { file(j + "\\prepared.json", "{}"); }, "unexpected staging contents require review"},
      {[&](const std::string& j) { dir(j + "\\backup.zip.age"); }, "nonregular staging contents require review"},
      {[&](const std::string& j) {
         dir("C:\\elsewhere\\real");
         ASSERT_EQ(::symlink(host("C:\\elsewhere\\real").c_str(), host(j).c_str()), 0);
       },
       "staging recovery requires a real private directory"},
  };
  for (const auto& c : cases) {
    const std::string j = std::string(kRoot) + "\\review";
    c.make(j);
    auto r = discardIncompleteStaging(j);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.expected);
    EXPECT_TRUE(exists(j));
    // Each case reuses this path, so it must be free again. For the link case remove_all deletes
    // the link, not the folder behind it.
    std::filesystem::remove_all(host(j));
    std::filesystem::remove(host(j));
  }
  auto missing = incompleteStagingEntries(std::string(kRoot) + "\\never");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().hasKind(platform::fs::FailureKind::NotFound));
}

}  // namespace
}  // namespace tarnwick::dunmere
