/*
 * Packages backup sets into ZIP files with Package and reads them back with Python's zipfile and
 * Info-ZIP. A test writes a set, takes a manifest of it, and may then alter the set before
 * packaging, so the manifest is the fixed record that the files are compared with. Good runs are
 * judged by the order, metadata and digests of the entries. Failed runs are judged by the exact
 * message, by whether the error counts as pending, and by the absence of a new archive.
 */
#include "host/dunmere/package/package.h"

#include <cerrno>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding/sha256_stream.h"
#include "host/dunmere/package/manifest_json.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/package/tests/packaging_fixture.h"
#include "host/dunmere/tests/one_core.h"

namespace tarnwick::dunmere {
namespace {

using testing::FileSizeCap;
using testing::noise;
using testing::readHostFile;

constexpr const char* kDestination = "C:\\Staging\\job\\backup.zip";


// The job folder has to exist beforehand, but the archive must not: Package creates it and refuses
// a destination that is already there.
class PackageTest : public testing::PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    dir("C:\\Staging\\job", 0700);
  }
};

// Python's zipfile reads the archive independently of our writer.
constexpr const char* kListArchive =
    "import sys, zipfile, hashlib\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "assert z.testzip() is None\n"
    "for i in z.infolist():\n"
    "    print(i.filename, i.compress_type, i.date_time, i.is_dir(), len(i.extra), len(i.comment), i.external_attr,\n"
    "          hashlib.sha256(z.read(i)).hexdigest())\n";

TEST_F(PackageTest, ArchiveListsManifestFirstThenDataUndatedAndDeflated) {
  const std::string set = makeSet();
  const Manifest m = manifestOf(set);
  auto ok = Package(set, kDestination, m);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(modeOf(kDestination), 0600u);

  // Each expected row holds the name, method 8 (deflate), a zero DOS date that Python shows as
  // 1980 with month and day 0, not a directory, no extra field, no comment, zero attributes, and
  // the digest of the unpacked bytes.
  std::string expected = "manifest.json 8 (1980, 0, 0, 0, 0, 0) False 0 0 0 " + base::hexEncode(base::sha256(manifestJson(m))) + "\n";
  // Rows follow the order of the manifest, so this checks the order of the entries as well as
  // their content.
  for (const auto& f : m.Files) expected += "data/" + f.Path + " 8 (1980, 0, 0, 0, 0, 0) False 0 0 0 " + f.SHA256 + "\n";
  EXPECT_EQ(python(kListArchive, host(kDestination)), expected);

  // The manifest inside is compact, escapes HTML characters, and writes missing versions as null.
  std::string json = python("import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('manifest.json').decode())\n",
                            host(kDestination));
  // The values come from the fixture: 5000 ns past the second prints as .000005, and events.log
  // has 11 + 12 = 23 bytes. It is listed first because Data/log sorts before Data/main.mdb.
  EXPECT_TRUE(json.starts_with(R"({"schema":1,"siteId":"site-7","hostId":"host-3","setName":"D_2024_05_06-07_08_09","kind":"data",)"
                               R"("inspectedAt":"2024-05-06T12:53:20.000005Z","versionAtBackup":null,"installedVersionObserved":null,)"
                               R"("files":[{"path":"Data/log/events.log","bytes":23,)"))
      << json;
  EXPECT_NE(json.find(R"("path":"café \u0026 \u003cnotes\u003e.txt")"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(",\"bytes\":" + std::to_string(m.Bytes) + "}"));
  // Info-ZIP's reader agrees.
  EXPECT_EQ(std::system(("unzip -tq '" + host(kDestination) + "' > /dev/null").c_str()), 0);
}

TEST_F(PackageTest, EntryPastFourGibibytesIsReadBackByAnotherReader) {
  // A sparse file just over 4 GiB needs the ZIP64 sizes; Python's reader streams it
  // back and checks its CRC.
  const std::string set = "C:\\Backups\\" + std::string(testing::kSetName);
  // 4294971393 bytes, which is more than a 32-bit size field can hold (4294967295).
  const std::uint64_t big = (std::uint64_t{4} << 30) + 4097;
  const std::string bigPath = file(set + "\\big.bin", "");
  std::filesystem::resize_file(bigPath, big);
  file(set + "\\tail.txt", "after the large entry");
  // The manifest is built by hand because manifestOf reads each file whole into a string, here
  // over 4 GiB.
  Manifest m;
  m.SiteID = testing::kSite;
  m.HostID = testing::kHost;
  m.SetName = testing::kSetName;
  m.InspectedAt = TimeValue{1715000000, 0, 0};
  base::Sha256Stream zeros;
  const std::string block(1 << 20, '\0');
  // The extended file reads as zeros, so its digest is built from one reused 1 MiB block: 4096
  // full rounds, then a last one of 4097 bytes.
  for (std::uint64_t left = big; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    zeros.update(std::string_view(block).substr(0, n));
    left -= n;
  }
  m.Files = {Entry{"big.bin", static_cast<std::int64_t>(big), zeros.finishHex(), TimeValue{1714000000, 0, 0}},
             Entry{"tail.txt", 21, base::hexEncode(base::sha256("after the large entry")), TimeValue{1714000000, 0, 0}}};
  m.Bytes = static_cast<std::int64_t>(big) + 21;
  auto ok = Package(set, kDestination, m);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // The slice skips the manifest entry. The large entry must begin its extra data with the ZIP64
  // header id, bytes 01 00; the small one passes that column by its size.
  EXPECT_EQ(python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1])\n"
                   "assert z.testzip() is None\n"
                   "for i in z.infolist()[1:]:\n"
                   "    print(i.filename, i.file_size, i.extra[:2] == b'\\x01\\x00' or i.file_size < 2**32)\n"
                   "print(z.read('data/tail.txt').decode())\n",
                   host(kDestination)),
            "data/big.bin " + std::to_string(big) + " True\ndata/tail.txt 21 True\nafter the large entry\n");
}

// Set files are cut into pieces that several threads deflate: files of sizes at and
// around the cuts read back exactly, and the archive is the same bytes on one core.
TEST_F(PackageTest, FilesCutIntoPiecesReadBackAndGiveTheSameArchiveOnOneCore) {
  const std::string set = "C:\\Backups\\" + std::string(testing::kSetName);
  // This number is written here on its own, so if the packager's cut size changes, it has to
  // change too for the sizes below to stay on the cuts.
  const std::size_t piece = 128 * 1024;
  std::mt19937 rng(7);
  int n = 0;
  // The sizes run from an empty file to 393221 bytes, which is three full pieces and 5 bytes more.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, 3 * piece + 5, std::size_t{40000}}) {
    std::string content(size, '\0');
    // Of each 300 bytes, 200 repeat a short pattern and 100 are random, so the pieces hold both
    // compressible and incompressible data. The fixed seed gives the same content on each run.
    for (std::size_t k = 0; k < size; ++k) content[k] = k % 300 < 200 ? "abcab"[k % 5] : static_cast<char>(rng());
    file(set + "\\Data\\f" + std::to_string(n++) + ".bin", content);
  }
  const Manifest m = manifestOf(set);
  auto ok = Package(set, kDestination, m);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  std::string expected = "manifest.json 8 (1980, 0, 0, 0, 0, 0) False 0 0 0 " + base::hexEncode(base::sha256(manifestJson(m))) + "\n";
  for (const auto& f : m.Files) expected += "data/" + f.Path + " 8 (1980, 0, 0, 0, 0, 0) False 0 0 0 " + f.SHA256 + "\n";
  EXPECT_EQ(python(kListArchive, host(kDestination)), expected);
  EXPECT_EQ(std::system(("unzip -tq '" + host(kDestination) + "' > /dev/null").c_str()), 0);

  const std::string onAllCores = readHostFile(host(kDestination));
  // The first archive must go, since Package refuses an existing destination; its bytes are kept
  // in memory for the comparison.
  std::filesystem::remove(host(kDestination));
  {
    testing::OneCore one;
    ok = Package(set, kDestination, m);
  }
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Compared as a bool so that a mismatch does not print two binary archives.
  EXPECT_TRUE(readHostFile(host(kDestination)) == onAllCores);
}

// Files are read ahead of the archive's writing; when a later file fails to open, an
// earlier file found changed is still the failure reported, as when they went one by one.
TEST_F(PackageTest, TheFirstFileFoundChangedIsTheFailureReported) {
  const std::string set = "C:\\Backups\\" + std::string(testing::kSetName);
  std::string big(3 * 128 * 1024 + 11, 'b');
  file(set + "\\a.bin", big);
  file(set + "\\z.bin", "last");
  // The manifest has to be taken before the edits below; taken later, it would simply agree with
  // the changed file.
  const Manifest m = manifestOf(set);
  // The file has 393227 bytes, so this offset lies in the last 11. Equal size rules out a length
  // check, and the difference shows only once the whole file has been hashed.
  big[big.size() - 3] = 'c';  // same size, other bytes, in the last piece
  file(set + "\\a.bin", big);
  std::filesystem::remove(host(set + "\\z.bin"));
  auto r = Package(set, kDestination, m);
  ASSERT_FALSE(r.has_value());
  // A missing file has a message of its own, about an entry changed or locked, so this text tells
  // which of the two failures was reported.
  EXPECT_EQ(r.error().message(), "backup is still being written: backup changed while packaging");
  EXPECT_FALSE(exists(kDestination));
}

TEST_F(PackageTest, FileThatGrewIsPendingAndLeavesNoArchive) {
  const std::string set = makeSet();
  const Manifest m = manifestOf(set);
  // One byte more than the 23 in the manifest, with the recorded bytes unchanged in front of it.
  file(set + "\\Data\\log\\events.log", "first line\nsecond line\n!");
  auto r = Package(set, kDestination, m);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isPending(r.error()));
  EXPECT_EQ(r.error().message(), "backup is still being written: backup changed while packaging");
  EXPECT_FALSE(exists(kDestination));
}

TEST_F(PackageTest, ChangedOrMissingFilesArePending) {
  const std::string set = makeSet();
  const Manifest m = manifestOf(set);
  file(set + "\\RegData.ini", "[Reference]\r\nVersion=4.10.124\r\n");  // same size, other bytes
  auto changed = Package(set, kDestination, m);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(), "backup is still being written: backup changed while packaging");

  // RegData.ini is still altered, but Data/main.mdb comes before it in the manifest, so the
  // missing file is the failure expected now.
  std::filesystem::remove(host(set + "\\Data\\main.mdb"));
  auto missing = Package(set, kDestination, m);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isPending(missing.error()));
  EXPECT_EQ(missing.error().message(), "backup is still being written: backup entry changed or is locked for writing");
  EXPECT_FALSE(exists(kDestination));
}

TEST_F(PackageTest, RefusalsLeaveEverythingAsItWas) {
  const std::string set = makeSet();
  const Manifest m = manifestOf(set);
  file(kDestination, "older archive");
  auto existing = Package(set, kDestination, m);
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(readHostFile(host(kDestination)), "older archive");

  // Inside the set, even when spelt in another letter case.
  for (const std::string& inside : {set + "\\backup.zip", "c:\\backups\\" + std::string(testing::kSetName) + "\\x\\backup.zip"}) {
    auto r = Package(set, inside, m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "staging must be outside backup set") << inside;
  }

  Manifest wrong = m;
  // The name is a reserved Windows device name. The rest of the entry fits: the digest has 64 hex
  // digits, zero bytes keep the total right, and the name still sorts last.
  wrong.Files.push_back(Entry{"con.txt", 0, std::string(64, 'a'), {}});
  auto invalid = Package(set, "C:\\Staging\\job\\other.zip", wrong);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "invalid manifest entry");
  EXPECT_FALSE(exists("C:\\Staging\\job\\other.zip"));
}

TEST_F(PackageTest, OutputWriteFailureComesBackWithItsCause) {
  const std::string set = makeSet();
  // Incompressible, so the archive outgrows the write buffer while entries are written.
  file(set + "\\Data\\noise.bin", noise(256 * 1024));
  const Manifest m = manifestOf(set);
  platform::fs::Status r;
  {
    FileSizeCap cap(1024);
    r = Package(set, kDestination, m);
  }
  ASSERT_FALSE(r.has_value());
  // A failing output disk says nothing about the set, so it must not be reported as a backup still
  // being written.
  EXPECT_FALSE(isPending(r.error()));
  EXPECT_EQ(r.error().message(), "write " + host(kDestination) + ": " + platform::fs::Failure::fromErrno(EFBIG).message());
  auto cause = r.error().cause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->message(), platform::fs::Failure::fromErrno(EFBIG).message());
  EXPECT_TRUE(r.error().hasWin32(112));  // a full disk stays recognisable
  EXPECT_FALSE(exists(kDestination));
}

}  // namespace
}  // namespace tarnwick::dunmere
