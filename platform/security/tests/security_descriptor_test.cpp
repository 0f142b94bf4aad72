/*
 * Checks that descriptor text is parsed into the expected entries and that a folder made from it
 * reads back with matching rights. Parsing needs no file, while the folder tests work in a
 * temporary directory. The creation test expects uid 0 as owner, so it needs an account that may
 * create such files.
 */
#include "platform/security/security_descriptor.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::security {
namespace {

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/sec-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(Sddl, ParsesTheProtectedFolderDescriptor) {
  auto d = parseSddl("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->owner, kSidAdministrators);
  EXPECT_TRUE(d->control & kDaclProtected);
  ASSERT_TRUE(d->dacl);
  ASSERT_EQ(d->dacl->size(), 2u);
  EXPECT_EQ((*d->dacl)[0].trustee, kSidLocalSystem);
  EXPECT_EQ((*d->dacl)[0].flags, kObjectInheritAce | kContainerInheritAce);
  EXPECT_EQ((*d->dacl)[1].mask, kAccessFull);
  // A part given twice is refused, a null list followed by entries among them.
  for (const char* bad : {"X:BA", "D:P(A;;QQ;;;SY)", "D:P(A;;GA;;;ZZ)", "D:P(A;;GA;;;SY", "D:Q",
                          "D:NO_ACCESS_CONTROLD:(A;;GA;;;WD)", "D:(A;;GA;;;SY)D:NO_ACCESS_CONTROL", "O:SYO:BAD:(A;;GA;;;SY)"}) {
    EXPECT_FALSE(parseSddl(bad)) << bad;
  }
}

TEST_F(SecurityTest, CreatedFolderCarriesTheDescriptorAndReadsBack) {
  auto d = parseSddl("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  ASSERT_TRUE(createDirectoryWithDescriptor(dir_ / "p", *d));
  struct stat st{};
  ASSERT_EQ(::lstat((dir_ / "p").c_str(), &st), 0);
  // Both FA entries carry mask 7: Local System fills the owner bits, Administrators the group
  // bits. No entry names Everyone, so the result is 0770.
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, administratorsGid());
  EXPECT_EQ(createDirectoryWithDescriptor(dir_ / "p", *d).error().code, EEXIST);

  auto opened = OpenedPath::open(dir_ / "p");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->isDirectory());
  auto back = opened->descriptor();
  ASSERT_TRUE(back);
  // The descriptor named Administrators as owner, but the folder belongs to uid 0, which reads
  // back as Local System.
  EXPECT_EQ(back->owner, kSidLocalSystem);
  ASSERT_EQ(back->dacl->size(), 2u);
  EXPECT_EQ((*back->dacl)[1].trustee, kSidAdministrators);
}

TEST_F(SecurityTest, OtherBitsBecomeAnEntryForEveryoneAndLinksAreNotFollowed) {
  std::filesystem::create_directory(dir_ / "open");
  ::chmod((dir_ / "open").c_str(), 0755);
  auto d = OpenedPath::open(dir_ / "open")->descriptor();
  ASSERT_TRUE(d);
  // Mode 0755 has bits in all three classes, so owner, group and Everyone each get an entry.
  ASSERT_EQ(d->dacl->size(), 3u);
  EXPECT_EQ((*d->dacl)[2].trustee, kSidEveryone);

  std::filesystem::create_directory_symlink(dir_ / "open", dir_ / "link");
  auto link = OpenedPath::open(dir_ / "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isReparsePoint());
  EXPECT_FALSE(link->isDirectory());
}

TEST(Sddl, RefusesTrusteesWithoutPosixMeaningWhenCreating) {
  // Parsing accepts a literal SID; only the conversion to owner, group and mode refuses it.
  auto d = parseSddl("D:P(A;;GA;;;S-1-5-21-7)");
  ASSERT_TRUE(d);
  EXPECT_FALSE(toPosix(*d));
}

}  // namespace
}  // namespace tarnwick::platform::security
