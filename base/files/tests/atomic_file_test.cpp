/*
 * Exercises writing, tidying and bounded reading on real files, with a fresh temporary folder for
 * each test. The tidying test plays a dead and a live writer by leaving one temporary unlocked and
 * holding a lock on the other.
 */
#include "base/files/atomic_file.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files/unique_fd.h"

namespace tarnwick::base {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "tw-files-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so `t` holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(AtomicFileTest, WritesOwnerOnlyAndReplacesWhole) {
  auto p = dir_ / "state.json";
  ASSERT_TRUE(writeFileAtomic(p, "first"));
  ASSERT_TRUE(writeFileAtomic(p, "second"));
  EXPECT_EQ(readFileLimited(p, 100).value(), "second");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, RemovesTemporariesThatNoWriterHolds) {
  auto p = dir_ / "state.json";
  // These writes do not tidy each other away: their own temporaries start with "..state-", which
  // none of the three names does.
  auto touch = [&](const char* name) { ASSERT_TRUE(writeFileAtomic(dir_ / name, "x")); };
  touch(".state-0123456789abcdef.json");  // left by a writer that died
  touch(".state-fedcba9876543210.json");  // a writer still at work holds its lock
  touch(".state-not-ours.json");
  UniqueFd live(::open((dir_ / ".state-fedcba9876543210.json").c_str(), O_RDONLY | O_CLOEXEC));
  // flock locks belong to the separate open, so this one blocks the cleaner even though both run
  // in the same process.
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  ASSERT_TRUE(writeFileAtomic(p, "whole"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".state-0123456789abcdef.json"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".state-fedcba9876543210.json"));
  // Kept because "not-ours" is 8 characters where 16 hex digits are required.
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".state-not-ours.json"));
  // Only the locked one is left to count; the new write has already renamed its own.
  EXPECT_EQ(countTemporariesForTesting(p), 1u);
  EXPECT_EQ(readFileLimited(p, 100).value(), "whole");
}

TEST_F(AtomicFileTest, RefusesLinksAndBoundsReads) {
  auto target = dir_ / "target";
  ASSERT_TRUE(writeFileAtomic(target, "12345"));
  auto link = dir_ / "link";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(writeFileAtomic(link, "x").error().code, FileCode::isLink);
  EXPECT_EQ(readFileLimited(link, 100).error().code, FileCode::isLink);
  EXPECT_TRUE(readFileLimited(target, 5));
  // The file has 5 bytes: a bound of 5 passes and 4 is one too few.
  EXPECT_EQ(readFileLimited(target, 4).error().code, FileCode::tooLarge);
  auto missing = readFileLimited(dir_ / "missing", 4);
  EXPECT_EQ(missing.error().code, FileCode::notFound);
  EXPECT_EQ(missing.error().message, "not found");
  EXPECT_EQ(readFileLimited(dir_, 4).error().code, FileCode::notRegular);
  EXPECT_TRUE(removeFileIfExists(dir_ / "missing"));
}

}  // namespace
}  // namespace tarnwick::base
