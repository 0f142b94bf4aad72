/*
 * Tests how dated set folders are recognised by name, how a single folder entry is judged as a
 * backup, and how many entries a location may hold. The name tests call plain functions; the
 * others build a disk with the SetTest helpers. ProbeTest::probe opens the folder, looks up one
 * entry and passes both to ProbeBackupDirectory, and the tests then compare the candidate, the
 * reason and the stop flag of its outcome.
 */
#include "host/dunmere/discovery/backup_probe.h"

#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/sessionfs/path_ops.h"

namespace tarnwick::dunmere {
namespace {

// The exact form takes only an upper-case D, the discovery form also A and lower case. Both judge
// shape alone, so D_2024_13_40-25_61_61 passes them, and it is datedSetTimeMillis that refuses
// impossible dates: 29 February is accepted for 2024, a leap year, but not for 2023.
TEST(SetNames, ExactAndDiscoveryForms) {
  struct Case {
    const char* name;
    bool exact;
    bool discovery;
  };
  const Case cases[] = {
      {"D_2024_01_02-03_04_05", true, true},   {"d_2024_01_02-03_04_05", false, true},
      {"A_2024_01_02-03_04_05", false, true},  {"a_2024_01_02-03_04_05", false, true},
      {"D_2024_01_02-03_04_05x", false, false}, {"D_2024_1_02-03_04_05", false, false},
      {"D_2024_13_40-25_61_61", true, true},   {"B_2024_01_02-03_04_05", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dataName(c.name), c.exact);
    EXPECT_EQ(isDatedBackupDirectory(c.name), c.discovery);
  }
  EXPECT_TRUE(datedSetTimeMillis("D_2024_02_29-23_59_59").has_value());
  for (const char* bad : {"D_2024_13_01-00_00_00", "D_2023_02_29-00_00_00", "D_2024_02_30-00_00_00",
                          "D_2024_01_01-24_00_00", "D_2024_01_01-00_60_00", "D_2024_01_01-00_00_60"})
    EXPECT_FALSE(datedSetTimeMillis(bad).has_value()) << bad;
}

class ProbeTest : public testing::SetTest {
 protected:
  Result<ProbeOutcome> probe(const std::string& folder, const std::string& name) {
    auto root = sessionfs::OpenRoot(folder);
    EXPECT_TRUE(root.has_value());
    // Held by the fixture because the entry handed to the probe points at it and must not outlive
    // it.
    root_ = std::move(*root);
    auto info = root_->Lstat(name);
    EXPECT_TRUE(info.has_value());
    return ProbeBackupDirectory({}, DiscoveryEntry{&*root_, folder, *info});
  }
  std::optional<sessionfs::Root> root_;
};

TEST_F(ProbeTest, OutcomesPerEntry) {
  const std::string f = "D:\\Backups";
  set(f, "D_2024_01_01-00_00_00");
  set(f, "D_2024_01_02-00_00_00", "");
  set(f, "d_2024_01_03-00_00_00");
  set(f, "A_2024_01_01-00_00_00", "");
  set(f, "A_2024_01_05-00_00_00", "");
  // A file under a well-formed set name shows that the name alone does not make a candidate.
  file(f + "\\D_2024_01_06-00_00_00", "a file");
  const auto damaged = set(f, "D_2024_01_07-00_00_00", "");
  file(damaged + "\\EP_Data.exe", std::string(300, 'x'));
  const auto large = set(f, "D_2024_01_08-00_00_00", "");
  testing::SfxOptions many;
  many.files.assign(300, "f");
  file(large + "\\EP_Data.exe", testing::buildSfx(many));
  struct Case {
    const char* name;
    bool candidate;
    const char* reason;
    bool stop;
  };
  // Stopping does not depend on having a candidate. Both A sets are built alike, but A_2024_01_01
  // has a D set of the same time beside it and stops, while A_2024_01_05 has none and does not.
  const Case cases[] = {
      {"D_2024_01_01-00_00_00", true, "", true},
      {"D_2024_01_02-00_00_00", false, "", false},
      {"d_2024_01_03-00_00_00", false, "", true},
      {"A_2024_01_01-00_00_00", false, "", true},
      {"A_2024_01_05-00_00_00", false, "", false},
      {"D_2024_01_06-00_00_00", false, "", false},
      {"D_2024_01_07-00_00_00", false, "unsupported-backup-format", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = probe(f, c.name);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->candidate.has_value(), c.candidate);
    if (out->candidate) {
      EXPECT_EQ(out->candidate->Path, f);
      EXPECT_EQ(out->candidate->Kind, "backup-directory");
    }
    EXPECT_EQ(out->reason, c.reason);
    EXPECT_EQ(out->stop, c.stop);
  }
  // A probe reads only 131,072 bytes of metadata, which a table of 300 records passes.
  auto limit = probe(f, "D_2024_01_08-00_00_00");
  ASSERT_TRUE(limit.has_value());
  EXPECT_TRUE(limit->candidate.has_value());
}

// Cloud-only data fails the whole probe, unlike the damaged set above, which still gives an
// outcome with a reason.
TEST_F(ProbeTest, CloudOnlyMarkerIsAnError) {
  const std::string f = "D:\\Backups";
  const auto s = set(f, "D_2024_01_01-00_00_00");
  reparse(s + "\\RegData.ini", platform::fs::kTagCloud);
  attributes(s + "\\RegData.ini", platform::fs::kAttrRecallOnDataAccess);
  auto out = probe(f, "D_2024_01_01-00_00_00");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is(sessionfs::ErrDiscoveryCloudData()));
}

// A missing folder and a plain file both list as empty. Exactly the limit passes; one entry more
// fails the listing instead of cutting it short.
TEST_F(ProbeTest, DiscoveryEntriesWithinTheLimit) {
  file("D:\\plain.txt", "x");
  EXPECT_TRUE(discoveryEntries({}, "D:\\missing")->empty());
  EXPECT_TRUE(discoveryEntries({}, "D:\\plain.txt")->empty());
  const auto h = dir("D:\\Many");
  for (std::size_t i = 0; i < kBackupLocationEntryLimit; ++i) std::ofstream(h + "/" + std::to_string(i));
  auto all = discoveryEntries({}, "D:\\Many");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), kBackupLocationEntryLimit);
  std::ofstream(h + "/one-more");
  auto over = discoveryEntries({}, "D:\\Many");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "backup location entry limit; select a narrower folder");
}

}  // namespace
}  // namespace tarnwick::dunmere
