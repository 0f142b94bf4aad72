/*
 * Checks the scans made on backup folders: picking the folder with the newest usable set,
 * summarising a folder's items, adding up an inventory, and telling whether a set holds a file at
 * all. Sets are planted with names that carry their time, and the results are compared with
 * counts, byte totals and messages worked out from what was planted. The scan limits are shared
 * state that a scoped object overrides, so one override has to end before a check that needs other
 * limits.
 */
#include "host/dunmere/discovery/folder_scan.h"

#include <filesystem>

#include "host/dunmere/examine/scan_limits.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/examine/sfx_reader.h"
#include "host/dunmere/examine/tests/set_fixture.h"

namespace tarnwick::dunmere {
namespace {

// The set name of a local time some seconds from now.
std::string setNameIn(std::int64_t seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  // A name such as D_2024_01_01-00_00_00 takes 21 characters plus the terminator, so 32 bytes are
  // enough.
  char buf[32];
  std::strftime(buf, sizeof buf, "D_%Y_%m_%d-%H_%M_%S", &tm);
  return buf;
}

TimeValue now() { return TimeValue::fromSystem(std::chrono::system_clock::now()); }

class FolderScanTest : public testing::SetTest {};

// A set competes if it has evidence and is not too far in the future. In D:\B that rules out the
// 2022 set and the one 120 seconds ahead, so the 2021 set speaks for the folder and still beats
// the 2020 set in D:\A.
TEST_F(FolderScanTest, NewestFolderPicksTheNewestSetWithEvidence) {
  set("D:\\A", "D_2020_01_01-00_00_00");
  set("D:\\B", "D_2021_01_01-00_00_00", "[Reference]\nVersion=5.1.2\nSystem=EntraPass Global Edition\n");
  set("D:\\B", "D_2022_01_01-00_00_00", "");
  set("D:\\B", setNameIn(120));
  auto r = NewestFolder({}, {"D:\\B", "D:\\A"}, now());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->folder, "D:\\B");
  EXPECT_EQ(r->inventory.Sets, 1);
  EXPECT_EQ(r->inventory.BackupVersion, "5.1.2");
  EXPECT_EQ(r->inventory.BackupEdition, "GE");
  EXPECT_EQ(r->inventory.LatestBackupAt, *datedSetTimeMillis("D_2021_01_01-00_00_00"));

  // Thirty seconds ahead is accepted where 120 was not, so the tolerance lies between the two,
  // with room on both sides for a slow run.
  const auto soon = setNameIn(30);
  set("D:\\A", soon);
  r = NewestFolder({}, {"D:\\B", "D:\\A"}, now());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->folder, "D:\\A");
  EXPECT_EQ(r->inventory.Sets, 2);

  // One missing folder fails the whole call, even though D:\A has a usable set.
  EXPECT_FALSE(NewestFolder({}, {"D:\\A", "D:\\Missing"}, now()).has_value());
}

TEST_F(FolderScanTest, NewestFolderTiesAndFailures) {
  set("D:\\b", "D_2021_01_01-00_00_00");
  set("D:\\A", "D_2021_01_01-00_00_00");
  // Both sets have the same time, and D:\A wins although D:\b is listed first.
  auto r = NewestFolder({}, {"D:\\b", "D:\\A"}, now());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->folder, "D:\\A");

  // A damaged set is told apart from one without evidence: here the caller gets the SFX sentinel,
  // while D:\E below ends in the plain "no valid dated backup".
  const auto corrupt = set("D:\\C", "D_2021_01_01-00_00_00", "");
  file(corrupt + "\\EP_Data.exe", std::string(400, 'x'));
  r = NewestFolder({}, {"D:\\C"}, now());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSFXUnsupported()));
  set("D:\\E", "D_2021_01_01-00_00_00", "");
  EXPECT_EQ(NewestFolder({}, {"D:\\E"}, now()).error().message(), "no valid dated backup");
}

TEST_F(FolderScanTest, SummaryWithinItsLimit) {
  dir("D:\\Empty");
  auto s = summarizeFolder({}, "D:\\Empty", 3);
  EXPECT_TRUE(s.Available);
  EXPECT_TRUE(s.Complete);
  EXPECT_EQ(s.ItemCount, 0);
  EXPECT_EQ(s.NewestItemAt, 0);
  for (const char* n : {"a", "b", "c"}) file(std::string("D:\\F\\") + n, "x");
  s = summarizeFolder({}, "D:\\F", 3);
  EXPECT_TRUE(s.Complete);
  EXPECT_EQ(s.ItemCount, 3);
  EXPECT_GT(s.NewestItemAt, 0);
  // A fourth item passes the limit of 3, so the count stays at 3 and Complete turns false. Three
  // items gave the same count with Complete true, so ItemCount means little without that flag.
  file("D:\\F\\d", "x");
  s = summarizeFolder({}, "D:\\F", 3);
  EXPECT_FALSE(s.Complete);
  EXPECT_EQ(s.ItemCount, 3);
  std::filesystem::create_directory_symlink(host("D:\\F"), host("D:\\L"));
  EXPECT_FALSE(summarizeFolder({}, "D:\\L", 3).Available);
  EXPECT_FALSE(summarizeFolder({}, "D:\\F\\a", 3).Available);
  EXPECT_EQ(SummarizeFolder({}, "D:\\F").Path, "D:\\F");
}

// Two of the six entries in D:\B count, the 2021 and the 2099 set. The 2099 set adds to Sets and
// Bytes, but the version and edition still come from the 2021 one.
TEST_F(FolderScanTest, InventoryCountsNonEmptyDatedSets) {
  set("D:\\B", "D_2021_01_01-00_00_00");
  dir("D:\\B\\D_2022_01_01-00_00_00\\only\\folders");
  set("D:\\B", "D_2099_01_01-00_00_00", "[Reference]\nVersion=9.9.9\n");
  file("D:\\B\\loose.txt", "loose");
  file("D:\\B\\D_2023_01_01-00_00_00", "dated file");
  set("D:\\B", "Other");
  auto inv = InspectInventory({}, "D:\\B");
  ASSERT_TRUE(inv.has_value()) << inv.error().message();
  EXPECT_EQ(inv->Sets, 2);
  EXPECT_EQ(inv->BackupVersion, "4.10.123");
  EXPECT_EQ(inv->BackupEdition, "CE");
  const std::int64_t perSet = 14 + static_cast<std::int64_t>(testing::kRegData.size());
  // The 2099 set adds the same 14 bytes as the first set plus its 26-byte reference text, 40 in
  // all. The byte limits below sit exactly on that total and one byte under it.
  EXPECT_EQ(inv->Bytes, perSet + 14 + 26);
  EXPECT_EQ(InspectInventory({}, "D:\\B\\loose.txt").error().message(), "invalid backup directory");
  {
    ScopedScanLimitsForTesting limits({100, perSet + 40});
    EXPECT_TRUE(InspectInventory({}, "D:\\B").has_value());
  }
  ScopedScanLimitsForTesting limits({100, perSet + 39});
  EXPECT_EQ(InspectInventory({}, "D:\\B").error().message(), "inventory byte limit reached");
}

TEST_F(FolderScanTest, InventoryRefusesLinksInSetsAndCountsEntries) {
  const auto s = set("D:\\B", "D_2021_01_01-00_00_00");
  {
    // This set costs exactly five entries: a limit of 5 passes and 4 fails. The huge byte limit
    // keeps the other check out of the way.
    ScopedScanLimitsForTesting limits({5, std::int64_t{1} << 50});
    EXPECT_TRUE(InspectInventory({}, "D:\\B").has_value());
  }
  {
    ScopedScanLimitsForTesting limits({4, std::int64_t{1} << 50});
    EXPECT_EQ(InspectInventory({}, "D:\\B").error().message(), "inventory entry limit reached");
  }
  // Planted after the limit checks, which need a set that can be scanned. A link inside a set
  // fails both scans outright; skipping it would give totals that silently lack an entry.
  std::filesystem::create_symlink("x", host(s + "\\Data\\link"));
  auto inv = InspectInventory({}, "D:\\B");
  ASSERT_FALSE(inv.has_value());
  EXPECT_EQ(inv.error().message(), "unsupported backup entry");
  EXPECT_EQ(emptyBackupTree({}, s).error().message(), "unsupported backup entry");
}

// A tree of nothing but folders is empty, however deep. A file of zero length already makes it
// non-empty, so the test is about files and not about bytes.
TEST_F(FolderScanTest, EmptyTreeTestAndItsEntryLimit) {
  dir("D:\\B\\D_2021_01_01-00_00_00\\a\\b");
  EXPECT_TRUE(*emptyBackupTree({}, "D:\\B\\D_2021_01_01-00_00_00"));
  file("D:\\B\\D_2021_01_01-00_00_00\\a\\b\\zero.dat", "");
  EXPECT_FALSE(*emptyBackupTree({}, "D:\\B\\D_2021_01_01-00_00_00"));
  // The root, a, a\b and the file.
  {
    ScopedScanLimitsForTesting limits({4, std::int64_t{1} << 50});
    EXPECT_TRUE(emptyBackupTree({}, "D:\\B\\D_2021_01_01-00_00_00").has_value());
  }
  ScopedScanLimitsForTesting limits({3, std::int64_t{1} << 50});
  EXPECT_EQ(emptyBackupTree({}, "D:\\B\\D_2021_01_01-00_00_00").error().message(), "backup entry limit reached");
  EXPECT_EQ(emptyBackupTree({}, "D:\\B\\D_2021_01_01-00_00_00\\a\\b\\zero.dat").error().message(),
            "invalid backup directory");
}

}  // namespace
}  // namespace tarnwick::dunmere
