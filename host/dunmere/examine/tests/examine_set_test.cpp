/*
 * Inspects sets that the fixture writes under kSet and checks the manifest or the exact failure
 * text. The progress callback serves two ends: it is checked for its own reports, and other tests
 * use it as a hook to change files while the inspection is reading them. Those tests guard the
 * change with a flag so that it happens once, then expect a pending failure. The case-ambiguity
 * cases need a host file system that tells names apart by case.
 */
#include "host/dunmere/examine/examine_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "base/encoding/base64.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/dunmere/tests/one_core.h"

namespace tarnwick::dunmere {
namespace {

const TimeValue kAt{1700000000, 0, 0};
const std::string kSet = "D:\\B\\D_2024_01_02-03_04_05";

class InspectTest : public testing::SetTest {
 protected:
  Result<Manifest> inspect(const InspectionProgress& progress = nullptr, const InspectionLimits& limits = {}) {
    return InspectContextWithLimits(limits, {}, kSet, "site", "host", std::nullopt, kAt, progress);
  }
  // ASSERT_FALSE returns from this helper alone; the calling test goes on.
  void expectFailure(const std::string& text) {
    auto m = inspect();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), text);
  }
};

TEST_F(InspectTest, ManifestOfASet) {
  set("D:\\B", "D_2024_01_02-03_04_05");
  file(kSet + "\\empty.bin", "");
  file(kSet + "\\Zeta.txt", "z");
  file(kSet + "\\alpha.txt", "a");
  const auto mtimePath = host(kSet + "\\alpha.txt");
  // UTIME_OMIT leaves the access time as it is, so only the modification time is set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, mtimePath.c_str(), times, 0), 0);
  auto m = inspect();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  std::vector<std::string> paths;
  for (const auto& f : m->Files) paths.push_back(f.Path);
  // Byte order puts capitals before small letters, so Zeta.txt precedes alpha.txt.
  EXPECT_EQ(paths, (std::vector<std::string>{"Data/main.mdb", "RegData.ini", "Zeta.txt", "alpha.txt", "empty.bin"}));
  EXPECT_EQ(m->Files[4].SHA256, base::hexEncode(base::sha256("")));
  EXPECT_EQ(m->Files[3].ModifiedAt, (TimeValue{1600000000, 123000000, 0}));
  // main.mdb has 14 bytes and the two text files one each; the empty file adds nothing.
  EXPECT_EQ(m->Bytes, static_cast<std::int64_t>(14 + testing::kRegData.size() + 2));
  EXPECT_EQ(m->SetName, "D_2024_01_02-03_04_05");
  EXPECT_EQ(m->Schema, 1);
  EXPECT_EQ(m->Kind, "data");
  ASSERT_TRUE(m->VersionAtBackup.has_value());
  EXPECT_EQ(m->VersionAtBackup->Edition, "CE");
  EXPECT_EQ(m->VersionAtBackup->ObservedAt, kAt);
  EXPECT_FALSE(m->InstalledVersionObserved.has_value());
}

// Files are digested on several threads while the walk reads on: every digest is the
// file's own, in path order, and one core gives the same manifest.
TEST_F(InspectTest, DigestsOfManyFilesAreTheirOwnOnAllCoresAndOnOne) {
  set("D:\\B", "D_2024_01_02-03_04_05");
  // The fixed seed gives the same files in every run.
  std::mt19937 rng(11);
  std::map<std::string, std::string> digests;
  for (int i = 0; i < 120; ++i) {
    // Lengths run from 0 to 196614, so files can fall short of, or go past, multiples of 64 KiB.
    std::string content(rng() % (3 * 65536 + 7), '\0');
    for (auto& c : content) c = static_cast<char>(rng());
    const std::string name = "Data/f" + std::to_string(i) + ".bin";
    file(kSet + "\\Data\\f" + std::to_string(i) + ".bin", content);
    digests[name] = base::hexEncode(base::sha256(content));
  }
  auto all = inspect();
  ASSERT_TRUE(all.has_value()) << all.error().message();
  for (const auto& f : all->Files) {
    // The two files written by set() are in the manifest but have no digest to compare with here.
    if (digests.count(f.Path)) {
      EXPECT_EQ(f.SHA256, digests[f.Path]) << f.Path;
    }
  }
  EXPECT_EQ(all->Files.size(), digests.size() + 2);  // and the set's RegData.ini and main.mdb
  // Takes a first value here because the next inspection is assigned inside the block, where core
  // is alive, and compared after it.
  Result<Manifest> one = inspect();
  {
    testing::OneCore core;
    one = inspect();
  }
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_TRUE(SameContents(*all, *one));
}

TEST_F(InspectTest, RefusesWhatCannotBeRestoredSafely) {
  struct Case {
    const char* name;
    std::function<void(InspectTest&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"link inside the set",
       [](InspectTest& t) { std::filesystem::create_symlink("main.mdb", t.host(kSet + "\\Data\\again.mdb")); },
       "links are not allowed in backup sets"},
      {"pipe", [](InspectTest& t) { mkfifo(t.host(kSet + "\\pipe").c_str(), 0644); }, "special files are not allowed"},
      {"mount point", [](InspectTest& t) {
         t.dir(kSet + "\\mnt");
         t.reparse(kSet + "\\mnt", platform::fs::kTagMountPoint);
       }, "special files are not allowed"},
      {"backslash in a name", [](InspectTest& t) { std::ofstream(t.host(kSet) + "/a\\b") << "x"; }, "unsafe backup path"},
      {"names equal but for case", [](InspectTest& t) { t.file(kSet + "\\data\\MAIN.mdb", "x"); }, "case-ambiguous backup path"},
      {"names equal but for a non-ASCII case",
       [](InspectTest& t) {
         // These are the capital and small letter A with diaeresis in UTF-8, so folding ASCII
         // letters alone would not find the clash.
         t.file(kSet + "\\\xC3\x84.txt", "x");
         t.file(kSet + "\\\xC3\xA4.txt", "y");
       },
       "case-ambiguous backup path"},
      {"file name that is not UTF-8", [](InspectTest& t) { std::ofstream(t.host(kSet) + "/bad\xFF.txt") << "x"; }, "unsafe backup path"},
      {"folder name that is not UTF-8", [](InspectTest& t) { t.file(kSet + "\\sub\xC3(\\a.txt", "x"); }, "unsafe backup path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh set, so the expected text can only come from what make adds.
    std::filesystem::remove_all(host("D:\\B"));
    set("D:\\B", "D_2024_01_02-03_04_05");
    c.make(*this);
    expectFailure(c.text);
  }
  std::filesystem::remove_all(host("D:\\B"));
  // Folders without one file count as empty.
  dir(kSet + "\\only\\folders");
  expectFailure("empty backup set");
  // An empty site is refused although the set name is right; below, a lower-case d is refused
  // although the site is given.
  auto m = InspectContext({}, kSet, "", "host", std::nullopt, kAt, nullptr);
  EXPECT_EQ(m.error().message(), "a site-bound D_ data set is required");
  set("D:\\B", "d_2024_01_02-03_04_05");
  m = Inspect("D:\\B\\d_2024_01_02-03_04_05", "site", "host", std::nullopt, kAt);
  EXPECT_EQ(m.error().message(), "a site-bound D_ data set is required");
}

TEST_F(InspectTest, LimitsAtTheBoundaryAndOnePast) {
  struct Case {
    const char* name;
    InspectionLimits limits;
    bool ok;
  };
  // The set: Data/main.mdb (14 bytes), RegData.ini, two 10-byte files.
  const std::int64_t total = 14 + static_cast<std::int64_t>(testing::kRegData.size()) + 20;
  // The limits are, in order, top-level entries, files, bytes in one file and bytes in total. The
  // set has four files and also four top-level entries: Data, RegData.ini, ten-a and ten-b.
  const Case cases[] = {
      {"files at the limit", {100, 4, 1000, 1000}, true},
      {"one file too many", {100, 3, 1000, 1000}, false},
      {"largest file at the limit", {100, 10, static_cast<std::int64_t>(testing::kRegData.size()), 1000}, true},
      {"one byte over the file limit", {100, 10, static_cast<std::int64_t>(testing::kRegData.size()) - 1, 1000}, false},
      {"total at the limit", {100, 10, 1000, total}, true},
      {"one byte over the total", {100, 10, 1000, total - 1}, false},
      {"top level at the limit", {4, 10, 1000, 1000}, true},
      {"one top-level entry too many", {3, 10, 1000, 1000}, false},
  };
  set("D:\\B", "D_2024_01_02-03_04_05");
  file(kSet + "\\ten-a", std::string(10, 'a'));
  file(kSet + "\\ten-b", std::string(10, 'b'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking for progress must not change which limits apply.
    for (bool withProgress : {false, true}) {
      auto m = inspect(withProgress ? InspectionProgress([](const InspectionRead&) {}) : nullptr, c.limits);
      EXPECT_EQ(m.has_value(), c.ok);
      if (!c.ok && !m) {
        EXPECT_EQ(m.error().message(), "backup exceeds inspection limits");
      }
    }
  }
}

TEST_F(InspectTest, VersionEvidenceFromTheSameRead) {
  struct Case {
    const char* name;
    std::string regData;
    bool withSfx;
    const char* evidence;  // null: no version
  };
  // With both files present RegData.ini is the one quoted. The oversized one begins with a
  // well-formed version, yet 131072 bytes of filler after it leave the set without any.
  const Case cases[] = {
      {"both files", testing::kRegData, true, "backup RegData.ini [Reference] Version"},
      {"only EP_Data.exe", "", true, "backup EP_Data.exe kantech-ansi32 stored Version"},
      {"oversized RegData.ini", "[Reference]\nVersion=1.2.3\n" + std::string(131072, ';'), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host("D:\\B"));
    set("D:\\B", "D_2024_01_02-03_04_05", c.regData);
    if (c.withSfx) file(kSet + "\\EP_Data.exe", testing::buildSfx({}));
    auto m = inspect();
    ASSERT_TRUE(m.has_value()) << m.error().message();
    ASSERT_EQ(m->VersionAtBackup.has_value(), c.evidence != nullptr);
    if (c.evidence) {
      EXPECT_EQ(m->VersionAtBackup->Evidence, c.evidence);
    }
  }
  std::filesystem::remove_all(host("D:\\B"));
  set("D:\\B", "D_2024_01_02-03_04_05", "");
  // An empty version file is no failure: the manifest is made and just lacks a version.
  file(kSet + "\\RegData.ini", "");
  auto m = inspect();
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->VersionAtBackup.has_value());
}

TEST_F(InspectTest, ChangesWhileReadingArePending) {
  set("D:\\B", "D_2024_01_02-03_04_05");
  const auto grow = file(kSet + "\\Data\\grow.bin", std::string(100000, 'g'));
  bool grown = false;
  auto m = inspect([&](const InspectionRead& r) {
    // Waits for the first bytes, so the file grows after reading has begun.
    if (!grown && r.Received > 0) {
      grown = true;
      std::ofstream(grow, std::ios::app) << "more";
    }
  });
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(isPending(m.error())) << m.error().message();

  std::filesystem::remove(grow);
  bool removed = false;
  m = inspect([&](const InspectionRead& r) {
    // Data/main.mdb comes first in path order, so RegData.ini goes when only that file is done.
    if (!removed && r.Files == 1) {
      removed = true;
      std::filesystem::remove(host(kSet + "\\RegData.ini"));
    }
  });
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "backup is still being written: backup entry changed or is locked for writing");
}

TEST_F(InspectTest, SelfExtractingFileRewrittenWhileHashed) {
  set("D:\\B", "D_2024_01_02-03_04_05", "");
  testing::SfxOptions big;
  // 300000 bytes are more than four blocks of 64 KiB, which leaves room to change the end of the
  // file before it is hashed.
  big.gapAfterImage = 300000;
  const std::string bytes = testing::buildSfx(big);
  const auto sfx = file(kSet + "\\EP_Data.exe", bytes);
  bool rewritten = false;
  auto m = inspect([&](const InspectionRead& r) {
    // 14 bytes are Data/main.mdb, so more than 64 KiB of EP_Data.exe has been read by now.
    if (!rewritten && r.Received > 14 + 65536) {
      rewritten = true;
      const int fd = ::open(sfx.c_str(), O_WRONLY);
      // One bit changes and the length does not. The byte is at offset 964 of a 1064-byte trailer,
      // between the version and the file count, so the facts read from the trailer stay the same.
      const char flip = static_cast<char>(bytes[bytes.size() - 100] ^ 1);
      (void)!::pwrite(fd, &flip, 1, static_cast<off_t>(bytes.size() - 100));
      ::close(fd);
    }
  });
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "backup is still being written: backup metadata changed while hashing");
}

TEST_F(InspectTest, ProgressReports) {
  // Made without set(), so the three 10-byte files are the whole set.
  dir(kSet);
  for (const char* n : {"a", "b", "c"}) file(kSet + "\\" + n, std::string(10, *n));
  std::vector<InspectionRead> reads;
  auto m = inspect([&](const InspectionRead& r) { reads.push_back(r); });
  ASSERT_TRUE(m.has_value());
  // One opening report, two for each file (bytes arrived, then file finished) and one closing
  // report: eight in all, with reads[6] the last file's.
  ASSERT_EQ(reads.size(), 1u + 3 * 2 + 1);
  EXPECT_EQ(reads.front().Total, 30);
  EXPECT_EQ(reads.front().TotalFiles, 3);
  EXPECT_EQ(reads.front().Received, 0);
  EXPECT_TRUE(reads.front().LastProgressAt.isZero());
  EXPECT_EQ(reads[1].Received, 10);
  EXPECT_EQ(reads[1].Files, 0);
  EXPECT_EQ(reads[2].Files, 1);
  EXPECT_FALSE(reads[6].Completed);
  EXPECT_TRUE(reads.back().Completed);
  EXPECT_EQ(reads.back().Received, 30);
  EXPECT_EQ(reads.back().Files, 3);
}

TEST(SameContents, ComparesContentNotCircumstances) {
  Manifest a;
  a.SiteID = "s";
  a.HostID = "h";
  a.SetName = "D_2024_01_02-03_04_05";
  a.Files = {{"x", 1, "aa", {10, 0, 0}}};
  a.Bytes = 1;
  Manifest b = a;
  // When it was inspected and which version is installed do not count, but a file's modification
  // time below does.
  b.InspectedAt = {99, 0, 0};
  b.InstalledVersionObserved = Version{"CE", "1.2.3", "e", {}};
  EXPECT_TRUE(SameContents(a, b));
  b.Files[0].ModifiedAt = {11, 0, 0};
  EXPECT_FALSE(SameContents(a, b));
  Manifest empty = a;
  empty.Files.clear();
  empty.Bytes = 0;
  // A manifest without files does not even match itself.
  EXPECT_FALSE(SameContents(empty, empty));
}

}  // namespace
}  // namespace tarnwick::dunmere
