/*
 * Runs the retention removal functions on real files through a wrapper that can refuse a removal,
 * simulate a sharing conflict or change the disk between attempts. The wrapper records the names
 * it is asked to remove or make writable, and otherwise passes calls on to a session root opened
 * on the test folder. Time comes from a fake clock that advances by itself, so the retry tests can
 * check exact pauses. The wrapper's switches must be set before the removal call they are to
 * affect.
 */
#include "host/dunmere/retention/safe_removal.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/clock/clock.h"
#include "host/dunmere/examine/tests/set_fixture.h"
#include "host/sessionfs/path_ops.h"

namespace tarnwick::dunmere {
namespace {


constexpr const char* kRemovalFolder = "D:\\B";

// Answers for a few names differently, and counts what was asked.
class ScriptedRoot : public RetentionDirectoryRoot {
 public:
  explicit ScriptedRoot(sessionfs::Root& root) : inner_(root) {}
  // Clearing the flag lets the next removal of the same name through, as a real change of mode
  // would.
  platform::fs::Status Chmod(std::string_view n, unsigned m) override {
    chmods.emplace_back(n);
    readOnly = false;
    return inner_.Chmod(n, m);
  }
  platform::fs::Result<platform::fs::FileInfo> Lstat(std::string_view n) override { return inner_.Lstat(n); }
  // The attempt is recorded before any refusal, and the read-only refusal comes ahead of the hook
  // and the sharing failure. With sharing set, the hook still runs but the entry stays on disk.
  platform::fs::Status Remove(std::string_view n) override {
    removed.emplace_back(n);
    if (readOnly && n == readOnlyName) return platform::fs::fail(platform::fs::Failure::fromErrno(EACCES));
    if (beforeRemove) beforeRemove(n);
    if (sharing) return platform::fs::fail(platform::fs::Failure::fromWin32(33));
    return inner_.Remove(n);
  }
  platform::fs::Result<std::vector<platform::fs::FileInfo>> ReadDir(std::string_view n, int c) override { return inner_.ReadDir(n, c); }

  std::vector<std::string> removed, chmods;
  bool readOnly = false;
  std::string readOnlyName;
  bool sharing = false;
  std::function<void(std::string_view)> beforeRemove;

 private:
  SessionRetentionRoot inner_;
};

class SafeRemovalTest : public testing::SetTest {
 protected:
  void SetUp() override {
    SetTest::SetUp();
    clock_.setAutoAdvanceForTesting(true);
    dir(kRemovalFolder);
  }
  platform::fs::Context ctx() { return platform::fs::Context(stop_.get_token(), std::nullopt, &clock_); }
  sessionfs::Root open() {
    auto r = sessionfs::OpenRoot(kRemovalFolder);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  // Uses lstat so that a link counts as present by itself, whether or not its target exists.
  bool present(const std::string& p) {
    struct stat st{};
    return ::lstat(host(p).c_str(), &st) == 0;
  }
  base::FakeClock clock_;
  std::stop_source stop_;
};

TEST_F(SafeRemovalTest, TreeGoesDeepestFirstAndLinksAreNeverFollowed) {
  file("D:\\B\\set\\a\\one.txt", "1");
  file("D:\\B\\set\\two.txt", "2");
  file("D:\\Outside\\keep.txt", "keep");
  auto root = open();
  ScriptedRoot scripted(root);
  std::int64_t count = 0;
  ASSERT_TRUE(removeRetainedTree(ctx(), scripted, "set", &count).has_value());
  EXPECT_FALSE(present("D:\\B\\set"));
  // The count takes in folders and the root itself: one.txt, a, two.txt and set make 4.
  EXPECT_EQ(count, 4);

  // A junction is removed itself; what it points to is never entered.
  dir("D:\\B\\set\\mnt");
  reparse("D:\\B\\set\\mnt", platform::fs::kTagMountPoint);
  ASSERT_TRUE(removeRetainedTree(ctx(), scripted, "set").has_value());
  EXPECT_FALSE(present("D:\\B\\set"));

  // A link stops the removal; its target stays.
  dir("D:\\B\\set");
  std::filesystem::create_symlink(host("D:\\Outside"), host("D:\\B\\set\\a-link"));
  auto r = removeRetainedTree(ctx(), scripted, "set");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "retention entry changed to link");
  EXPECT_TRUE(present("D:\\Outside\\keep.txt"));
  EXPECT_TRUE(present("D:\\B\\set\\a-link"));
}

TEST_F(SafeRemovalTest, ReadOnlyFolderIsMadeWritableOnce) {
  dir("D:\\B\\set");
  auto root = open();
  ScriptedRoot scripted(root);
  scripted.readOnly = true;
  scripted.readOnlyName = "set";
  // The first Remove fails with EACCES, Chmod clears the refusal, and the second Remove succeeds,
  // which leaves exactly one name in chmods.
  ASSERT_TRUE(removeRetentionEntry(ctx(), scripted, "set", true).has_value());
  EXPECT_EQ(scripted.chmods, std::vector<std::string>{"set"});
  EXPECT_FALSE(present("D:\\B\\set"));
  // A file refused the same way is not changed.
  file("D:\\B\\f.txt", "f");
  // Chmod cleared the switch in the folder case, so it has to be set again; the one chmod counted
  // below is still the folder's.
  scripted.readOnly = true;
  scripted.readOnlyName = "f.txt";
  EXPECT_FALSE(removeRetentionEntry(ctx(), scripted, "f.txt", false).has_value());
  EXPECT_EQ(scripted.chmods.size(), 1u);
}

TEST_F(SafeRemovalTest, EntryReplacedDuringTheRetryStopsIt) {
  file("D:\\B\\f.txt", "first");
  file("D:\\B\\other.txt", "second");
  auto root = open();
  ScriptedRoot scripted(root);
  scripted.sharing = true;
  int tries = 0;
  // The swap happens inside the second attempt, which still reports a sharing conflict. The name
  // is the same but the file behind it is another, so the retry must stop instead of removing it.
  scripted.beforeRemove = [&](std::string_view) {
    if (++tries == 2) {
      std::filesystem::rename(host("D:\\B\\other.txt"), host("D:\\B\\f.txt"));
    }
  };
  auto r = removeWithSharingRetry(ctx(), scripted, "f.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "retention entry changed during sharing retry");
}

TEST_F(SafeRemovalTest, RetryPausesDoubleAndEndAtTheDeadline) {
  file("D:\\B\\f.txt", "x");
  auto root = open();
  ScriptedRoot scripted(root);
  scripted.sharing = true;
  std::vector<std::chrono::steady_clock::time_point> at;
  scripted.beforeRemove = [&](std::string_view) { at.push_back(clock_.monotonic()); };
  const auto start = clock_.monotonic();
  auto r = removeWithSharingRetry(ctx(), scripted, "f.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(retentionSharingConflict(r.error()));
  std::vector<std::int64_t> ms;
  for (auto t : at) ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
  // The pauses are 100, 200, 400 and 800 ms, then 1000 ms each; the last is cut to 500 ms so that
  // the final attempt falls at 8000 ms.
  EXPECT_EQ(ms, (std::vector<std::int64_t>{0, 100, 300, 700, 1500, 2500, 3500, 4500, 5500, 6500, 7500, 8000}));

  // A deadline that passes during a pause ends the wait with the deadline's failure.
  at.clear();
  // Attempts fall at 0 and 100 ms; the next would be at 300 ms, past the 250 ms deadline, so only
  // two are seen.
  auto bounded = ctx().withDeadline(clock_.monotonic() + std::chrono::milliseconds(250));
  r = removeWithSharingRetry(bounded, scripted, "f.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(platform::fs::errDeadlineExceeded()));
  EXPECT_EQ(at.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::dunmere
