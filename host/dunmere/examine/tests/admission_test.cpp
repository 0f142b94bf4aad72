/*
 * Runs admission over sets that the fixture builds on disk, most tests starting from a set that
 * passes and changing one thing. Refusals are told apart by their message: a wrong name, a link or
 * a passed limit each has its own text, while a set that is merely unfinished gives the pending
 * text. The last test checks where cloud hydration is allowed.
 */
#include "host/dunmere/examine/admission.h"

#include <filesystem>

#include "host/dunmere/pending.h"
#include "host/dunmere/examine/scan_limits.h"
#include "host/dunmere/examine/tests/set_fixture.h"

namespace tarnwick::dunmere {
namespace {

using platform::session::ScopedSessionsForTesting;

const TimeValue kNow{1700000000, 250, 7200};

class AdmissionTest : public testing::SetTest {
 protected:
  Result<CompletionEvidence> admit(const std::string& path) {
    return inspectAdmission({}, path, kNow, std::chrono::nanoseconds{0});
  }
};

TEST_F(AdmissionTest, NamesOtherThanTheExactFormAreRefused) {
  for (const char* name : {"d_2024_01_02-03_04_05", "D_2024_01_02-03_04_05.old", "D_2024_1_2-3_4_5"}) {
    SCOPED_TRACE(name);
    const auto path = set("D:\\B", name);
    EXPECT_EQ(admit(path).error().message(), "invalid quiet-set policy");
  }
}

TEST_F(AdmissionTest, CompleteSetGivesEvidence) {
  const auto path = set("D:\\B", "D_2024_01_02-03_04_05");
  auto ev = admit(path);
  ASSERT_TRUE(ev.has_value()) << ev.error().message();
  EXPECT_EQ(ev->SetName, "D_2024_01_02-03_04_05");
  // The first two fields of kNow come back, but with 0 in place of its third, 7200.
  EXPECT_EQ(ev->CompletedAt, (TimeValue{1700000000, 250, 0}));
  EXPECT_EQ(ev->Source,
            "structural admission; measured content stability required; EntraPass completion and restore not verified");
}

TEST_F(AdmissionTest, IncompleteSetsArePending) {
  const std::string path = "D:\\B\\D_2024_01_02-03_04_05";
  dir(path + "\\Sub");
  file(path + "\\REGDATA.INI", testing::kRegData);
  file(path + "\\Sub\\empty.dat", "");
  auto ev = admit(path);
  ASSERT_FALSE(ev.has_value());
  EXPECT_EQ(ev.error().message(), "backup is still being written: backup contents are incomplete");
  // Only the version file at the top of the set is metadata; one of the same name in a subfolder
  // is contents, and its few bytes complete the set.
  file(path + "\\Sub\\RegData.ini", "nested, so data");
  EXPECT_TRUE(admit(path).has_value());

  const auto noEvidence = set("D:\\B", "D_2024_01_03-03_04_05", "");
  EXPECT_EQ(admit(noEvidence).error().message(), "backup is still being written: backup version metadata is not complete");
  // Two groups are too few for a version, so the file is there and the set still waits.
  const auto badEvidence = set("D:\\B", "D_2024_01_04-03_04_05", "[Reference]\nVersion=4.10\n");
  EXPECT_EQ(admit(badEvidence).error().message(), "backup is still being written: backup version metadata is not complete");
}

TEST_F(AdmissionTest, RefusesLinksAndNonDirectories) {
  const auto path = set("D:\\B", "D_2024_01_02-03_04_05");
  std::filesystem::create_symlink("x", host(path + "\\link"));
  EXPECT_EQ(admit(path).error().message(), "unsupported backup entry");
  // The name has the right form here, so the refusal comes from the entry being a file.
  file("D:\\B\\D_2024_01_03-03_04_05", "file");
  EXPECT_EQ(admit("D:\\B\\D_2024_01_03-03_04_05").error().message(), "backup root must be a real directory");
}

TEST_F(AdmissionTest, EntryLimitAtTheBoundary) {
  const auto path = set("D:\\B", "D_2024_01_02-03_04_05");
  // The root, Data, Data\main.mdb and RegData.ini.
  {
    ScopedScanLimitsForTesting limits({4, std::int64_t{1} << 50});
    EXPECT_TRUE(admit(path).has_value());
  }
  // The block above has ended, so the bounds replaced here are the earlier ones again.
  ScopedScanLimitsForTesting limits({3, std::int64_t{1} << 50});
  EXPECT_EQ(admit(path).error().message(), "backup exceeds inspection limits");
}

TEST_F(AdmissionTest, HydrationOnlyInTheUsersOwnCloudFolder) {
  dir("C:\\Users\\tech\\Dropbox");
  reparse("C:\\Users\\tech\\Dropbox", platform::fs::kTagCloud);
  const auto inCloud = set("C:\\Users\\tech\\Dropbox", "D_2024_01_02-03_04_05");
  const auto undated = set("C:\\Users\\tech\\Dropbox", "Backup");
  const auto local = set("D:\\B", "D_2024_01_02-03_04_05");
  auto user = serviceWithConsoleUser();
  user.process = {sessionfs::testing::kUserUid, sessionfs::testing::kUserUid, {}};
  user.processProfile = "C:\\Users\\tech";
  {
    // Running as the user, the set in the cloud folder passes; the other two fail one condition
    // each, the dated name and the place.
    ScopedSessionsForTesting scoped(user);
    EXPECT_TRUE(HydrateSet(inCloud).has_value());
    EXPECT_EQ(HydrateSet(undated).error().message(), "cloud hydration scope rejected");
    EXPECT_EQ(HydrateSet(local).error().message(), "cloud hydration scope rejected");
  }
  // Same folder and same set, but the process is now the service and not the user.
  ScopedSessionsForTesting service(serviceWithConsoleUser());
  EXPECT_EQ(HydrateSet(inCloud).error().message(), "cloud hydration scope rejected");
}

}  // namespace
}  // namespace tarnwick::dunmere
