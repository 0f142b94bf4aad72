/*
 * Tests that the Host settings folder is accepted solely as a private directory, and that state
 * files in it are replaced whole. The folder tests prepare a real directory, link or file at the
 * temporary system's settings path, call protectDirectory on it, then read the outcome back from
 * the file system. The rules behind that decision are also checked directly on security
 * descriptors built in memory. Several cases hand folders to other owners with chown, so the
 * process needs the privilege to do that.
 */
#include "host/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tests/test_env.h"
#include "platform/fs/file_info.h"

namespace tarnwick::host {
namespace {


class ProtectDirectoryTest : public ::testing::Test {
 protected:
  testing::TempSystem system_;
  // Uses lstat so that a link would report itself and not its target. The mask drops the file type
  // bits, and a path that cannot be read gives 0, since the struct starts zeroed.
  mode_t modeOf(const std::filesystem::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(ProtectDirectoryTest, CreatesAMissingFolderPrivateAndAcceptsItAgain) {
  ASSERT_TRUE(protectDirectory(dataDir()));
  struct stat st{};
  ASSERT_EQ(::lstat(system_.settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, platform::security::administratorsGid());
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  // The second call meets an existing folder, so it must accept exactly the owner, group and mode
  // that the first call produced.
  ASSERT_TRUE(protectDirectory(dataDir()));
  EXPECT_EQ(modeOf(system_.settings()), 0770u);
}

// Each row departs from root, the administrators group and 0770 in one respect. Mode 0700 fails
// because the group is left with no access at all, so one of the two expected entries is missing.
// A refusal must not repair the folder, hence the mode check afterwards.
TEST_F(ProtectDirectoryTest, AThirdEntryOrAForeignOwnerIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"read for everyone", 0775, 0, platform::security::administratorsGid()},
      {"ordinary owner", 0770, 1234, platform::security::administratorsGid()},
      {"another group", 0770, 0, 4321},
      {"one entry only", 0700, 0, platform::security::administratorsGid()},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(system_.settings());
    std::filesystem::create_directory(system_.settings());
    ASSERT_EQ(::chown(system_.settings().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(system_.settings().c_str(), c.mode), 0);
    auto r = protectDirectory(dataDir());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(ErrorKind::insecureHostDirectory)) << c.what;
    EXPECT_EQ(r.error().message, "existing Host settings directory is not private; an administrator must inspect it before installation");
    EXPECT_EQ(modeOf(system_.settings()), c.mode) << c.what;
  }
}

// Mode 0750 takes write access from the group but still leaves it an entry, which is what
// separates this case from the refused 0700.
TEST_F(ProtectDirectoryTest, LessAccessForTheTwoTrusteesIsAccepted) {
  std::filesystem::create_directory(system_.settings());
  ASSERT_EQ(::chown(system_.settings().c_str(), 0, platform::security::administratorsGid()), 0);
  ASSERT_EQ(::chmod(system_.settings().c_str(), 0750), 0);
  EXPECT_TRUE(protectDirectory(dataDir()));
}

TEST_F(ProtectDirectoryTest, LinksAndFilesAreNotNormalFolders) {
  auto target = system_.root() / "elsewhere";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, system_.settings());
  EXPECT_EQ(testing::errorText(protectDirectory(dataDir())), "Host settings must be stored in a normal private directory");
  std::filesystem::remove(system_.settings());
  system_.writeFile(system_.settings(), "x");
  EXPECT_EQ(testing::errorText(protectDirectory(dataDir())), "Host settings must be stored in a normal private directory");
  // A private folder marked as a junction is a reparse point too.
  std::filesystem::remove(system_.settings());
  // Starting from a folder that was just accepted makes the marker the sole reason for the refusal
  // that follows.
  ASSERT_TRUE(protectDirectory(dataDir()));
  ASSERT_TRUE(platform::fs::setReparseMarker(system_.settings().string(), platform::fs::kTagMountPoint));
  EXPECT_EQ(testing::errorText(protectDirectory(dataDir())), "Host settings must be stored in a normal private directory");
}

// Only the last path component may be created: a missing parent is reported as notFound and is not
// made on the way.
TEST_F(ProtectDirectoryTest, AMissingParentFailsAndCreatesNothing) {
  auto r = protectDirectory("C:\\Missing\\Tarnwick");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::notFound));
  EXPECT_FALSE(std::filesystem::exists(system_.root() / "C" / "Missing"));
}

TEST(PrivateDirectory, AppliesTheFiveRules) {
  // The defaults describe an acceptable entry, inherited by both files and folders, so a row
  // spells out flags or a mask only where it departs from that.
  auto entry = [](std::string_view sid, std::uint8_t flags = platform::security::kObjectInheritAce | platform::security::kContainerInheritAce, std::uint32_t mask = 7) {
    return platform::security::AccessEntry{platform::security::kAccessAllowedAceType, flags, mask, std::string(sid)};
  };
  platform::security::SecurityDescriptor good;
  good.owner = platform::security::kSidAdministrators;
  good.control = platform::security::kDaclProtected;
  good.dacl = std::vector{entry(platform::security::kSidLocalSystem), entry(platform::security::kSidAdministrators)};
  EXPECT_TRUE(privateDirectory(good));

  // The accepted rows show that either trustee may own the folder and that the masks may be weaker
  // than 7. Two entries alone do not suffice: they must name both trustees, allow access and carry
  // both inherit flags, so flags of 1 or 2 fail where 3 passes.
  struct Case {
    const char* what;
    std::function<void(platform::security::SecurityDescriptor&)> change;
    bool accepted;
  } cases[] = {
      {"owner Local System", [](auto& d) { d.owner = platform::security::kSidLocalSystem; }, true},
      {"weaker masks", [&](auto& d) { d.dacl = std::vector{entry(platform::security::kSidLocalSystem, 3, 1), entry(platform::security::kSidAdministrators, 3, 4)}; }, true},
      {"ordinary owner", [](auto& d) { d.owner = "S-1-22-1-1000"; }, false},
      {"not protected", [](auto& d) { d.control = 0; }, false},
      {"no access list", [](auto& d) { d.dacl.reset(); }, false},
      {"null access list", [](auto& d) { d.nullDacl = true; }, false},
      {"both for Local System", [&](auto& d) { d.dacl = std::vector{entry(platform::security::kSidLocalSystem), entry(platform::security::kSidLocalSystem)}; }, false},
      {"no object inherit", [&](auto& d) { d.dacl = std::vector{entry(platform::security::kSidLocalSystem, 2), entry(platform::security::kSidAdministrators, 2)}; }, false},
      {"no container inherit", [&](auto& d) { d.dacl = std::vector{entry(platform::security::kSidLocalSystem, 1), entry(platform::security::kSidAdministrators, 1)}; }, false},
      {"third entry", [&](auto& d) { d.dacl->push_back(entry(platform::security::kSidEveryone)); }, false},
      {"deny entry", [&](auto& d) { (*d.dacl)[1].type = platform::security::kAccessDeniedAceType; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy per row keeps one row's change from leaking into the next.
    auto d = good;
    c.change(d);
    EXPECT_EQ(privateDirectory(d), c.accepted) << c.what;
  }
}

TEST_F(ProtectDirectoryTest, StateFilesAreOwnerOnlyAndReplaceWhole) {
  ASSERT_TRUE(writeStateFile(dataDir(), "a.json", "{\"v\":1}"));
  ASSERT_TRUE(writeStateFile(dataDir(), "a.json", "{\"v\":2}"));
  EXPECT_EQ(system_.readFile(system_.settings() / "a.json"), "{\"v\":2}");
  EXPECT_EQ(modeOf(system_.settings() / "a.json"), 0600u);

  system_.writeFile(system_.settings() / "b.tmp", "new");
  ASSERT_TRUE(replaceFile(dataFile("b.tmp"), dataFile("a.json")));
  EXPECT_EQ(system_.readFile(system_.settings() / "a.json"), "new");
  // With its source missing, the replacement must fail before touching the target, so the earlier
  // content "new" survives.
  EXPECT_FALSE(replaceFile(dataFile("gone.tmp"), dataFile("a.json")));
  EXPECT_EQ(system_.readFile(system_.settings() / "a.json"), "new");
}

}  // namespace
}  // namespace tarnwick::host
