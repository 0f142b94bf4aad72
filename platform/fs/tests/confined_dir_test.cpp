#include "platform/fs/confined_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwick::platform::fs {
namespace {

class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setOpenat2ForTesting(GetParam());
    char tmpl[] = "/tmp/confined-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    std::filesystem::create_directories(base_ / "root" / "Sub" / "deep");
    std::ofstream(base_ / "root" / "Sub" / "deep" / "File.txt") << "inside";
    std::ofstream(base_ / "outside.txt") << "outside";
    std::filesystem::create_directory_symlink(base_, base_ / "root" / "up");
    std::filesystem::create_symlink(base_ / "outside.txt", base_ / "root" / "Sub" / "out.txt");
  }
  void TearDown() override {
    setOpenat2ForTesting(true);
    std::filesystem::remove_all(base_);
  }
  std::filesystem::path base_;
};

TEST_P(ConfinedDirTest, ResolvesBeneathWithoutLinks) {
  auto dir = ConfinedDir::openPath(base_ / "root", "D:\\root");
  ASSERT_TRUE(dir.has_value());
  auto f = dir->open("sub\\DEEP\\file.TXT");
  ASSERT_TRUE(f.has_value()) << f.error().message();
  char buf[6];
  EXPECT_FALSE(f->readAt(buf, 6, 0).failure.has_value());
  EXPECT_EQ(std::string(buf, 6), "inside");
  for (const char* escape : {"..\\outside.txt", "up\\outside.txt", "Sub\\out.txt", "\\x", "C:x", "Sub\\..\\..\\outside.txt"}) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(dir->open(escape).has_value());
  }
  auto link = dir->lstat("Sub/out.txt");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->isLink());
  auto child = dir->openDir("Sub\\deep");
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->name(), "D:\\root\\Sub\\deep");
  EXPECT_FALSE(dir->openDir("up").has_value());
}

INSTANTIATE_TEST_SUITE_P(Openat2AndCheckedWalk, ConfinedDirTest, ::testing::Values(true, false));

TEST(CleanRelative, Forms) {
  EXPECT_EQ(*cleanRelative("a/./b\\\\c"), "a\\b\\c");
  EXPECT_EQ(*cleanRelative("a\\..\\b"), "b");
  EXPECT_EQ(*cleanRelative("a\\.."), ".");
  for (const char* bad : {"", "\\a", "/a", "..", "a\\..\\..", "c:\\a"}) EXPECT_FALSE(cleanRelative(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarnwick::platform::fs
