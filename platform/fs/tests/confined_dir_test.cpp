/*
 * Checks that names given to a ConfinedDir resolve inside its root without passing through links,
 * that EntryKindReader reports entry kinds and markers, and how cleanRelative normalises or
 * refuses a path. The first two build real trees under /tmp and delete them at the end, while the
 * last works on strings alone. The fixture's bool parameter goes to setOpenat2ForTesting, so its
 * test runs once with each setting.
 */
#include "platform/fs/confined_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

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
    // The link "up" leads from inside the root to the folder above it, and "out.txt" below leads
    // to a file there. Both targets exist, so a lookup that followed them would succeed and the
    // test would notice.
    std::filesystem::create_directory_symlink(base_, base_ / "root" / "up");
    std::filesystem::create_symlink(base_ / "outside.txt", base_ / "root" / "Sub" / "out.txt");
  }
  void TearDown() override {
    // The setting outlives the fixture, so it is put back to true for tests that run later.
    setOpenat2ForTesting(true);
    std::filesystem::remove_all(base_);
  }
  std::filesystem::path base_;
};

TEST_P(ConfinedDirTest, ResolvesBeneathWithoutLinks) {
  auto dir = ConfinedDir::openPath(base_ / "root", "D:\\root");
  ASSERT_TRUE(dir.has_value());
  // Differs in case from Sub/deep/File.txt on disk, so this passes only if names are matched
  // without regard to case.
  auto f = dir->open("sub\\DEEP\\file.TXT");
  ASSERT_TRUE(f.has_value()) << f.error().message();
  char buf[6];
  // "inside" is exactly 6 bytes, so the buffer fills and no end of data is reported.
  EXPECT_FALSE(f->readAt(buf, 6, 0).failure.has_value());
  EXPECT_EQ(std::string(buf, 6), "inside");
  // The ways out tried here are a leading "..", a linked folder, a linked file, a rooted path, a
  // drive prefix, and a path that enters Sub and then climbs two levels.
  for (const char* escape : {"..\\outside.txt", "up\\outside.txt", "Sub\\out.txt", "\\x", "C:x", "Sub\\..\\..\\outside.txt"}) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(dir->open(escape).has_value());
  }
  // Asking about a link is allowed, unlike opening it, and must describe the link itself. This
  // name also uses a forward slash.
  auto link = dir->lstat("Sub/out.txt");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->isLink());
  auto child = dir->openDir("Sub\\deep");
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->name(), "D:\\root\\Sub\\deep");
  // A link to a folder is refused even as the last part of the name.
  EXPECT_FALSE(dir->openDir("up").has_value());
}

INSTANTIATE_TEST_SUITE_P(Openat2AndCheckedWalk, ConfinedDirTest, ::testing::Values(true, false));

// Kinds and markers come from the listing and the entries' own markers, never through a link,
// and a second listing of the same handle starts again from the top.
TEST(EntryKindReaderTest, KindsAndMarkersWithoutFollowingLinks) {
  char tmpl[] = "/tmp/kinds-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path base = tmpl;
  std::filesystem::create_directories(base / "Folder");
  std::filesystem::create_directories(base / "Junction");
  std::filesystem::create_directories(base / "CloudFolder");
  std::ofstream(base / "file.txt") << "x";
  std::ofstream(base / "placeholder.txt") << "x";
  std::filesystem::create_directory_symlink(base / "Folder", base / "link");
  ASSERT_TRUE(setReparseMarker((base / "Junction").string(), kTagMountPoint));
  ASSERT_TRUE(setReparseMarker((base / "CloudFolder").string(), kTagCloud));
  ASSERT_TRUE(setReparseMarker((base / "placeholder.txt").string(), kTagCloud));
  // The placeholder carries two markers, a reparse tag and an attribute, and both must show up in
  // the listing.
  ASSERT_TRUE(setAttributeMarker((base / "placeholder.txt").string(), kAttrOffline));

  auto dir = ConfinedDir::openPath(base, "C:\\Base");
  ASSERT_TRUE(dir);
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    auto reader = EntryKindReader::open(*dir, listing == 0);
    ASSERT_TRUE(reader);
    std::map<std::string, FileInfo> seen;
    for (;;) {
      auto batch = reader->next(2);
      // Entries are taken before the failure is looked at, so any that arrive together with the
      // end of data still count.
      for (auto& e : batch.entries) seen[e.name] = e;
      if (batch.failure) {
        EXPECT_TRUE(batch.failure->hasKind(FailureKind::EndOfData));
        break;
      }
    }
    // Three folders, two files and the link. If the second listing went on from where the first
    // stopped, it would find fewer.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(realDirectory(seen["Folder"]));
    EXPECT_TRUE(seen["file.txt"].isRegular());
    EXPECT_TRUE(seen["link"].isLink());
    EXPECT_EQ(seen["Junction"].reparseTag, kTagMountPoint);
    EXPECT_FALSE(seen["Junction"].isDirectory());  // a mount point is no plain folder
    EXPECT_TRUE(seen["CloudFolder"].isDirectory());
    EXPECT_EQ(seen["CloudFolder"].reparseTag, kTagCloud);
    EXPECT_EQ(seen["placeholder.txt"].reparseTag, kTagCloud);
    EXPECT_NE(seen["placeholder.txt"].attributes & kAttrOffline, 0u);
  }
  std::filesystem::remove_all(base);
}

TEST(CleanRelative, Forms) {
  EXPECT_EQ(*cleanRelative("a/./b\\\\c"), "a\\b\\c");
  // The ".." cancels the "a" before it, leaving "b"; in the next case nothing is left, which is
  // written as "." and not as an empty string.
  EXPECT_EQ(*cleanRelative("a\\..\\b"), "b");
  EXPECT_EQ(*cleanRelative("a\\.."), ".");
  // "a\..\.." is refused because its second ".." has nothing left to cancel and would climb above
  // the start.
  for (const char* bad : {"", "\\a", "/a", "..", "a\\..\\..", "c:\\a"}) EXPECT_FALSE(cleanRelative(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tarnwick::platform::fs
