/*
 * Checks which identity is used for a path and how long that identity lasts. A simulated set of
 * drives, a cloud-tagged folder and a configured console session feed the choice between direct
 * access, access as the console user, and refusal. Further tests run callbacks under a user
 * strategy and look at the thread's file-system uid and at a file with mode 0600 to see the
 * effect. Those that switch identity need root, and the session configuration must be in place
 * before a strategy is chosen.
 */
#include "host/sessionfs/access.h"

#include <fcntl.h>

#include <future>
#include <thread>

#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/tests/system_root_fixture.h"
#include "platform/session/thread_identity.h"

namespace tarnwick::sessionfs {
namespace {

using testing::kUserUid;
using platform::session::FakeSessionsConfig;
using platform::session::ScopedSessionsForTesting;

class AccessTest : public testing::SystemRootTest {
 protected:
  void SetUp() override {
    SystemRootTest::SetUp();
    dir("C:\\Users\\tech\\Dropbox\\Backups");
    // The tag sits on Dropbox while Backups below it is plain, so the choice for Backups has to
    // come from an ancestor.
    reparse("C:\\Users\\tech\\Dropbox", platform::fs::kTagCloud | 0x3000);
    dir("C:\\Data");
    dir("D:\\Backups");
    dir("E:\\Backups");
    dir("F:\\Share");
    dir("G:\\Locked");
    ::chmod(host("G:\\").c_str(), 0700);
    // E is closed to the service but open to the user, F lists one user id, and G is closed to the
    // service here and by its 0700 mode to others. Together they separate the User, NotFound and
    // Permission outcomes.
    drives(R"({"E": {"type": "removable", "serviceDenied": true},
               "F": {"type": "network", "users": [54321]},
               "G": {"type": "fixed", "serviceDenied": true}})");
  }
};

// Direct and User are successful choices told apart by isUser(); the other two are kinds of
// failure.
enum class Want { Direct, User, NotFound, Permission };

struct StrategyCase {
  const char* name;
  const char* path;
  bool service;
  bool consoleUser;
  Want want;
};

// The E:\Backups rows show how the outcome turns on the session: User with a console user,
// NotFound with nobody there, Direct when the process is not the service.
TEST_F(AccessTest, ChoosesTheStrategyForEachPath) {
  TARNWICK_REQUIRE_ROOT();
  const StrategyCase cases[] = {
      {"cloud folder on the system drive", "C:\\Users\\tech\\Dropbox\\Backups", true, true, Want::User},
      {"the cloud folder itself", "C:\\Users\\tech\\Dropbox", true, true, Want::User},
      {"the profile itself", "C:\\Users\\tech", true, true, Want::Direct},
      {"system drive, no cloud folder", "C:\\Data", true, true, Want::Direct},
      {"UNC path", "\\\\server\\share\\x", true, true, Want::Direct},
      {"short path", "C:", true, true, Want::Direct},
      {"no letter", "1:\\x", true, true, Want::Direct},
      {"fixed drive the service reads", "D:\\Backups", true, true, Want::Direct},
      {"drive the service cannot read", "E:\\Backups", true, true, Want::User},
      {"drive the service cannot read, nobody at the console", "E:\\Backups", true, false, Want::NotFound},
      {"the user's network drive", "F:\\Share", true, true, Want::Permission},
      {"a drive root neither can read", "G:\\Locked", true, true, Want::Permission},
      {"not the service", "E:\\Backups", false, true, Want::Direct},
      {"not the service, cloud folder", "C:\\Users\\tech\\Dropbox\\Backups", false, true, Want::Direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row, so the changes one row makes to the process or console do not
    // carry over to the next.
    auto config = serviceWithConsoleUser();
    if (!c.service) config.process = {1000, 1000, {}};
    if (!c.consoleUser) config.consoleSession = platform::session::kNoConsoleSession;
    // Must exist before forPath and lasts until the end of the iteration.
    ScopedSessionsForTesting scoped(config);
    auto access = forPath(c.path);
    switch (c.want) {
      case Want::Direct:
        ASSERT_TRUE(access.has_value()) << access.error().message();
        EXPECT_FALSE((*access)->isUser());
        break;
      case Want::User:
        ASSERT_TRUE(access.has_value()) << access.error().message();
        EXPECT_TRUE((*access)->isUser());
        break;
      case Want::NotFound:
        ASSERT_FALSE(access.has_value());
        EXPECT_TRUE(access.error().hasKind(FailureKind::NotFound));
        break;
      case Want::Permission:
        ASSERT_FALSE(access.has_value());
        EXPECT_TRUE(access.error().hasKind(FailureKind::Permission));
        break;
    }
  }
}

// A folder opened below a root keeps its drive's strategy, but one that lies in a cloud
// folder of the console user's profile is read as the user, as when opened by its path.
TEST_F(AccessTest, ChildFoldersKeepTheDrivesStrategyUnlessInACloudFolder) {
  TARNWICK_REQUIRE_ROOT();
  dir("C:\\Users\\tech\\Documents");
  dir("E:\\Backups\\Site");
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  // C: is readable by the service, so this root is direct and its children start from that
  // strategy.
  auto users = OpenRoot("C:\\Users");
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_FALSE(users->access().isUser());
  auto documents = users->OpenRoot("tech\\Documents");
  ASSERT_TRUE(documents) << documents.error().message();
  EXPECT_FALSE(documents->access().isUser());
  // The path crosses the tagged Dropbox folder, so the child switches to the user although its
  // parent is direct.
  auto cloud = users->OpenRoot("tech\\Dropbox\\Backups");
  ASSERT_TRUE(cloud) << cloud.error().message();
  EXPECT_TRUE(cloud->access().isUser());
  // A drive only the user can read: its children are read as the user too.
  auto removable = OpenRoot("E:\\Backups");
  ASSERT_TRUE(removable) << removable.error().message();
  ASSERT_TRUE(removable->access().isUser());
  auto site = removable->OpenRoot("Site");
  ASSERT_TRUE(site) << site.error().message();
  EXPECT_TRUE(site->access().isUser());
}

TEST_F(AccessTest, ConsoleUserThatIsSystemIsRefused) {
  TARNWICK_REQUIRE_ROOT();
  auto config = serviceWithConsoleUser();
  // A console user with uid 0 would make a run as the user no restriction at all, so the choice
  // must fail and not hand out such a strategy.
  config.consoleUser = {0, 0, {}};
  ScopedSessionsForTesting scoped(config);
  auto access = forPath("E:\\Backups");
  ASSERT_FALSE(access.has_value());
  EXPECT_TRUE(access.error().hasKind(FailureKind::Permission));
}

TEST_F(AccessTest, UserRunCarriesTheUserIdentityOnThisThreadOnly) {
  TARNWICK_REQUIRE_ROOT();
  // Mode 0600 makes this file a probe: opening it fails with EACCES under the user's identity and
  // works under the service's.
  const auto secret = file("D:\\secret.txt", "s", 0600);
  UserAccess user({kUserUid, kUserUid, {}});
  auto st = user.run([&]() -> Status {
    EXPECT_EQ(platform::session::threadFsUid(), kUserUid);
    EXPECT_LT(::open(secret.c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, EACCES);
    // Another user run on the same thread is refused; a direct run acts as the user.
    auto nested = user.run([] { return Status{}; });
    EXPECT_FALSE(nested.has_value());
    if (!nested) {
      EXPECT_TRUE(nested.error().hasKind(FailureKind::Permission));
    }
    // A direct run does not switch back to the service; inside a user run it keeps the identity
    // the thread already has.
    DirectAccess direct;
    (void)direct.run([&]() -> Status {
      EXPECT_EQ(platform::session::threadFsUid(), kUserUid);
      return {};
    });
    // Fails on purpose, to show that run passes the callback's failure through unchanged and
    // restores the identity on that path too.
    return platform::fs::fail(Failure("from fn"));
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "from fn");
  EXPECT_EQ(platform::session::threadFsUid(), 0u);
  EXPECT_FALSE(platform::session::threadImpersonating());
  const int fd = ::open(secret.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST_F(AccessTest, OtherThreadsKeepTheServiceIdentityDuringAUserRun) {
  TARNWICK_REQUIRE_ROOT();
  const auto secret = file("D:\\secret.txt", "s", 0600);
  UserAccess user({kUserUid, kUserUid, {}});
  // inside tells the main thread that the worker has entered its run; release keeps the worker
  // there until the checks are done.
  std::promise<void> inside, release;
  std::thread worker([&] {
    (void)user.run([&]() -> Status {
      inside.set_value();
      release.get_future().wait();
      return {};
    });
  });
  // Without this wait the checks below could pass simply because the worker had not switched
  // identity yet.
  inside.get_future().wait();
  EXPECT_EQ(platform::session::threadFsUid(), 0u);
  EXPECT_FALSE(platform::session::threadImpersonating());
  const int fd = ::open(secret.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  // The same strategy serves another thread at the same time.
  uid_t seen = 0;
  std::thread second([&] {
    (void)user.run([&]() -> Status {
      seen = platform::session::threadFsUid();
      return {};
    });
  });
  // Joined while the first run is still held open, so a strategy that allowed one run at a time
  // would hang here. The join also makes it correct to read seen afterwards.
  second.join();
  EXPECT_EQ(seen, kUserUid);
  release.set_value();
  worker.join();
}

TEST_F(AccessTest, WithPathRunsUnderTheChosenUserAndNotOnFailure) {
  TARNWICK_REQUIRE_ROOT();
  ScopedSessionsForTesting scoped(serviceWithConsoleUser());
  uid_t seen = 0;
  ASSERT_TRUE(WithPath("E:\\Backups", [&]() -> Status {
                seen = platform::session::threadFsUid();
                return {};
              }).has_value());
  EXPECT_EQ(seen, kUserUid);
  // Shows that a refused path stops before the callback, not merely that the call ends in failure.
  bool ran = false;
  auto st = WithPath("F:\\Share", [&]() -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(ran);
}

// H: has nothing in it and D: holds a folder; finding no entry must not be taken for a drive that
// cannot be read.
TEST_F(AccessTest, EmptyDriveRootIsReadable) {
  dir("H:\\");
  EXPECT_TRUE(readableDriveRoot("H:\\").has_value());
  EXPECT_TRUE(readableDriveRoot("D:\\").has_value());
}

TEST(ProfileCloudPath, ExaminesThePathAndItsNearest31Ancestors) {
  const std::string profile = "C:\\Users\\tech";
  std::string marked = profile + "\\Cloud";
  std::string path = marked;
  // Adds d0 to d30, which makes the marked folder exactly the 31st ancestor of path. One more
  // element puts it 32 levels up, out of reach of the search.
  for (int i = 0; i < 31; ++i) path += "\\d" + std::to_string(i);
  auto isMarked = [&](const std::string& p) { return p == marked; };
  EXPECT_TRUE(profileCloudPath(path, profile, isMarked));
  EXPECT_FALSE(profileCloudPath(path + "\\one-more", profile, isMarked));
  // Here and in the next check every folder counts as marked, so the refusals come from position
  // alone: the profile itself and paths outside it do not qualify.
  EXPECT_FALSE(profileCloudPath(profile, profile, [](const std::string&) { return true; }));
  EXPECT_FALSE(profileCloudPath("C:\\Users\\other\\Cloud", profile, [](const std::string&) { return true; }));
  // The profile prefix is matched without regard to case.
  EXPECT_TRUE(profileCloudPath("c:\\users\\TECH\\cloud\\x", profile, [](const std::string&) { return true; }));
}

}  // namespace
}  // namespace tarnwick::sessionfs
