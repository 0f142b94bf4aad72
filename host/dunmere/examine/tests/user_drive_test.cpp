// A backup set on a drive that only the console user can read: found by the probe,
// read through confined roots as that user, and inspected into a manifest.
#include <unistd.h>

#include <filesystem>

#include "host/dunmere/examine/admission.h"
#include "host/dunmere/discovery/backup_probe.h"
#include "host/dunmere/discovery/discovery_search.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/sessionfs/path_ops.h"

namespace tarnwick::dunmere {
namespace {

using platform::session::ScopedSessionsForTesting;
using sessionfs::testing::kUserUid;

// Prepares a drive that is denied to the service and holds one set owned by the console user.
// Tests must install their session configuration themselves before they open paths on it.
class UserDriveTest : public testing::SetTest {
 protected:
  void SetUp() override {
    SetTest::SetUp();
    TARNWICK_REQUIRE_ROOT();
    drives(R"({"E": {"type": "fixed", "serviceDenied": true}})");
    path_ = set("E:\\EntraPass\\Backups", "D_2024_03_04-05_06_07");
    // The iterator yields what lies below the folder but not the folder itself, whose owner stays
    // as it was. lchown acts on a link rather than on its target.
    for (const auto& e : std::filesystem::recursive_directory_iterator(host("E:\\EntraPass")))
      ASSERT_EQ(::lchown(e.path().c_str(), kUserUid, kUserUid), 0);
  }
  std::string path_;
};

TEST_F(UserDriveTest, FoundReadAndInspectedAsTheConsoleUser) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  auto folder = sessionfs::OpenDiscoveryRoot("E:\\EntraPass\\Backups");
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_TRUE(folder->access().isUser());
  auto entry = folder->Lstat("D_2024_03_04-05_06_07");
  ASSERT_TRUE(entry.has_value());
  // The entry points at the opened folder, so that root must stay alive during the probe.
  auto probe = ProbeBackupDirectory({}, DiscoveryEntry{&*folder, "E:\\EntraPass\\Backups", *entry});
  ASSERT_TRUE(probe.has_value()) << probe.error().message();
  ASSERT_TRUE(probe->candidate.has_value());
  // The candidate is the folder that contains the dated set, not the set itself.
  EXPECT_EQ(probe->candidate->Path, "E:\\EntraPass\\Backups");

  ASSERT_TRUE(UploadSetAdmission({}, path_).has_value());
  auto m = Inspect(path_, "site", "host", std::nullopt, {});
  ASSERT_TRUE(m.has_value()) << m.error().message();
  // The two files are Data\main.mdb and RegData.ini.
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->VersionAtBackup->FullVersion, "4.10.123");
  EXPECT_EQ(m->VersionAtBackup->Edition, "CE");
  EXPECT_EQ(ContentID(*m)->size(), 64u);

  // Reads really happen as the user: a file only the service could read stops the inspection.
  const auto hidden = file(path_ + "\\Data\\service-only.dat", "x", 0600);
  // The new file was created after SetUp changed the owners, so it keeps the service as owner, and
  // mode 0600 shuts the user out. One unreadable file fails the whole inspection instead of being
  // left out of the manifest.
  auto refused = Inspect(path_, "site", "host", std::nullopt, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().hasKind(platform::fs::FailureKind::Permission)) << refused.error().message();
}

TEST_F(UserDriveTest, SearchReadsAsTheConsoleUserAndEntersCloudFolders) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  set("E:\\Sync\\Backups", "D_2024_03_05-05_06_07");
  reparse("E:\\Sync", platform::fs::kTagCloud);  // a cloud-sync client's folder
  for (const auto& e : std::filesystem::recursive_directory_iterator(host("E:\\Sync")))
    ASSERT_EQ(::lchown(e.path().c_str(), kUserUid, kUserUid), 0);
  // The loop above skips the top folder, so it gets its owner here.
  ASSERT_EQ(::lchown(host("E:\\Sync").c_str(), kUserUid, kUserUid), 0);
  set("E:\\Private", "D_2024_03_06-05_06_07");
  ::chmod(host("E:\\Private").c_str(), 0700);  // only the service could read it

  auto search = DiscoverySearch::New({{"E:\\", {}}}, "", ProbeBackupDirectory);
  ASSERT_TRUE(search.has_value()) << search.error().message();
  DiscoveryResult r;
  // The loop condition does the work, and r keeps only the last result. The final step must
  // therefore carry the candidates of the whole search.
  while ((r = (*search)->Step({}, 256)).State == "searching") {
  }
  ASSERT_TRUE((*search)->Close().has_value());
  std::vector<std::string> found;
  for (const auto& c : r.Candidates) found.push_back(c.Path);
  EXPECT_EQ(found, (std::vector<std::string>{"E:\\EntraPass\\Backups", "E:\\Sync\\Backups"}));
  // A folder that cannot be read does not discard the finds: both readable folders are reported,
  // while the state and the reason tell that the search was incomplete.
  EXPECT_EQ(r.State, "blocked");
  EXPECT_EQ(r.Reasons, std::vector<std::string>{"access-denied"});
}

TEST_F(UserDriveTest, NobodyAtTheConsoleMeansNotFound) {
  TARNWICK_REQUIRE_ROOT();
  auto config = serviceWithConsoleUser();
  // Set before the scope is created, which takes the configuration as it then stands.
  config.consoleSession = platform::session::kNoConsoleSession;
  ScopedSessionsForTesting scoped(config);
  auto m = Inspect(path_, "site", "host", std::nullopt, {});
  ASSERT_FALSE(m.has_value());
  // The set exists on disk, but without a console user the answer is NotFound and not Permission.
  EXPECT_TRUE(m.error().hasKind(platform::fs::FailureKind::NotFound));
}

}  // namespace
}  // namespace tarnwick::dunmere
