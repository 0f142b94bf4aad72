/*
 * Checks how the self-extracting backup reader accepts, refuses and limits its input, using images
 * built in memory. Most tests build an image with one option changed and run it through the quick
 * probe, the thorough validation or both, since some faults show only when the records are read.
 * Refusals are compared by error identity, which separates input that is unsupported from input
 * that is invalid or over a limit. The last tests look at the source side: bytes read, read
 * failures and cancellation.
 */
#include "host/dunmere/examine/sfx_reader.h"

#include <gtest/gtest.h>

#include "host/dunmere/examine/tests/sfx_fixture.h"

namespace tarnwick::dunmere {
namespace {

using testing::buildSfx;
using testing::SfxOptions;
using testing::StringSource;

// The source lives only for this call, so the returned evidence must not depend on it afterwards.
Result<SFXEvidence> validate(const std::string& bytes, bool thorough = true) {
  StringSource src(bytes);
  return ReadSelfExtractingMetadata({}, &src, src.size(), thorough);
}

TEST(SfxReader, AcceptsEachLayoutAndReportsTheTrailer) {
  for (const auto& layout : {testing::kAnsi32, testing::kAnsi64, testing::kUnicode64}) {
    SCOPED_TRACE(layout.name);
    SfxOptions launch;
    launch.layout = layout;
    const std::string bytes = buildSfx(launch);
    auto probe = validate(bytes, false);
    ASSERT_TRUE(probe.has_value()) << probe.error().message();
    EXPECT_EQ(probe->Format, layout.name);
    EXPECT_EQ(probe->FullVersion, "4.10.123");
    EXPECT_EQ(probe->CreationVersion, "4.10.123");
    EXPECT_EQ(probe->FileCount, 2u);
    EXPECT_EQ(probe->RecordSize, layout.record);
    EXPECT_EQ(probe->TrailerOffset, bytes.size() - layout.footer);
    // The two default files give two records directly before the trailer, for example 2 * 532 =
    // 1064 bytes in the first layout.
    EXPECT_EQ(probe->TableOffset, probe->TrailerOffset - 2 * layout.record);
    // The quick probe succeeds without claiming that the records were checked; only the thorough
    // run below sets this flag.
    EXPECT_FALSE(probe->StructurallyValidated);
    auto full = validate(bytes);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_TRUE(full->StructurallyValidated);
  }
}

TEST(SfxReader, RefusesFilesThatAreNotThisUtility) {
  struct Case {
    const char* name;
    std::string bytes;
    const Failure* want;
  };
  SfxOptions base;
  std::string plain = testing::image(base) + std::string(2000, 'x');
  std::string unknownMagic = buildSfx(base);
  // Both copies of the magic at the very end are overwritten, while the image and its version
  // strings stay valid. The refusal therefore comes from the trailer alone.
  testing::put(unknownMagic, unknownMagic.size() - 8, 0x11111111, 4);
  testing::put(unknownMagic, unknownMagic.size() - 4, 0x11111111, 4);
  std::string noMz = buildSfx(base);
  noMz[0] = 'X';
  auto with = [](auto change) {
    SfxOptions s;
    change(s);
    return buildSfx(s);
  };
  // The 127 bytes of M lack the MZ mark too, yet the answer is Invalid and not Unsupported, so the
  // size is judged first. Description and product must match exactly, down to a doubled space or
  // one lower-case letter. Two tables that disagree count as invalid, not as another program.
  const Case cases[] = {
      {"127 bytes", std::string(127, 'M'), &ErrSFXInvalid()},
      {"no MZ", noMz, &ErrSFXUnsupported()},
      {"plain executable", plain, &ErrSFXUnsupported()},
      {"unknown trailer magic", unknownMagic, &ErrSFXUnsupported()},
      {"other description", with([](SfxOptions& s) { s.description = "EntraPass Self-Extracting  Backup Utility"; }), &ErrSFXUnsupported()},
      {"description in other case", with([](SfxOptions& s) { s.description = "entrapass self-extracting backup utility"; }), &ErrSFXUnsupported()},
      {"other product", with([](SfxOptions& s) { s.product = "Entrapass Global/Corporate/Special edition"; }), &ErrSFXUnsupported()},
      {"other original name", with([](SfxOptions& s) { s.original = "Setup.exe"; }), &ErrSFXUnsupported()},
      {"two tables that disagree", with([](SfxOptions& s) { s.secondDescription = "Other"; }), &ErrSFXInvalid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate(c.bytes, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(*c.want)) << r.error().message();
  }
  // The original file name is compared without regard to case, and a repeated description is fine
  // as long as it agrees with the first.
  auto caseOnly = with([](SfxOptions& s) {
    s.original = "SELFFILEBACKUP.EXE";
    s.secondDescription = s.description;
  });
  EXPECT_TRUE(validate(caseOnly).has_value());
}

TEST(SfxReader, VersionTexts) {
  struct Case {
    const char* text;
    const Failure* want;  // null: accepted
  };
  // Two to four groups are accepted, each at most 65535: "0.65535" passes and "8.65536" does not.
  // The 11 characters of "8.10.1234.5" still fit, while the 12 of "123456789012" are refused as
  // invalid rather than unsupported, so length is judged before shape.
  const Case cases[] = {
      {"8.10", nullptr},          {"8.10.1234.5", nullptr},          {"0.65535", nullptr},
      {"8", &ErrSFXUnsupported()}, {"1.2.3.4.5", &ErrSFXUnsupported()}, {"8..10", &ErrSFXUnsupported()},
      {"8.65536", &ErrSFXUnsupported()}, {"8.1a", &ErrSFXUnsupported()}, {"123456789012", &ErrSFXInvalid()},
  };
  for (const auto& layout : {testing::kAnsi32, testing::kUnicode64}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + " " + c.text);
      SfxOptions s;
      s.layout = layout;
      s.version = c.text;
      auto r = validate(buildSfx(s), false);
      if (!c.want) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->FullVersion, c.text);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is(*c.want)) << r.error().message();
      }
    }
  }
}

TEST(SfxReader, RegionAndRecordChecks) {
  auto with = [](auto change) {
    SfxOptions s;
    change(s);
    return buildSfx(s);
  };
  struct Case {
    const char* name;
    std::string bytes;
    // True when the trailer alone reveals the fault. When false, the probe must still succeed and
    // only the thorough run refuses the file.
    bool probeFails;
  };
  // With a 16-byte gap after the image, a data start moved by -32 lands 16 bytes inside the image.
  const Case cases[] = {
      {"count beyond the table", with([](SfxOptions& s) { s.countOverride = 3; }), true},
      {"data start inside the image", with([](SfxOptions& s) { s.dataStartShift = -32; }), true},
      {"gap between stored files", with([](SfxOptions& s) { s.shiftRecord = 1; s.shiftBy = 1; }), false},
      {"overlapping stored files", with([](SfxOptions& s) { s.shiftRecord = 1; s.shiftBy = -1; }), false},
      {"stored files end before the table", with([](SfxOptions& s) { s.trailingStoredByte = true; }), false},
      {"name fills its area", with([](SfxOptions& s) { s.nameFillsArea = true; }), false},
      {"empty name", with([](SfxOptions& s) { s.files = {"", "b"}; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = validate(c.bytes, false);
    EXPECT_EQ(!probe.has_value(), c.probeFails);
    auto full = validate(c.bytes);
    ASSERT_FALSE(full.has_value());
    EXPECT_TRUE(full.error().is(ErrSFXInvalid())) << full.error().message();
  }
  SfxOptions zero;
  zero.countOverride = 0;
  std::string bytes = buildSfx(zero);
  // An override of 0 means the real count, so the zero is written straight into the trailer, which
  // begins footer bytes before the end. The width of 4 matches the integers of the default layout.
  testing::put(bytes, bytes.size() - zero.layout.footer + zero.layout.count, 0, 4);
  EXPECT_TRUE(validate(bytes, false).error().is(ErrSFXInvalid()));
}

TEST(SfxReader, RecordCountLimit) {
  SfxOptions s;
  // Identical names are accepted, so the limit is reached with one repeated name.
  s.files.assign(sfxMaximumRecords, "f");
  {
    StringSource src(buildSfx(s));
    auto r = ValidateSFX({}, &src, src.size());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->FileCount, sfxMaximumRecords);
  }
  s.files.push_back("f");
  StringSource src(buildSfx(s));
  // One record over the limit stops only the validation; the probe still answers.
  EXPECT_TRUE(ProbeSFX({}, &src, src.size()).has_value());
  auto r = ValidateSFX({}, &src, src.size());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSFXLimit()));
}

TEST(SfxReader, ProbeReadsAtMostItsBudget) {
  SfxOptions s;
  // The record table alone takes 1000 * 532 = 532,000 bytes here, so the probe has to stay within
  // its budget however many files are stored.
  s.files.assign(1000, "file");
  StringSource src(buildSfx(s));
  ASSERT_TRUE(ProbeSFX({}, &src, src.size()).has_value());
  EXPECT_LE(src.bytes, sfxQuickBytes);
}

// Borrows the inner source, which must outlive it.
class FailingSource : public PositionalSource {
 public:
  FailingSource(StringSource& inner, Failure f) : inner_(inner), f_(std::move(f)) {}
  ReadOutcome ReadAt(std::span<char> b, std::int64_t off) override {
    // The counter rises before the comparison, so two reads succeed and the third and later ones
    // fail. The probe must read at least three times for this test to mean anything.
    if (++reads_ > 2) return {0, f_};
    return inner_.ReadAt(b, off);
  }

 private:
  StringSource& inner_;
  Failure f_;
  int reads_ = 0;
};

TEST(SfxReader, SourceFailuresAndCancellationPassThrough) {
  StringSource inner(buildSfx({}));
  const Failure budget("budget ran out");
  FailingSource failing(inner, budget);
  auto r = ProbeSFX({}, &failing, inner.size());
  ASSERT_FALSE(r.has_value());
  // The caller must get the source's own failure back, not one that blames the file format.
  EXPECT_TRUE(r.error().is(budget));
  std::stop_source stop;
  // Stop is requested before the call and the inner source works, so cancellation is the only
  // cause of failure.
  stop.request_stop();
  r = ProbeSFX(platform::fs::Context(stop.get_token()), &inner, inner.size());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(platform::fs::errCancelled()));
}

}  // namespace
}  // namespace tarnwick::dunmere
