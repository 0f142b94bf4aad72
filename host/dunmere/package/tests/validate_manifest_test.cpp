#include "host/dunmere/package/validate_manifest.h"

#include <gtest/gtest.h>

#include "base/strings/tests/device_name_spellings.h"

namespace tarnwick::dunmere {
namespace {

constexpr const char* kSha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

Entry file(std::string path, std::int64_t bytes = 1, std::string sha = kSha) { return Entry{std::move(path), bytes, std::move(sha), {}}; }

Manifest manifest(std::vector<Entry> files) {
  Manifest m;
  m.SiteID = "site";
  m.HostID = "host";
  m.SetName = "D_2024_01_02-03_04_05";
  m.Files = std::move(files);
  for (const auto& f : m.Files) m.Bytes += f.Bytes;
  return m;
}

std::string verdict(const Manifest& m, std::string_view site = "site") {
  auto r = ValidateManifest(site, m);
  return r ? "ok" : r.error().message();
}

TEST(ValidateManifest, PathRules) {
  struct Case {
    std::string path;
    std::string expected;
  };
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
  for (const auto& c : cases) EXPECT_EQ(verdict(manifest({file(c.path)})), c.expected) << c.path;
  for (const auto name : base::testing::kDeviceNameSpellings) {
    EXPECT_EQ(verdict(manifest({file(std::string(name))})), "invalid manifest entry") << name;
    EXPECT_EQ(verdict(manifest({file("dir/" + std::string(name) + "/x")})), "invalid manifest entry") << name;
  }
  for (const auto name : base::testing::kOrdinaryNameSpellings) EXPECT_EQ(verdict(manifest({file(std::string(name))})), "ok") << name;
}

TEST(ValidateManifest, NamesThatCollideOnRestore) {
  EXPECT_EQ(verdict(manifest({file("a"), file("a/b")})), "file conflicts with restore directory");
  EXPECT_EQ(verdict(manifest({file("A/b/c"), file("a/B")})), "file conflicts with restore directory");
  EXPECT_EQ(verdict(manifest({file("Docs/x"), file("docs/X")})), "duplicate restore path");
  EXPECT_EQ(verdict(manifest({file("\xc3\x84.txt"), file("\xc3\xa4.txt")})), "duplicate restore path");  // Ä and ä
  EXPECT_EQ(verdict(manifest({file("ab"), file("a/b"), file("abc/d")})), "ok");
}

TEST(ValidateManifest, SizesChecksumsAndCounts) {
  constexpr std::int64_t k16G = 17179869184;
  EXPECT_EQ(verdict(manifest({file("big", k16G)})), "ok");
  EXPECT_EQ(verdict(manifest({file("big", k16G + 1)})), "invalid manifest entry");
  EXPECT_EQ(verdict(manifest({file("neg", -1)})), "invalid manifest entry");
  EXPECT_EQ(verdict(manifest({file("a", k16G), file("b", k16G), file("c", k16G), file("d", k16G)})), "ok");
  EXPECT_EQ(verdict(manifest({file("a", k16G), file("b", k16G), file("c", k16G), file("d", k16G), file("e", 1)})),
            "restore size limit exceeded");
  EXPECT_EQ(verdict(manifest({file("a", 1, std::string(63, 'a') + "g")})), "invalid checksum");
  EXPECT_EQ(verdict(manifest({file("a", 1, std::string(63, 'a'))})), "invalid manifest entry");
  Manifest off = manifest({file("a", 5)});
  off.Bytes += 1;
  EXPECT_EQ(verdict(off), "manifest size mismatch");

  std::vector<Entry> many;
  for (int i = 0; i < 100000; ++i) many.push_back(file("f" + std::to_string(i)));
  EXPECT_EQ(verdict(manifest(many)), "ok");
  many.push_back(file("one-more"));
  EXPECT_EQ(verdict(manifest(many)), "invalid or wrong-site manifest");
  EXPECT_EQ(verdict(manifest({})), "invalid or wrong-site manifest");
}

TEST(ValidateManifest, IdentityOfTheSet) {
  EXPECT_EQ(verdict(manifest({file("a")}), "other"), "invalid or wrong-site manifest");
  EXPECT_EQ(verdict(manifest({file("a")}), ""), "invalid or wrong-site manifest");
  for (auto change : std::vector<std::function<void(Manifest&)>>{
           [](Manifest& m) { m.Schema = 2; }, [](Manifest& m) { m.Kind = "log"; }, [](Manifest& m) { m.HostID.clear(); },
           [](Manifest& m) { m.SetName = "D_2024_01_02-03_04_5"; }, [](Manifest& m) { m.SetName = "d_2024_01_02-03_04_05"; }}) {
    Manifest m = manifest({file("a")});
    change(m);
    EXPECT_EQ(verdict(m), "invalid or wrong-site manifest");
  }
}

}  // namespace
}  // namespace tarnwick::dunmere
