/*
 * Checks where a backup's version comes from and how the evidence is tied to the bytes that were
 * read. The first tests parse RegData.ini text directly; the next read whole sets, where
 * EP_Data.exe serves as the fallback and a byte budget can be shared between reads. The later ones
 * cover the content identity of a manifest, the detection of metadata that changes between
 * validation and hashing, and the late filling in of an edition.
 */
#include "host/dunmere/examine/version_evidence.h"

#include <filesystem>
#include <fstream>

#include "base/encoding/base64.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/sessionfs/path_ops.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::FailureKind;
const TimeValue kObserved{1700000000, 5, 3600};

// The sample starts with a byte-order mark, has spaces around the version and runs of spaces
// inside the system name. The version must come out trimmed, and the edition must still be
// recognised.
TEST(BackupVersion, ReadsTheReferenceSection) {
  auto v = BackupVersion(testing::kRegData, kObserved);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->FullVersion, "4.10.123");
  EXPECT_EQ(v->Edition, "CE");
  EXPECT_EQ(v->Evidence, "backup RegData.ini [Reference] Version");
  EXPECT_EQ(v->ObservedAt, kObserved);
}

TEST(BackupVersion, ShapesOfContent) {
  struct Case {
    const char* name;
    std::string content;
    const char* version;  // null: no evidence
    const char* edition;
  };
  // A repeated Version key gives no evidence even when both values are equal, whereas a repeated
  // System key costs only the edition. Exactly three groups pass here, so "4.10" fails, as do a
  // first group of four digits and a last group of six. Keys from two sections of the same name
  // are combined, as the capitals case shows.
  const Case cases[] = {
      {"two Version keys", "[Reference]\nVersion=4.1.1\nversion=4.1.1\n", nullptr, ""},
      {"Version outside the section", "Version=4.1.1\n[Other]\nVersion=4.1.2\n", nullptr, ""},
      {"two groups", "[Reference]\nVersion=4.10\n", nullptr, ""},
      {"long last group", "[Reference]\nVersion=4.10.123456\n", nullptr, ""},
      {"long first group", "[Reference]\nVersion=1234.1.1\n", nullptr, ""},
      {"letter", "[Reference]\nVersion=4.10.1a\n", nullptr, ""},
      {"section spelled in capitals, keys accumulate", "[REFERENCE]\nSystem=EntraPass Global Edition\n[x]\n[reference]\nVersion=8.1.0", "8.1.0", "GE"},
      {"spaces inside the brackets", "[ Reference ]\nVersion=4.1.1\n", nullptr, ""},
      {"two System keys", "[Reference]\nVersion=4.1.1\nSystem=EntraPass Special Edition\nSystem=EntraPass Special Edition\n", "4.1.1", ""},
      {"System with extra words", "[Reference]\nVersion=4.1.1\nSystem=EntraPass Special Edition 2\n", "4.1.1", ""},
      {"byte-order mark on a later line", "[Reference]\n\xEF\xBB\xBFVersion=4.1.1\n", "4.1.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = BackupVersion(c.content, kObserved);
    if (!c.version) {
      EXPECT_FALSE(v.has_value());
      continue;
    }
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->FullVersion, c.version);
    EXPECT_EQ(v->Edition, c.edition);
  }
  std::string big = "[Reference]\nVersion=4.1.1\n";
  // Fills the text to exactly kRegDataLimit, which is still read; one more character means no
  // evidence.
  big += std::string(kRegDataLimit - big.size(), ';');
  EXPECT_TRUE(BackupVersion(big, kObserved).has_value());
  EXPECT_FALSE(BackupVersion(big + ";", kObserved).has_value());
}

class SetVersionTest : public testing::SetTest {
 protected:
  Result<SetVersion> read(const std::string& path, bool thorough, std::int64_t* budget = nullptr) {
    auto root = sessionfs::OpenRoot(path);
    EXPECT_TRUE(root.has_value());
    return readSetBackupVersion({}, *root, kObserved, thorough, budget);
  }
};

TEST_F(SetVersionTest, RegDataWinsAndEpDataIsTheFallback) {
  // RegData.ini is present, so the unusable program beside it must not cause an error, even in a
  // thorough read.
  const auto both = set("D:\\B", "D_2024_01_01-00_00_00");
  file(both + "\\EP_Data.exe", "not even a program");
  auto r = read(both, true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->source, "directory-regdata");
  EXPECT_EQ(r->version->Edition, "CE");

  const auto sfx = set("D:\\B", "D_2024_01_02-00_00_00", "");
  file(sfx + "\\EP_Data.exe", testing::buildSfx({}));
  for (bool thorough : {false, true}) {
    r = read(sfx, thorough);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->source, "self-extracting-kantech-ansi32");
    EXPECT_EQ(r->version->Evidence, "backup EP_Data.exe kantech-ansi32 stored Version");
    EXPECT_EQ(r->version->FullVersion, "4.10.123");
    // The trailer supplies a version but no edition, so the edition stays empty.
    EXPECT_EQ(r->version->Edition, "");
  }

  const auto none = set("D:\\B", "D_2024_01_03-00_00_00", "");
  r = read(none, true);
  // A set with neither source is a success without a version, not a failure.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->version.has_value());
  EXPECT_EQ(r->source, "");

  const auto broken = set("D:\\B", "D_2024_01_04-00_00_00", "");
  file(broken + "\\EP_Data.exe", std::string(500, 'x'));
  r = read(broken, false);
  ASSERT_FALSE(r.has_value());
  // A program too damaged to read is an error, unlike an absent one, and callers can recognise
  // this kind.
  EXPECT_TRUE(selfExtractingStructureError(r.error()));

  const auto large = set("D:\\B", "D_2024_01_05-00_00_00", std::string(kRegDataLimit + 1, ';'));
  r = read(large, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().hasKind(FailureKind::Invalid));
}

TEST_F(SetVersionTest, SharedBudget) {
  const auto path = set("D:\\B", "D_2024_01_01-00_00_00", std::string(200, ';'));
  // The file has only 200 bytes, yet a budget one short of the limit is refused: the full limit
  // must be available before reading. Afterwards only the bytes really read are charged, which
  // leaves kRegDataLimit - 200.
  std::int64_t budget = kRegDataLimit - 1;
  auto r = read(path, true, &budget);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSFXLimit()));
  budget = kRegDataLimit;
  r = read(path, true, &budget);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(budget, kRegDataLimit - 200);

  const auto sfx = set("D:\\B", "D_2024_01_02-00_00_00", "");
  testing::SfxOptions many;
  many.files.assign(1000, "f");
  file(sfx + "\\EP_Data.exe", testing::buildSfx(many));
  // The budget passes the check above, but the 1000 records take 532,000 bytes and use it up. It
  // ends at exactly 0 and does not go negative.
  budget = kRegDataLimit + 100;
  r = read(sfx, true, &budget);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSFXLimit()));
  EXPECT_EQ(budget, 0);
}

TEST(ContentIdentity, DocumentAndHash) {
  Manifest m;
  m.SiteID = "site";
  m.SetName = "D_2024_01_01-00_00_00";
  EXPECT_EQ(contentIdentityDocument(m), R"({"Site":"site","Set":"D_2024_01_01-00_00_00","Files":[]})");
  EXPECT_EQ(*ContentID(m), base::hexEncode(base::sha256(contentIdentityDocument(m))));
  m.Files.push_back({"a&b/<c>\"\\\n\x01\xe2\x80\xa8\xff.txt", 12, "ab", {}});
  EXPECT_EQ(contentIdentityDocument(m),
            R"({"Site":"site","Set":"D_2024_01_01-00_00_00","Files":[{"Path":"a\u0026b/\u003cc\u003e\"\\\n\u0001\u2028)"
            "\xEF\xBF\xBD"
            R"(.txt","Bytes":12,"SHA256":"ab"}]})");
  const auto id = *ContentID(m);
  // Host, times and the total size are left out of the document, so the same content keeps its
  // identity wherever and whenever it is inspected.
  m.HostID = "other host";
  m.Files[0].ModifiedAt = {123, 0, 0};
  m.InspectedAt = {456, 0, 0};
  m.Bytes = 99;
  EXPECT_EQ(*ContentID(m), id);
}

class FileCapture : public testing::SetTest {};

TEST_F(FileCapture, RewrittenFileFailsTheVerifier) {
  const std::string bytes = testing::buildSfx({});
  const auto h = file("D:\\x\\EP_Data.exe", bytes);
  platform::fs::OpenFile f(::open(h.c_str(), O_RDONLY), "EP_Data.exe");
  MetadataCapture capture(f);
  // Validation reads through the capture, which is how the verifier later knows the bytes to
  // compare.
  ASSERT_TRUE(ValidateSFX({}, &capture, bytes.size()).has_value());

  // Feeds the content in pieces of 1000 bytes, with a shorter last one, and takes a fresh verifier
  // by value for each run. upTo allows the stream to stop early.
  auto stream = [&](MetadataHashVerifier v, const std::string& content, std::size_t upTo) -> platform::fs::Status {
    for (std::size_t off = 0; off < upTo; off += 1000) {
      auto w = v.Write(std::string_view(content).substr(off, std::min<std::size_t>(1000, upTo - off)));
      if (!w) return platform::fs::fail(w.error());
    }
    return v.complete();
  };
  EXPECT_TRUE(stream(capture.verifier(), bytes, bytes.size()).has_value());
  std::string changed = bytes;
  // The trailer is 1064 bytes long, so this byte lies at 64 inside it, outside the fields the
  // fixture fills. A single changed bit must be noticed even where it alters no field.
  changed[changed.size() - 1000] ^= 1;
  auto st = stream(capture.verifier(), changed, changed.size());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(isPending(st.error()));
  EXPECT_EQ(st.error().message(), "backup is still being written: backup metadata changed while hashing");
  // The content is right but the last byte never arrives, so complete must refuse it.
  st = stream(capture.verifier(), bytes, bytes.size() - 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "backup is still being written: backup metadata was not fully hashed");
}

TEST_F(FileCapture, RefreshBackupEditionOnlyFromTheUnchangedFile) {
  const auto path = set("D:\\B", "D_2024_01_01-00_00_00");
  Prepared p;
  // Starts from a version taken from the program, with no edition. The same version number in
  // RegData.ini is what allows the refresh.
  p.Manifest.VersionAtBackup = Version{"", "4.10.123", "backup EP_Data.exe kantech-ansi32 stored Version", kObserved};
  // The manifest spells the name in lower case while the file on disk is RegData.ini, so the
  // lookup must ignore case. The hash matches the file's present content.
  p.Manifest.Files.push_back({"regdata.ini", static_cast<std::int64_t>(testing::kRegData.size()),
                              base::hexEncode(base::sha256(testing::kRegData)), {}});
  auto [refreshed, changed] = RefreshBackupEdition(path, p);
  EXPECT_TRUE(changed);
  EXPECT_EQ(refreshed.Manifest.VersionAtBackup->Edition, "CE");
  EXPECT_EQ(refreshed.Manifest.VersionAtBackup->Evidence, "backup RegData.ini [Reference] Version");

  Prepared otherHash = p;
  otherHash.Manifest.Files[0].SHA256 = std::string(64, '0');
  EXPECT_FALSE(RefreshBackupEdition(path, otherHash).second);
  Prepared otherVersion = p;
  // The file still says 4.10.123, so its edition must not be attached to another version, and the
  // result comes back with the edition empty.
  otherVersion.Manifest.VersionAtBackup->FullVersion = "4.10.124";
  auto [same, changed2] = RefreshBackupEdition(path, otherVersion);
  EXPECT_FALSE(changed2);
  EXPECT_EQ(same.Manifest.VersionAtBackup->Edition, "");
}

}  // namespace
}  // namespace tarnwick::dunmere
