/*
 * Exercises the saved sign-in store against real files in a temporary folder: what it accepts and
 * returns, and how its lock keeps holders apart. Each test builds its stores through one fixture,
 * so two stores in a test share the same credentials and support directories and compete for the
 * same lock. Lock timeouts run on a fake clock that advances by itself, so the waits cost no real
 * time. One test forks a child process to hold the lock file from outside.
 */
#include "app/service/tarnwick_credentials.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/service/tests/service_fixture.h"

namespace tarnwick::app {
namespace {

using testing::exampleServiceSettings;

// Builds a record with four keys. The extra text lands just before the closing brace, so it must
// start with a comma to keep the JSON well formed.
std::string savedText(int version = 2, const std::string& extra = "") {
  return "{\"version\":" + std::to_string(version) + ",\"refreshToken\":\"twrt_" + std::string(43, 'r') +
         "\",\"sessionId\":\"0a1b2c3d-4e5f-6789-abcd-ef0123456789\",\"keyThumbprint\":\"" + std::string(43, 't') + "\"" +
         extra + "}";
}

class SavedSignInTest : public ::testing::Test {
 protected:
  TarnwickSystemCredentials store(base::Clock* clock = &base::systemClock()) {
    return TarnwickSystemCredentials(exampleServiceSettings(), {dir_.path() / "credentials", dir_.path() / "support", clock});
  }
  testing::TempFolder dir_;
};

TEST_F(SavedSignInTest, WritesOnlyValidRecordsAndReadsThemBack) {
  auto s = store();
  // The outer dereference needs a successful read, so having nothing saved is an empty optional
  // and not an error.
  EXPECT_EQ(*s.read(), std::nullopt);
  EXPECT_TRUE(s.clear());
  EXPECT_TRUE(s.clear());
  ASSERT_TRUE(s.write(savedText()));

  std::string padded = savedText();
  // Spaces inside the closing brace keep the JSON valid, so length is the only fault: the text
  // grows to the limit plus one, 1024 + 1 = 1025.
  padded.insert(padded.size() - 1, std::string(kMaxSavedSignInLength + 1 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 1025u);
  for (const std::string& bad : {padded, savedText(2, ",\"fifth\":1"), savedText(1), std::string("not json")}) {
    EXPECT_EQ(s.write(bad).error(), "Invalid sign-in.");
  }
  // The four refused writes must leave the earlier record in place.
  EXPECT_EQ(**s.read(), savedText());
  EXPECT_EQ(s.targetName(), "Tarnwick Technician:https://svc.example.test/session-v1");
}

TEST_F(SavedSignInTest, AnOversizedOrUnreadableStoredBlobFailsTheRead) {
  auto s = store();
  // Writing through the raw store on the same folder skips the checks in write(), which would
  // refuse these blobs.
  platform::credentials::CredentialStore raw(dir_.path() / "credentials");
  ASSERT_TRUE(raw.write({s.targetName(), "Tarnwick Technician", std::string(1025, 'x')}));
  EXPECT_EQ(s.read().error(), "Invalid saved sign-in.");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text cannot be
  // decoded.
  ASSERT_TRUE(raw.write({s.targetName(), "Tarnwick Technician", "\xC3\x28"}));
  EXPECT_EQ(s.read().error(), "Invalid saved sign-in.");
  // The bad blob is still stored, so the different message shows that folder permissions are
  // reported ahead of content.
  std::filesystem::permissions(dir_.path() / "credentials", std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  EXPECT_EQ(s.read().error(), "Secure credential storage is unavailable.");
}

TEST_F(SavedSignInTest, HoldersOfOneWindowRunInTheOrderTheyAsked) {
  auto s = store();
  std::vector<int> order;
  auto first = s.withLock([&]() -> QCoro::Task<> {
    order.push_back(1);
    co_return;
  });
  auto second = s.withLock([&]() -> QCoro::Task<> {
    order.push_back(2);
    co_return;
  });
  auto both = [](QCoro::Task<std::expected<void, std::string>> a,
                 QCoro::Task<std::expected<void, std::string>> b) -> QCoro::Task<bool> {
    auto x = co_await a;
    auto y = co_await b;
    co_return x.has_value() && y.has_value();
  };
  EXPECT_TRUE(testing::run(both(std::move(first), std::move(second))));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(SavedSignInTest, TwoWindowsOfOneProcessExcludeEachOther) {
  base::FakeClock clock;
  clock.setAutoAdvanceForTesting(true);  // the other window's wait runs out at once
  auto first = store();
  auto second = store(&clock);
  auto scenario = [&]() -> QCoro::Task<std::pair<bool, bool>> {
    bool secondRanInside = false;
    std::function<QCoro::Task<>()> inner = [&]() -> QCoro::Task<> {
      secondRanInside = true;
      co_return;
    };
    std::function<QCoro::Task<>()> outer = [&]() -> QCoro::Task<> {
      auto blocked = co_await second.withLock(inner);
      EXPECT_FALSE(blocked.has_value());
    };
    auto held = co_await first.withLock(outer);
    EXPECT_TRUE(held.has_value());
    // Copied before the next call, because inner sets the same flag when it runs legitimately.
    bool ranWhileHeld = secondRanInside;
    auto after = co_await second.withLock(inner);
    co_return std::pair{ranWhileHeld, after.has_value() && secondRanInside};
  };
  auto [ranInside, ranAfter] = testing::run(scenario());
  EXPECT_FALSE(ranInside);
  EXPECT_TRUE(ranAfter);
}

TEST_F(SavedSignInTest, ALockHeldElsewhereFailsTheWaiterAfterThirtyFiveSeconds) {
  // O_CREAT in the child makes the file but not its parent folder.
  std::filesystem::create_directories(dir_.path() / "support");
  auto lockPath = dir_.path() / "support" / std::string(kLockFileName);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::string lockName = lockPath.string();
  pid_t child = ::fork();
  if (child == 0) {
    // Only plain system calls here: the parent has threads, so the child must not allocate.
    int fd = ::open(lockName.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    // The child opens the file after the fork, so the parent shares no descriptor for this lock.
    // LOCK_NB turns a failed attempt into 'n' instead of a hang.
    char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // holds the lock until told (the 40 s of the scenario)
    _exit(0);
  }
  char c = 0;
  // Blocks until the child reports, so the lock is already taken before the store tries.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  base::FakeClock clock;
  clock.setAutoAdvanceForTesting(true);
  auto start = clock.monotonic();
  auto s = store(&clock);
  bool ran = false;
  auto outcome = testing::run(s.withLock([&]() -> QCoro::Task<> {
    ran = true;
    co_return;
  }));
  auto waited = clock.monotonic() - start;
  EXPECT_FALSE(outcome.has_value());
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, std::chrono::seconds(35));
  EXPECT_LT(waited, std::chrono::milliseconds(35'300));

  // Once the other holder lets go, the lock is taken.
  (void)!::write(release[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  // waitpid has returned, so the child's descriptor is closed and its lock gone. The store that
  // timed out is reused, and ran is still false until this call.
  outcome = testing::run(s.withLock([&]() -> QCoro::Task<> {
    ran = true;
    co_return;
  }));
  EXPECT_TRUE(outcome.has_value());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tarnwick::app
