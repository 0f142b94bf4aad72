/*
 * Checks the stepwise search for backup folders, from matching one pattern component up to a run
 * with the real probe and a spool folder. A test plants files through the fixture, builds a
 * DiscoverySearch from scopes, a spool path and a probe, and calls Step until State is no longer
 * "searching". The probe judges a directory entry; the search decides what to enter and gathers
 * candidates, reasons and counts into the result. Tests that need just the end result go through
 * SearchTest::run, while those that change something in mid-search call Step themselves with a
 * budget of 1.
 */
#include "host/dunmere/discovery/discovery_search.h"

#include <algorithm>
#include <filesystem>

#include "host/dunmere/discovery/backup_probe.h"
#include "host/dunmere/examine/tests/set_fixture.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::fail;
using platform::fs::FailureKind;

// Matching ignores case and covers the whole name: "Desktop" takes "desktop" but not "Desktops". A
// star stands for a run of characters, the empty one included, so "*" takes "" and "a*b*c" takes
// "aXXbYc" by filling its stars with "XX" and "Y".
TEST(DiscoveryComponent, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"Back*", "Backups", true}, {"Back*", "BACKUP", true},  {"Back*", "OldBackups", false},
      {"*", "anything", true},    {"*", "", true},            {"", "", true},
      {"a*b*c", "aXXbYc", true},  {"a*b*c", "aXXbY", false},  {"*ups", "Backups", true},
      {"Desktop", "desktop", true}, {"Desktop", "Desktops", false}, {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DiscoveryComponentMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// The result travels inside the Failure, so a caller several wraps up can still recover the
// candidates. The message carries the state word, whereas the sentinel has a text of its own; code
// that asks whether a search was incomplete must therefore use is() and not compare messages.
TEST(DiscoveryErrorTest, CarriesItsResultThroughWrappingAndUnwrapsToTheSentinel) {
  DiscoveryError e;
  e.Result = emptyDiscovery("blocked", {"access-denied"});
  e.Result.Candidates.push_back({.Path = "D:\\Backups", .Kind = "backup-directory"});
  e.Result.CandidateCount = 1;
  e.SearchRevision = 7;
  e.Protocol = 1;
  const Failure f = e.failure();
  EXPECT_EQ(f.message(), "backup discovery blocked");
  EXPECT_TRUE(f.is(ErrDiscoveryIncomplete()));
  EXPECT_EQ(ErrDiscoveryIncomplete().message(), "backup search incomplete");
  e.Result.State = "failed";  // the failure holds its own copy

  const Failure outer = Failure::wrap("configuration check: %w", f);
  EXPECT_EQ(outer.message(), "configuration check: backup discovery blocked");
  const DiscoveryError* carried = asDiscoveryError(outer);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->Result.State, "blocked");
  EXPECT_EQ(carried->Result.Reasons, std::vector<std::string>{"access-denied"});
  ASSERT_EQ(carried->Result.Candidates.size(), 1u);
  EXPECT_EQ(carried->SearchRevision, 7);
  EXPECT_EQ(carried->Protocol, 1);

  // Neither another failure nor the bare sentinel carries a result.
  EXPECT_EQ(asDiscoveryError(Failure("backup discovery blocked")), nullptr);
  EXPECT_EQ(asDiscoveryError(Failure::wrap("%w", ErrDiscoveryIncomplete())), nullptr);
}

// A probe that makes the listed folder a candidate for every entry named "SET", and
// stops at entries named "STOP".
Result<ProbeOutcome> setProbe(const platform::fs::Context&, const DiscoveryEntry& e) {
  ProbeOutcome out;
  // The candidate is the folder that holds the entry, not the entry: D:\Backups\SET yields
  // D:\Backups.
  if (e.Entry.name == "SET") out.candidate = DiscoveryCandidate{.Path = e.Directory, .Kind = "backup-directory"};
  if (e.Entry.name == "STOP") out.stop = true;
  return out;
}

class SearchTest : public testing::SetTest {
 protected:
  // Drives a search to its end and closes it. If New refuses the scopes, the expectation fails and
  // a default result comes back, so this suits scopes that should be accepted. The bound of 100000
  // steps turns a search that never ends into a result still in State "searching", which a State
  // check in the caller then catches.
  DiscoveryResult run(const std::vector<DiscoveryScope>& scopes, DiscoveryProbe probe = setProbe,
                      const std::string& spool = "") {
    auto s = DiscoverySearch::New(scopes, spool, std::move(probe));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    if (!s) return {};
    DiscoveryResult r;
    for (int i = 0; i < 100000 && (r = (*s)->Step({}, 256)).State == "searching"; ++i) {
    }
    EXPECT_TRUE((*s)->Close().has_value());
    return r;
  }
  static std::vector<std::string> paths(const DiscoveryResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.Candidates) out.push_back(c.Path);
    return out;
  }
};

// Too many scopes is a resource refusal, while a bad component or a relative root is Invalid. An
// overlong pattern counts as Invalid too, although it also exceeds a count.
TEST_F(SearchTest, ConstructionRefusesBadScopes) {
  const std::vector<std::string> tooLong(513, "a");
  struct Case {
    const char* what;
    std::vector<DiscoveryScope> scopes;
    bool resource;
  };
  const Case cases[] = {
      {"65 scopes", std::vector<DiscoveryScope>(65, DiscoveryScope{"D:\\", {}}), true},
      {"513 components", {{"D:\\", tooLong}}, false},
      {"question mark", {{"D:\\", {"a?b"}}}, false},
      {"double star", {{"D:\\", {"a**"}}}, false},
      {"dot-dot", {{"D:\\", {".."}}}, false},
      {"relative root", {{"relative\\path", {}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = DiscoverySearch::New(c.scopes, "", setProbe);
    ASSERT_FALSE(s.has_value());
    // Checked in both directions: the 65-scope case must match the sentinel and the others must
    // not.
    EXPECT_EQ(s.error().is(errDiscoveryResource()), c.resource);
    if (!c.resource) {
      EXPECT_TRUE(s.error().hasKind(FailureKind::Invalid));
    }
  }
  // A null probe is refused even with nothing to search. An empty scope list with a real probe is
  // valid and is complete on its first step.
  EXPECT_FALSE(DiscoverySearch::New({}, "", nullptr).has_value());
  auto none = DiscoverySearch::New({}, "", setProbe);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)->Step({}, 1).State, "complete");
}

// A file lying directly in Backups is enough for the final star, so D:\Backups is a candidate
// along with the folders below it. OldBackups holds a SET too but fails the first component. The
// lists are compared in order, parent before child.
TEST_F(SearchTest, CandidatesComeFromFoldersMatchingTheWholePattern) {
  file("D:\\SET", "");                     // the scope root itself: discarded
  file("D:\\Backups\\SET", "");            // directly inside Backups
  file("D:\\Backups\\a\\SET", "");
  file("D:\\Backups\\a\\b\\SET", "");
  file("D:\\Backups\\STOP\\SET", "");      // the probe stops there: not entered
  file("D:\\OldBackups\\SET", "");
  auto r = run({{"D:\\", {"Backups", "*"}}});
  EXPECT_EQ(r.State, "complete");
  EXPECT_EQ(paths(r), (std::vector<std::string>{"D:\\Backups", "D:\\Backups\\a", "D:\\Backups\\a\\b"}));
  EXPECT_EQ(r.CandidateCount, 3);
  EXPECT_TRUE(r.Reasons.empty());

  auto prefix = run({{"D:\\", {"Back*"}}});
  // Once "Back*" has matched, the whole subtree is searched, Backups itself included.
  EXPECT_EQ(paths(prefix), (std::vector<std::string>{"D:\\Backups", "D:\\Backups\\a", "D:\\Backups\\a\\b"}));
}

TEST_F(SearchTest, MissingRootAndBudget) {
  // An absent root is not an error: the search completes with no directory counted and no reason
  // given.
  auto missing = run({{"E:\\Nowhere", {"x"}}});
  EXPECT_EQ(missing.State, "complete");
  EXPECT_EQ(missing.DirectoriesChecked, 0);
  EXPECT_TRUE(missing.Reasons.empty());

  for (int i = 0; i < 40; ++i) dir("D:\\W\\" + std::to_string(i));
  auto s = DiscoverySearch::New({{"D:\\W", {}}}, "", setProbe);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->Step({}, 0).DirectoriesChecked, 1);  // a budget of 0 runs one page
  // The count runs over the whole search: one directory from the step before plus the three this
  // budget allows makes 4. The 40 subfolders ensure that the work does not run out first.
  EXPECT_EQ((*s)->Step({}, 3).DirectoriesChecked, 4);
}

// How a link is treated depends on how the pattern reached it. At a component spelled out in full
// it blocks the search with "unsafe-path"; met through a star or below the pattern it is passed
// over and the search completes. D:\Target matches none of these patterns, so its SET could yield
// a candidate only through a link.
TEST_F(SearchTest, LinksAreNeverFollowed) {
  dir("D:\\Target");
  file("D:\\Target\\SET", "");
  struct Case {
    const char* what;
    std::function<void(SearchTest&)> plant;
    DiscoveryScope scope;
    const char* reason;  // "" when the link is skipped silently
  };
  const Case cases[] = {
      {"symbolic link named by the pattern",
       [](SearchTest& t) { std::filesystem::create_directory_symlink(t.host("D:\\Target"), t.host("D:\\Backups")); },
       {"D:\\", {"Backups"}}, "unsafe-path"},
      {"junction named by the pattern",
       [](SearchTest& t) {
         t.dir("D:\\Backups");
         t.file("D:\\Backups\\SET", "");
         t.reparse("D:\\Backups", platform::fs::kTagMountPoint);
       },
       {"D:\\", {"Backups"}}, "unsafe-path"},
      {"link matched through a star",
       [](SearchTest& t) { std::filesystem::create_directory_symlink(t.host("D:\\Target"), t.host("D:\\Backups")); },
       {"D:\\", {"Back*"}}, ""},
      {"mount point below the pattern",
       [](SearchTest& t) {
         t.dir("D:\\Backups\\mnt");
         t.file("D:\\Backups\\mnt\\SET", "");
         t.reparse("D:\\Backups\\mnt", platform::fs::kTagMountPoint);
       },
       {"D:\\", {"Backups"}}, ""},
      {"link below the pattern",
       [](SearchTest& t) {
         t.dir("D:\\Backups");
         std::filesystem::create_directory_symlink(t.host("D:\\Target"), t.host("D:\\Backups\\in"));
       },
       {"D:\\", {"Backups"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link and not what it points to, so D:\Target and its SET survive from
    // one case to the next.
    std::filesystem::remove_all(host("D:\\Backups"));
    c.plant(*this);
    auto r = run({c.scope});
    EXPECT_TRUE(r.Candidates.empty()) << (r.Candidates.empty() ? "" : r.Candidates[0].Path);
    if (*c.reason) {
      EXPECT_EQ(r.State, "blocked");
      EXPECT_EQ(r.Reasons, std::vector<std::string>{c.reason});
    } else {
      EXPECT_EQ(r.State, "complete");
      EXPECT_TRUE(r.Reasons.empty());
    }
  }
}

TEST_F(SearchTest, VolumeMetadataFoldersAreProbedButNotEnteredAtTheRoot) {
  file("D:\\System Volume Information\\SET", "");
  file("D:\\$recycle.bin\\SET", "");
  file("D:\\deeper\\System Volume Information\\SET", "");
  std::vector<std::string> probed;
  auto r = run({{"D:\\", {}, true}}, [&](const platform::fs::Context& ctx, const DiscoveryEntry& e) {
    probed.push_back(e.Entry.name);
    return setProbe(ctx, e);
  });
  EXPECT_EQ(paths(r), std::vector<std::string>{"D:\\deeper\\System Volume Information"});
  // Once, as an entry of D:\. Not entering a folder does not excuse it from the probe.
  EXPECT_EQ(std::count(probed.begin(), probed.end(), "$recycle.bin"), 1);
}

// A candidate is tied to the folder that was listed, not to its path. The swap leaves the same
// path with the same contents, so only the folder's identity differs, and that alone must withdraw
// the candidate and block the search.
TEST_F(SearchTest, ReplacedCandidateFolderIsBlocked) {
  file("D:\\Backups\\SET", "");
  auto s = DiscoverySearch::New({{"D:\\", {"Backups"}}}, "", setProbe);
  ASSERT_TRUE(s.has_value());
  DiscoveryResult r;
  while ((r = (*s)->Step({}, 1)).CandidateCount == 0) ASSERT_EQ(r.State, "searching");
  // The swap has to land after the candidate is found and before the search ends. Had the search
  // finished here, no later step would look at the folder again and the test would prove nothing.
  ASSERT_EQ(r.State, "searching");
  std::filesystem::rename(host("D:\\Backups"), host("D:\\Moved"));
  dir("D:\\Backups");
  file("D:\\Backups\\SET", "");
  while ((r = (*s)->Step({}, 1)).State == "searching") {
  }
  EXPECT_EQ(r.State, "blocked");
  EXPECT_TRUE(r.Candidates.empty());
  // Looked up in the list and not compared exactly, so further reasons may stand beside it.
  EXPECT_NE(std::find(r.Reasons.begin(), r.Reasons.end(), "unsafe-path"), r.Reasons.end());
}

TEST_F(SearchTest, ProbeReasonsAndLimits) {
  // A folder with a candidate keeps a stopped set's word as its own warning.
  file("D:\\A\\SET", "");
  file("D:\\A\\BAD", "");
  file("D:\\B\\BAD", "");
  auto probe = [](const platform::fs::Context& ctx, const DiscoveryEntry& e) -> Result<ProbeOutcome> {
    // The three names cover the ways a probe can complain: a word with a stop, a word without one,
    // and an outright failure.
    if (e.Entry.name == "BAD") return ProbeOutcome{std::nullopt, "unsupported-backup-format", true};
    if (e.Entry.name == "ODD") return ProbeOutcome{std::nullopt, "odd-word", false};
    if (e.Entry.name == "ERR") return fail(FailureKind::Permission);
    return setProbe(ctx, e);
  };
  auto r = run({{"D:\\A", {}}}, probe);
  EXPECT_EQ(r.State, "complete");
  ASSERT_EQ(r.Candidates.size(), 1u);
  EXPECT_EQ(r.Candidates[0].MetadataWarnings, std::vector<std::string>{"unsupported-backup-format"});
  // D:\B has no candidate to carry the word, so the same word that was a warning in D:\A becomes a
  // reason here and blocks the search.
  auto alone = run({{"D:\\B", {}}}, probe);
  EXPECT_EQ(alone.State, "blocked");
  EXPECT_EQ(alone.Reasons, std::vector<std::string>{"unsupported-backup-format"});
  file("D:\\C\\ODD", "");
  file("D:\\C\\ERR\\SET", "");
  auto odd = run({{"D:\\C", {}}}, probe);
  // "odd-word" does not reach the result. The probe's word and the Permission failure come out as
  // the two reasons listed here.
  EXPECT_EQ(odd.Reasons, (std::vector<std::string>{"access-denied", "filesystem-error"}));
  EXPECT_EQ(paths(odd), std::vector<std::string>{"D:\\C\\ERR"});  // an erring entry is still entered

  // One folder more than the 1024 candidates a result holds. Going over ends the search as
  // "failed", but the candidates already found stay in the result.
  for (int i = 0; i < 1025; ++i) file("D:\\Many\\" + std::to_string(i) + "\\SET", "");
  auto many = run({{"D:\\Many", {}}});
  EXPECT_EQ(many.State, "failed");
  EXPECT_EQ(many.Reasons, std::vector<std::string>{"resource-limit"});
  EXPECT_EQ(many.CandidateCount, 1024);
}

TEST_F(SearchTest, CancelledContextFailsKeepingCandidates) {
  file("D:\\Backups\\SET", "");
  // The deeper folders keep the search going after the first candidate, so the cancelled Step
  // still has work ahead of it.
  file("D:\\Backups\\a\\b\\c", "");
  auto s = DiscoverySearch::New({{"D:\\", {}}}, "", setProbe);
  ASSERT_TRUE(s.has_value());
  DiscoveryResult r;
  while ((r = (*s)->Step({}, 1)).CandidateCount == 0) {
  }
  std::stop_source stop;
  stop.request_stop();
  // The stop was requested before this call, so the budget of 8 does not matter. Unlike a replaced
  // folder, a cancellation leaves the candidate in place.
  r = (*s)->Step(platform::fs::Context(stop.get_token()), 8);
  EXPECT_EQ(r.State, "failed");
  EXPECT_EQ(r.Reasons, std::vector<std::string>{"cancelled"});
  EXPECT_EQ(r.CandidateCount, 1);
}

// Each user's Desktop shows another outcome: tech yields a candidate, other yields nothing, and
// third yields a reason. The damaged set blocks the result without taking tech's candidate away.
TEST_F(SearchTest, RealProbeThroughASpool) {
  const std::string spool = "C:\\ProgramData\\Tarnwick\\discovery";
  dir(spool, 0700);
  set("D:\\Users\\tech\\Desktop\\Backups", "D_2024_01_01-00_00_00");
  // A lower-case set with evidence makes nothing a candidate and is not entered.
  const auto lower = set("D:\\Users\\other\\Desktop", "d_2024_01_03-00_00_00");
  set(lower, "D_2024_01_04-00_00_00");
  // A damaged self-extracting set is reported and not entered.
  const auto damaged = set("D:\\Users\\third\\Desktop\\Old", "D_2024_01_07-00_00_00", "");
  file(damaged + "\\EP_Data.exe", std::string(300, 'x'));
  set(damaged, "D_2024_01_08-00_00_00");
  auto r = run({{"D:\\", {"Users", "*", "Desktop"}}}, ProbeBackupDirectory, spool);
  EXPECT_EQ(r.State, "blocked");
  EXPECT_EQ(paths(r), std::vector<std::string>{"D:\\Users\\tech\\Desktop\\Backups"});
  EXPECT_EQ(r.Reasons, std::vector<std::string>{"unsupported-backup-format"});
  std::vector<std::string> left;
  // run has already closed the search, so this lists what Close leaves behind: the lock file stays
  // and the queue's job folder is gone.
  for (auto& e : std::filesystem::directory_iterator(host(spool))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"owner.lock"});
}

}  // namespace
}  // namespace tarnwick::dunmere
