/*
 * Checks ValidateManifest through its messages: each test builds a small manifest with one
 * property at or just past a limit and compares the verdict string. fileEntry() and manifest()
 * supply values that pass, so the altered property is what decides. Because the checks run in a
 * fixed order, the expected message also shows which check caught the case.
 */
#include "host/dunmere/package/validate_manifest.h"

#include <gtest/gtest.h>

#include "base/strings/tests/device_name_spellings.h"

namespace tarnwick::dunmere {
namespace {

// 64 hex digits in mixed case, so the passing cases also show that both cases are accepted.
constexpr const char* kSha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

Entry fileEntry(std::string path, std::int64_t bytes = 1, std::string sha = kSha) { return Entry{std::move(path), bytes, std::move(sha), {}}; }

// Sums Bytes from the entries so that the size comparison holds unless a test alters it
// afterwards. Schema and Kind keep their defaults, which have to be the accepted ones for the
// passing cases to pass.
Manifest manifest(std::vector<Entry> files) {
  Manifest m;
  m.SiteID = "site";
  m.HostID = "host";
  m.SetName = "D_2024_01_02-03_04_05";
  m.Files = std::move(files);
  for (const auto& f : m.Files) m.Bytes += f.Bytes;
  return m;
}

std::string manifestVerdict(const Manifest& m, std::string_view site = "site") {
  auto r = ValidateManifest(site, m);
  return r ? "ok" : r.error().message();
}

TEST(ValidateManifest, PathRules) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Near misses stand beside the refusals: COM10 and console.txt are ordinary names, COM1.dat and
  // con.txt are device names despite the extension. The NUL case needs the explicit length 3, as a
  // plain literal would end at the NUL and become the valid path "a". The length limit is on the
  // whole path in bytes, so a single element of 2048 passes.
  const std::vector<Case> cases = {
      {"a/b/c.txt", "ok"}, {"COM10", "ok"}, {"console.txt", "ok"}, {"lpt10.log", "ok"}, {"caf\xc3\xa9", "ok"},
      {"con.txt", "invalid manifest entry"}, {"Aux", "invalid manifest entry"}, {"lpt9.log", "invalid manifest entry"},
      {"dir/COM1.dat", "invalid manifest entry"}, {"nul", "invalid manifest entry"}, {"a//b", "invalid manifest entry"},
      {"./a", "invalid manifest entry"}, {"a/./b", "invalid manifest entry"}, {"a/", "invalid manifest entry"},
      {"/a", "invalid manifest entry"}, {"a/../b", "invalid manifest entry"}, {"..", "invalid manifest entry"},
      {"a\\b", "invalid manifest entry"}, {"c:b", "invalid manifest entry"}, {"a./b", "invalid manifest entry"},
      {"a /b", "invalid manifest entry"}, {"a\tb", "invalid manifest entry"}, {"a\x7f", "invalid manifest entry"},
      {std::string("a\0b", 3), "invalid manifest entry"}, {"", "invalid manifest entry"},
      {std::string(2048, 'x'), "ok"}, {std::string(2049, 'x'), "invalid manifest entry"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestVerdict(manifest({fileEntry(c.path)})), c.expected) << c.path;
  // Each spelling is tried as the whole path and as a folder in the middle, since a device name is
  // refused in any element.
  for (const auto name : base::testing::kDeviceNameSpellings) {
    EXPECT_EQ(manifestVerdict(manifest({fileEntry(std::string(name))})), "invalid manifest entry") << name;
    EXPECT_EQ(manifestVerdict(manifest({fileEntry("dir/" + std::string(name) + "/x")})), "invalid manifest entry") << name;
  }
  for (const auto name : base::testing::kOrdinaryNameSpellings) EXPECT_EQ(manifestVerdict(manifest({fileEntry(std::string(name))})), "ok") << name;
}

TEST(ValidateManifest, NamesThatCollideOnRestore) {
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a"), fileEntry("a/b")})), "file conflicts with restore directory");
  // Folded, the paths are "a/b/c" and "a/b": the second is a file where the first needs a folder.
  // The file comes last here, so the check cannot depend on the order of entries.
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("A/b/c"), fileEntry("a/B")})), "file conflicts with restore directory");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("Docs/x"), fileEntry("docs/X")})), "duplicate restore path");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("\xc3\x84.txt"), fileEntry("\xc3\xa4.txt")})), "duplicate restore path");  // Ä and ä
  // Sharing leading letters is no conflict: the folders needed are "a" and "abc", and neither is
  // listed as a file.
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("ab"), fileEntry("a/b"), fileEntry("abc/d")})), "ok");
}

TEST(ValidateManifest, SizesChecksumsAndCounts) {
  constexpr std::int64_t k16G = 17179869184;
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("big", k16G)})), "ok");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("big", k16G + 1)})), "invalid manifest entry");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("neg", -1)})), "invalid manifest entry");
  // Four files of 16 GiB come to exactly the 64 GiB total; the fifth entry exceeds it by a single
  // byte.
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a", k16G), fileEntry("b", k16G), fileEntry("c", k16G), fileEntry("d", k16G)})), "ok");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a", k16G), fileEntry("b", k16G), fileEntry("c", k16G), fileEntry("d", k16G), fileEntry("e", 1)})),
            "restore size limit exceeded");
  // 64 characters pass the length check and fail in decoding; 63 characters already fail with the
  // entry checks, hence the other message.
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a", 1, std::string(63, 'a') + "g")})), "invalid checksum");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a", 1, std::string(63, 'a'))})), "invalid manifest entry");
  Manifest off = manifest({fileEntry("a", 5)});
  off.Bytes += 1;
  EXPECT_EQ(manifestVerdict(off), "manifest size mismatch");

  std::vector<Entry> many;
  // 100,000 entries is the largest count accepted, and an empty list is refused with the same
  // message as one too many.
  for (int i = 0; i < 100000; ++i) many.push_back(fileEntry("f" + std::to_string(i)));
  EXPECT_EQ(manifestVerdict(manifest(many)), "ok");
  many.push_back(fileEntry("one-more"));
  EXPECT_EQ(manifestVerdict(manifest(many)), "invalid or wrong-site manifest");
  EXPECT_EQ(manifestVerdict(manifest({})), "invalid or wrong-site manifest");
}

TEST(ValidateManifest, IdentityOfTheSet) {
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a")}), "other"), "invalid or wrong-site manifest");
  EXPECT_EQ(manifestVerdict(manifest({fileEntry("a")}), ""), "invalid or wrong-site manifest");
  // Each change breaks one identity field of an otherwise valid manifest; the set names fail on a
  // one-digit last part and on a lower-case first letter.
  for (auto change : std::vector<std::function<void(Manifest&)>>{
           [](Manifest& m) { m.Schema = 2; }, [](Manifest& m) { m.Kind = "log"; }, [](Manifest& m) { m.HostID.clear(); },
           [](Manifest& m) { m.SetName = "D_2024_01_02-03_04_5"; }, [](Manifest& m) { m.SetName = "d_2024_01_02-03_04_05"; }}) {
    Manifest m = manifest({fileEntry("a")});
    change(m);
    EXPECT_EQ(manifestVerdict(m), "invalid or wrong-site manifest");
  }
}

}  // namespace
}  // namespace tarnwick::dunmere
