/*
 * Runs whole cleanups over a backup folder built from fixture files, on a fake clock, and judges
 * them by the verdict text, the folder names left and the number of grant and recheck calls. The
 * fixture plays the web service: its authorize callback grants whatever names a test puts in
 * remove_, and flags make later grants differ from the first. Failures during deletion come from a
 * wrapper root passed in through the options. Table tests rebuild the folder and call reset()
 * before each case, because the state of the fixture carries over from one run to the next.
 */
#include "host/dunmere/retention/cleanup.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/clock/clock.h"
#include "host/dunmere/examine/examine_set.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/retention/safe_removal.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/dunmere/examine/version_evidence.h"

namespace tarnwick::dunmere {
namespace {

using std::chrono::milliseconds;

constexpr const char* kCleanupFolder = "D:\\B";
// The two dated names differ only in the month, so kOld sorts before kNew; the expected name lists
// rely on that.
constexpr const char* kOld = "D_2024_01_02-03_04_05";
constexpr const char* kNew = "D_2024_02_02-03_04_05";
constexpr const char* kSite = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kHostId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Fails the removal of one entry with a sharing violation until the clock passes `until`.
class HeldOpenRoot : public RetentionDirectoryRoot {
 public:
  // `until` is a point on the monotonic clock, not a duration; a value equal to the present moment
  // therefore holds nothing.
  HeldOpenRoot(sessionfs::Root& root, base::Clock& clock, std::string held, std::chrono::steady_clock::time_point until)
      : inner_(root), clock_(clock), held_(std::move(held)), until_(until) {}
  platform::fs::Status Chmod(std::string_view n, unsigned m) override { return inner_.Chmod(n, m); }
  platform::fs::Result<platform::fs::FileInfo> Lstat(std::string_view n) override { return inner_.Lstat(n); }
  platform::fs::Status Remove(std::string_view n) override {
    // Refused tries count too, so with a held entry the number of calls exceeds the number of
    // entries removed.
    ++removes;
    if (n.ends_with(held_) && clock_.monotonic() < until_) return platform::fs::fail(platform::fs::Failure::fromWin32(32));
    // failAt is the 1-based number of the Remove call that fails, and 0 turns this off. The
    // failure carries no Windows error, so the sharing retry passes it on at once instead of
    // waiting.
    if (failAt > 0 && removes == failAt) return platform::fs::fail(platform::fs::Failure("injected removal failure"));
    return inner_.Remove(n);
  }
  platform::fs::Result<std::vector<platform::fs::FileInfo>> ReadDir(std::string_view n, int c) override { return inner_.ReadDir(n, c); }
  int removes = 0;
  int failAt = 0;

 private:
  // Whatever is not refused here goes on to the real session root, so the tests see true deletions
  // on disk.
  SessionRetentionRoot inner_;
  base::Clock& clock_;
  std::string held_;
  std::chrono::steady_clock::time_point until_;
};

// Holds the scripted service, the clock and the counters that the tests share. A test changes
// grant_, cfg_, remove_ or the callbacks first and then calls run(), which reads them at that
// moment.
class CleanupTest : public testing::SetTest {
 public:
  using SetTest::set;

  void SetUp() override {
    SetTest::SetUp();
    // The 60 s settle time and the retry pauses pass on the fake clock without another thread
    // having to move it.
    clock_.setAutoAdvanceForTesting(true);
    cfg_.Enabled = true;
    // Site and epoch agree with the plain grant built in reset(), so a case that wants a refusal
    // has to alter just one value.
    cfg_.SiteID = kSite;
    cfg_.HostID = kHostId;
    cfg_.Epoch = 7;
    cfg_.Settle = std::chrono::seconds(60);
    authorize_ = [this](const platform::fs::Context& ctx, const std::vector<LocalSet>& sets) -> platform::fs::Result<CleanupGrant> {
      ++grants_;
      // Overwritten on each call, so after a run it shows what the last grant request reported.
      reported_ = sets;
      // The edits below go into a copy, which keeps a raised revision from adding up over several
      // grants.
      CleanupGrant g = grant_;
      const auto now = std::chrono::duration_cast<milliseconds>(ctx.clock().now().time_since_epoch()).count();
      g.ServerTime = now;
      // Exactly the longest life a grant may have, counted from the same fake clock that the run
      // uses.
      g.Expires = now + 60000;
      // The first grant stays plain and the second and later ones differ, which imitates a service
      // that changes its mind between the plan and the move.
      if (grants_ > 1 && laterRevision_) g.Revision += 1;
      for (const auto& s : sets)
        if (std::find(remove_.begin(), remove_.end(), s.SetName) != remove_.end() && !(grants_ > 1 && dropFromPlan_))
          g.Remove.push_back({s.ManifestHash, s.SetName});
      return g;
    };
    reset();
  }
  // Back to a plain grant for the next case of a table.
  void reset() {
    // Both times stay 0 here because authorize_ fills them in on each call. remove_, reported_ and
    // authorize_ are not reset, so a case that depends on them must set them itself.
    grant_ = CleanupGrant{kSite, 7, 3, 0, 0, {}};
    cfg_.Settle = std::chrono::seconds(60);
    recheck_ = [this](const platform::fs::Context&) -> platform::fs::Status {
      ++rechecks_;
      return {};
    };
    grants_ = rechecks_ = 0;
    laterRevision_ = dropFromPlan_ = false;
  }

  // Each context shares stop_, so once a test has requested a stop, later runs in that test would
  // be cancelled as well.
  platform::fs::Context ctx() { return platform::fs::Context(stop_.get_token(), std::nullopt, &clock_); }
  std::string run(const RetentionOptions& options = {}) {
    auto r = CleanupInventoryWithOptionsForTesting(ctx(), kCleanupFolder, authorize_, recheck_, cfg_, options);
    return r ? "ok" : r.error().message();
  }
  bool present(const std::string& windowsPath) {
    struct stat st{};
    return ::lstat(host(windowsPath).c_str(), &st) == 0;
  }
  // A missing path gives -2 rather than -1, because -1 is a real time in the test of folder times
  // before 1970.
  std::int64_t modifiedSeconds(const std::string& windowsPath) {
    struct stat st{};
    return ::lstat(host(windowsPath).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -2;
  }
  std::vector<std::string> folderNames() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host(kCleanupFolder))) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
  }

  base::FakeClock clock_;
  std::stop_source stop_;
  PrepareConfig cfg_;
  CleanupGrant grant_;
  AuthorizeCallback authorize_;
  RecheckCallback recheck_;
  std::vector<std::string> remove_;
  std::vector<LocalSet> reported_;
  int grants_ = 0;
  int rechecks_ = 0;
  bool laterRevision_ = false;
  bool dropFromPlan_ = false;
};

// One grant gives the plan and the other two back the repeated checks around the move. Since
// reported_ keeps the latest request, its two entries show that the last request still named both
// sets.
TEST_F(CleanupTest, GrantedSetIsRemovedAfterThreeGrantsAndTheRestStays) {
  set(kCleanupFolder, kOld);
  set(kCleanupFolder, kNew);
  remove_ = {kOld};
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(grants_, 3);
  EXPECT_EQ(rechecks_, 2);
  ASSERT_EQ(reported_.size(), 2u);
  EXPECT_EQ(reported_[0].SetName, kOld);
  EXPECT_EQ(folderNames(), std::vector<std::string>{kNew});
}

TEST_F(CleanupTest, NothingToRemoveNeedsNoChecks) {
  dir(kCleanupFolder);
  EXPECT_EQ(run(), "ok");
  // With no dated set in the folder the service is not asked at all.
  EXPECT_EQ(grants_, 0);
  set(kCleanupFolder, kOld);
  grant_.SiteID = "another site";  // an empty plan is not checked at all
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(grants_, 1);
  EXPECT_TRUE(present(std::string(kCleanupFolder) + "\\" + kOld));
}

// Each case breaks one condition of an otherwise good removal. The final name list must be exactly
// the one set, which also proves that no hold folder is left behind.
TEST_F(CleanupTest, RefusalsLeaveTheSetInPlace) {
  struct Case {
    const char* name;
    std::function<void(CleanupTest&)> arrange;
    const char* text;
  };
  const Case cases[] = {
      {"grant for another site", [](CleanupTest& t) { t.grant_.SiteID = "another"; }, "invalid cleanup grant"},
      {"settle below a second", [](CleanupTest& t) { t.cfg_.Settle = std::chrono::milliseconds(999); },
       "retention settling interval must be at least one second"},
      {"new revision before the move", [](CleanupTest& t) { t.laterRevision_ = true; }, "cleanup authority changed"},
      {"set dropped from the plan", [](CleanupTest& t) { t.dropFromPlan_ = true; }, "cleanup plan changed"},
      {"recheck refuses", [](CleanupTest& t) { t.recheck_ = [](const platform::fs::Context&) -> platform::fs::Status {
                                                 return platform::fs::fail(platform::fs::Failure("cleanup authority changed"));
                                               }; },
       "cleanup authority changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host(kCleanupFolder));
    set(kCleanupFolder, kOld);
    // The reset must come before arrange, or it would wipe out the change that makes the case
    // fail.
    reset();
    remove_ = {kOld};
    c.arrange(*this);
    EXPECT_EQ(run(), c.text);
    EXPECT_EQ(folderNames(), std::vector<std::string>{kOld});
  }
}

TEST_F(CleanupTest, GrantListingWhatWasNotReportedRemovesNothing) {
  set(kCleanupFolder, kOld);
  // The name is one that was reported but the hash is not, so the grant has to match on both and
  // not on the name alone.
  authorize_ = [](const platform::fs::Context& ctx, const std::vector<LocalSet>& sets) -> platform::fs::Result<CleanupGrant> {
    const auto now = std::chrono::duration_cast<milliseconds>(ctx.clock().now().time_since_epoch()).count();
    return CleanupGrant{kSite, 7, 3, now + 1000, now, {{std::string(64, 'a'), sets[0].SetName}}};
  };
  EXPECT_EQ(run(), "cleanup identity mismatch");
  EXPECT_EQ(folderNames(), std::vector<std::string>{kOld});
}

TEST_F(CleanupTest, GrantLifeIsAtMostOneMinute) {
  const auto wall = std::chrono::system_clock::time_point(milliseconds(1700000000000));
  const auto mono = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  // The request starts at 5 h on the monotonic clock and the answer arrives 400 ms later on both
  // clocks.
  const Moment started{wall, mono};
  const Moment received{wall + milliseconds(400), mono + milliseconds(400)};
  struct Case {
    std::int64_t serverTime, expires;
    std::optional<milliseconds> remaining;  // after received
  };
  const std::int64_t t = 1700000000000;
  // A life of 60000 ms counts from the start of the request, so 59600 ms remain at receipt, while
  // 300 ms are already over by then. With server time 0 the life counts from receipt, and t +
  // 60400 leaves the full 60000. In the last case the two values are only 59999 apart, within the
  // limit, yet the grant is refused, so checking the difference alone is not enough.
  const Case cases[] = {
      {t, t + 60000, milliseconds(59600)},   // the round trip is taken off
      {t, t + 60001, std::nullopt},
      {t, t, std::nullopt},
      {t, t + 300, std::nullopt},            // spent on the way
      {0, t + 400 + 60000, milliseconds(60000)},  // no server time: the Host's clock at receipt
      {-1, t, std::nullopt},
      {9223372036854715808, 9223372036854775807, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires - c.serverTime);
    auto d = cleanupDeadline(CleanupGrant{kSite, 7, 1, c.expires, c.serverTime, {}}, started, received);
    if (!c.remaining) {
      EXPECT_FALSE(d.has_value());
      continue;
    }
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d - received.mono, *c.remaining);
  }
}

TEST_F(CleanupTest, LeftoverHoldIsPutBackAndAsksForAFreshSync) {
  set(std::string(kCleanupFolder) + "\\.dunmere-retention-17", kOld);
  dir(std::string(kCleanupFolder) + "\\.dunmere-retention-18");
  // Recovery itself ends the run with this failure, before any grant is requested; the run after
  // it finds no hold folder and goes through normally. The empty hold folder is cleared along with
  // the full one.
  EXPECT_EQ(run(), "retention recovery restored; fresh sync required");
  EXPECT_EQ(grants_, 0);
  EXPECT_EQ(folderNames(), std::vector<std::string>{kOld});
  EXPECT_EQ(run(), "ok");
}

TEST_F(CleanupTest, HoldFoldersItCannotReadAreNeverTouched) {
  const std::string hold = std::string(kCleanupFolder) + "\\.dunmere-retention-5";
  struct Case {
    const char* name;
    std::function<void(CleanupTest&)> arrange;
    const char* text;
  };
  // A hold folder is put back only when its content leaves no doubt: one dated set whose name is
  // still free. Each case here breaks that and must stop the run with everything left where it
  // was.
  const Case cases[] = {
      {"two sets", [&](CleanupTest& t) { t.set(hold, kOld); t.set(hold, kNew); }, "ambiguous retention recovery directory"},
      {"a file", [&](CleanupTest& t) { t.file(hold + "\\notes.txt", "x"); }, "ambiguous retention recovery directory"},
      {"undated folder", [&](CleanupTest& t) { t.dir(hold + "\\Other"); }, "ambiguous retention recovery directory"},
      {"junction", [&](CleanupTest& t) { t.dir(hold); t.reparse(hold, platform::fs::kTagMountPoint); }, "unsafe retention recovery directory"},
      {"file named like a hold", [&](CleanupTest& t) { t.file(hold, "x"); }, "unsafe retention recovery directory"},
      {"name taken again", [&](CleanupTest& t) { t.set(hold, kOld); t.set(kCleanupFolder, kOld); }, "retention recovery name already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host(kCleanupFolder));
    dir(kCleanupFolder);
    reset();
    c.arrange(*this);
    // Taken after arrange, so the comparison includes the hold itself; it covers the names
    // directly in the backup folder, not what lies inside them.
    const auto before = folderNames();
    EXPECT_EQ(run(), c.text);
    EXPECT_EQ(folderNames(), before);
    EXPECT_EQ(grants_, 0);
  }
}

TEST_F(CleanupTest, SharingViolationIsWaitedOutForEightSeconds) {
  // With 3 s the pauses of 0.1, 0.2, 0.4, 0.8, 1 and 1 s add up to 3.5 s and the next try
  // succeeds. With 10 s the 8 s window closes first and the sharing violation is returned.
  for (const int heldSeconds : {3, 10}) {
    SCOPED_TRACE(heldSeconds);
    std::filesystem::remove_all(host(kCleanupFolder));
    set(kCleanupFolder, kOld);
    reset();
    remove_ = {kOld};
    std::chrono::steady_clock::time_point started;
    RetentionOptions options;
    options.removalRoot = [&](sessionfs::Root& root) {
      // The holding time starts when the root is made, not when the run starts, so the settle wait
      // before it does not use it up.
      started = clock_.monotonic();
      return std::make_unique<HeldOpenRoot>(root, clock_, "", started + std::chrono::seconds(heldSeconds));
    };
    const std::string verdict = run(options);
    if (heldSeconds == 3) {
      EXPECT_EQ(verdict, "ok");
      EXPECT_TRUE(folderNames().empty());
      continue;
    }
    EXPECT_EQ(verdict, "remove retained tree: " + platform::fs::Failure::fromWin32(32).message());
    const auto elapsed = clock_.monotonic() - started;
    EXPECT_GE(elapsed, std::chrono::seconds(8));
    // The upper bound shows that the run gave up at the first held entry; going on to a second one
    // would have cost another 8 s window.
    EXPECT_LT(elapsed, std::chrono::seconds(9));
    // Every entry was held, so nothing was deleted: the set is back under its name.
    EXPECT_EQ(folderNames(), std::vector<std::string>{kOld});
  }
}

// A set that lost entries before its removal stopped is never put back under its dated
// name, where it would pass as a backup; a later run finishes its removal while deletion
// is still allowed, and only then stops asking for a review.
TEST_F(CleanupTest, PartlyRemovedSetNeverComesBackAsABackupAndALaterRunFinishesIt) {
  // Removals in order: the two files and the Data folder (in directory order), the set
  // folder, then the empty hold folder.
  for (int failAt = 1; failAt <= 5; ++failAt) {
    SCOPED_TRACE(failAt);
    std::filesystem::remove_all(host(kCleanupFolder));
    set(kCleanupFolder, kOld);
    set(kCleanupFolder, kNew);
    reset();
    remove_ = {kOld};
    RetentionOptions options;
    options.removalRoot = [&](sessionfs::Root& root) {
      // The end time is the present moment, so no entry is held and only failAt causes a failure.
      auto r = std::make_unique<HeldOpenRoot>(root, clock_, "-", clock_.monotonic());
      r->failAt = failAt;
      return r;
    };
    const std::string verdict = run(options);
    auto names = folderNames();
    EXPECT_TRUE(std::find(names.begin(), names.end(), kNew) != names.end());  // never touched
    if (failAt == 1) {
      // Nothing was deleted yet: the set is back under its name.
      EXPECT_EQ(verdict, "remove retained tree: injected removal failure");
      EXPECT_EQ(names, (std::vector<std::string>{kOld, kNew}));
      continue;
    }
    // From the second removal on, at least one file is gone, so the dated name must not reappear.
    EXPECT_TRUE(std::find(names.begin(), names.end(), kOld) == names.end());
    // Cleared so that the checks below count only the grants of the runs that follow.
    grants_ = 0;
    if (failAt <= 4) {
      EXPECT_EQ(verdict, "remove retained tree: injected removal failure");
      // While the service no longer allows deletion, later runs leave the remains as they
      // are, never report them, and still clean up the other sets under their grants;
      // each such run ends asking for the review.
      recheck_ = [](const platform::fs::Context&) -> platform::fs::Status { return platform::fs::fail(platform::fs::Failure("cleanup authority changed")); };
      EXPECT_EQ(run(), "partly removed retention set requires review");
      EXPECT_EQ(folderNames(), names);
      // remove_ still names kOld, but that set is not reported any more, so the plan is empty and
      // one request is all the run makes.
      EXPECT_EQ(grants_, 1);
      for (const auto& s : reported_) EXPECT_NE(s.SetName, kOld);
      // Deletion allowed again: the run cleans up the others, then finishes the removal,
      // and the review is over.
      reset();
      remove_ = {kNew};
      EXPECT_EQ(run(), "ok");
      EXPECT_GT(grants_, 0);
      // Both kNew and the remains of kOld are gone, and so is the hold folder that kept them.
      EXPECT_TRUE(folderNames().empty());
      EXPECT_EQ(run(), "ok");
    } else {
      // The set went; only its empty hold folder stayed, which the next run clears.
      EXPECT_EQ(verdict, "injected removal failure");
      // Clearing an empty hold folder counts as a recovery too, so this run stops before asking
      // for a grant and kNew stays.
      EXPECT_EQ(run(), "retention recovery restored; fresh sync required");
      EXPECT_EQ(folderNames(), std::vector<std::string>{kNew});
      EXPECT_EQ(grants_, 0);
    }
  }
}

TEST_F(CleanupTest, SetOfFoldersOnlyGoesWithoutAGrantOnceAnHourOld) {
  const std::string remnant = std::string(kCleanupFolder) + "\\" + kOld;
  dir(remnant + "\\a\\b");
  dir(remnant + "\\c");
  auto age = [&](const std::string& path, std::chrono::minutes ago) {
    // Ages are set relative to the fake clock, because the run judges them by that clock and not
    // by real time.
    const auto t = std::chrono::duration_cast<std::chrono::seconds>((clock_.now() - ago).time_since_epoch()).count();
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host(path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  for (const auto* p : {"\\a\\b", "\\a", "\\c", ""}) age(remnant + p, std::chrono::minutes(120));
  // A single folder of 30 minutes, deep or not, keeps the whole remnant although the others are
  // two hours old.
  age(remnant + "\\c", std::chrono::minutes(30));
  EXPECT_EQ(run(), "ok");
  EXPECT_TRUE(present(remnant + "\\a\\b"));
  age(remnant + "\\c", std::chrono::minutes(120));
  age(remnant, std::chrono::minutes(120));
  EXPECT_EQ(run(), "ok");
  EXPECT_FALSE(present(remnant));
  EXPECT_EQ(grants_, 0);
  // Only the second run got as far as the recheck; the first one left the remnant before asking.
  EXPECT_EQ(rechecks_, 1);
}

TEST_F(CleanupTest, AFolderTimeBeyondTheClockIsNeverSettledAndOneBefore1970Is) {
  const std::string remnant = std::string(kCleanupFolder) + "\\" + kOld;
  // In nanoseconds 9300000000 s is 9.3e18, above the signed 64-bit limit of about 9.22e18, and
  // 15000000000 s is further above it. Both would wrap to a time before 1970 and look long
  // settled, so the age must be compared without that conversion.
  const struct {
    std::int64_t seconds;
    bool removed;
  } cases[] = {
      {-1, true},                      // 1969
      {0, true},
      {9300000000, false},             // 2264: as nanoseconds it wraps to 1677
      {15000000000, false},            // 2445
  };
  for (const auto& c : cases) {
    dir(remnant + "\\only");
    struct timespec times[2] = {{static_cast<time_t>(c.seconds), 0}, {static_cast<time_t>(c.seconds), 0}};
    // Times are written after the folders exist, since creating the inner folder updates the time
    // of the outer one.
    for (const auto* p : {"\\only", ""}) {
      // A file system may accept a time and store another, so the value is read back; a mismatch
      // skips the rest of the test, including the remaining cases.
      if (utimensat(AT_FDCWD, host(remnant + p).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 || modifiedSeconds(remnant + p) != c.seconds)
        GTEST_SKIP() << "this file system does not keep the time " << c.seconds;
    }
    EXPECT_EQ(run(), "ok") << c.seconds;
    EXPECT_EQ(!present(remnant), c.removed) << c.seconds;
  }
}

TEST_F(CleanupTest, SettleWaitEndsOnCancellationWithNothingMoved) {
  set(kCleanupFolder, kOld);
  remove_ = {kOld};
  // With auto-advance off nothing moves the clock, so the settle wait can end only through the
  // stop request.
  clock_.setAutoAdvanceForTesting(false);
  // Waiting for a sleeper makes the stop arrive during the settle wait and not before the run has
  // begun. The run must reach a wait, or the join below would not return.
  std::thread canceller([&] {
    while (clock_.sleepersForTesting() == 0) std::this_thread::yield();
    stop_.request_stop();
  });
  EXPECT_EQ(run(), platform::fs::errCancelled().message());
  canceller.join();
  EXPECT_EQ(folderNames(), std::vector<std::string>{kOld});
}

}  // namespace
}  // namespace tarnwick::dunmere
