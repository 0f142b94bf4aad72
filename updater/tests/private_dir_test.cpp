/*
 * Checks how the updater creates and judges the folders it keeps updates in, using real modes,
 * owners and links below the fixture's temporary system root. privateDir creates a path and also
 * looks at the folders above it, while secureDirectory judges one existing folder and tightens it
 * when it is acceptable. The tests change owners and groups, so they need to run as root, which
 * plays Local System here.
 */
#include "updater/private_dir.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_info.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"

namespace tarnwick::updater::testing {
namespace {

class UpdaterPrivateDirTest : public UpdaterTest {
 protected:
  // Reads the entry itself, not the target of a link. The mask drops the file type but keeps the
  // set-id and sticky bits, so comparing with 0770 also demands that none of those is set.
  static mode_t modeOf(const std::filesystem::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::filesystem::path folder() const { return root_ / "system" / "C" / "Data"; }
};

TEST_F(UpdaterPrivateDirTest, SystemCreatesTheTreeForSystemAndAdministrators) {
  ASSERT_EQ(::geteuid(), 0u) << "runs as Local System";
  auto deep = folder() / "a" / "b";
  ASSERT_TRUE(privateDir(deep));
  for (auto p : {folder(), folder() / "a", deep}) {
    EXPECT_EQ(modeOf(p), 0770u) << p;
    struct stat st{};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, platform::security::administratorsGid());
  }
}

TEST_F(UpdaterPrivateDirTest, ReadersPassAndAreLockedOutWritersAreRefused) {
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0775);
  ASSERT_TRUE(secureDirectory(folder()));
  EXPECT_EQ(modeOf(folder()), 0770u);

  ::chmod(folder().c_str(), 0773);
  // 0775 lets others only read and enter, so it was tightened; 0773 has their write bit (2) set,
  // so the folder is refused and left as it was.
  EXPECT_EQ(secureDirectory(folder()).error(), "other users can modify the update directory");
  EXPECT_EQ(modeOf(folder()), 0773u) << "a refused folder keeps its entries";

  ::chmod(folder().c_str(), 0770);
  ::chown(folder().c_str(), static_cast<uid_t>(-1), 4321);
  // The mode is the wanted 0770, but its group write bit now serves group 4321. The owner argument
  // of -1 leaves the owner alone.
  EXPECT_EQ(secureDirectory(folder()).error(), "other users can modify the update directory");
}

TEST_F(UpdaterPrivateDirTest, ForeignOwnersLinksAndFilesAreRefused) {
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0700);
  ::chown(folder().c_str(), 1234, 0);
  // Mode 0700 shuts out everyone else, so only the owner can be the reason here.
  EXPECT_EQ(secureDirectory(folder()).error(), "untrusted update directory owner");

  auto real = root_ / "system" / "C" / "Real";
  std::filesystem::create_directories(real);
  auto link = root_ / "system" / "C" / "Link";
  std::filesystem::create_directory_symlink(real, link);
  // The target is an ordinary folder; being a link is enough. One step further down, the link is a
  // parent of the path and gives a different error.
  EXPECT_EQ(secureDirectory(link).error(), "unsafe update directory");
  EXPECT_EQ(privateDir(link / "Updates").error(), "update directory must not use symbolic links");

  auto file = root_ / "system" / "C" / "File";
  std::ofstream(file) << "x";
  EXPECT_EQ(secureDirectory(file).error(), "unsafe update directory");

  // A junction in place of the cache root.
  ASSERT_TRUE(privateDir(cacheRoot()));
  ASSERT_TRUE(platform::fs::setReparseMarker(cacheRoot().string(), platform::fs::kTagMountPoint));
  EXPECT_EQ(privateDir(cacheRoot()).error(), "unsafe update directory");
}

TEST_F(UpdaterPrivateDirTest, SamePathIgnoresCaseOnlyForOneExistingFolder) {
  std::filesystem::create_directories(folder());
  EXPECT_TRUE(samePath(folder(), folder() / "." / ""));
  EXPECT_FALSE(samePath(folder(), root_ / "system" / "C" / "DATA"));  // no such folder here
  // A path that does not exist is not even the same as itself, and a link is not the same as its
  // target.
  EXPECT_FALSE(samePath(folder() / "missing", folder() / "missing"));
  auto link = root_ / "system" / "C" / "Alias";
  std::filesystem::create_directory_symlink(folder(), link);
  EXPECT_FALSE(samePath(folder(), link));
}

TEST_F(UpdaterPrivateDirTest, CacheRootOfLocalSystemIsUnderProgramData) {
  EXPECT_EQ(CacheRoot().value(), cacheRoot());
}

}  // namespace
}  // namespace tarnwick::updater::testing
