/*
 * Exercises the credential store and the file lock against real files in a temporary folder made
 * afresh for each test. The store tests write through the public calls, then alter the mode or the
 * contents on disk and expect the matching error code. The lock test forks, since it has to show
 * exclusion both inside one process and between two.
 */
#include "platform/credentials/credential_store.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files/atomic_file.h"
#include "platform/credentials/file_lock.h"

namespace tarnwick::platform::credentials {
namespace {

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ is
    // copied only after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "credentials-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CredentialsTest, WriteReadReplaceRemove) {
  CredentialStore store(dir_ / "creds");
  // The folder does not exist yet, so this not-found comes from the folder check; the one after
  // the removal below comes from the missing file.
  EXPECT_EQ(store.read("target").error(), kErrorNotFound);
  EXPECT_EQ(store.remove("target").error(), kErrorNotFound);

  // The explicit length 3 keeps the NUL inside the blob; built from the literal alone, the string
  // would end after "a".
  ASSERT_TRUE(store.write({"target", "user", std::string("a\0b", 3)}));
  ASSERT_TRUE(store.write({"target", "user", "second"}));
  ASSERT_TRUE(store.write({"other", "user", "other blob"}));
  auto got = store.read("target");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->blob, "second");
  EXPECT_EQ(got->userName, "user");

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "creds").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(store.remove("target"));
  EXPECT_EQ(store.read("target").error(), kErrorNotFound);
  EXPECT_EQ(store.read("other")->blob, "other blob");
  EXPECT_EQ(store.write({"target", "user", std::string(kMaxBlobBytes + 1, 'x')}).error(), kErrorBadLength);
}

TEST_F(CredentialsTest, RefusesAFolderOthersCanRead) {
  CredentialStore store(dir_ / "creds");
  ASSERT_TRUE(store.write({"target", "user", "blob"}));
  ::chmod((dir_ / "creds").c_str(), 0755);
  EXPECT_EQ(store.read("target").error(), kErrorAccessDenied);
  EXPECT_EQ(store.write({"target", "user", "blob"}).error(), kErrorAccessDenied);
}

TEST_F(CredentialsTest, ADamagedRecordReadsAsUnusable) {
  CredentialStore store(dir_ / "store");
  ASSERT_TRUE(store.write({"target", "user", "blob"}));
  // One record was written, so the first directory entry is that record and its hashed name need
  // not be computed here.
  auto file = *std::filesystem::directory_iterator(dir_ / "store");
  for (const char* damaged : {R"({"targetName":1,"userName":"u","blob":""})", R"({"targetName":"target","userName":"u","blob":2})",
                              R"({"targetName":"target","userName":[],"blob":""})", "[]"}) {
    // Rewritten with mode 0600, the file still passes the ownership check, so the refusal is due
    // to its contents.
    ASSERT_TRUE(base::writeFileAtomic(file.path(), damaged, 0600));
    EXPECT_EQ(store.read("target").error(), kErrorAccessDenied) << damaged;
  }
}

TEST_F(CredentialsTest, LockExcludesOtherDescriptionsAndProcesses) {
  auto path = dir_ / "session.lock";
  auto first = FileLock::tryAcquire(path);
  ASSERT_TRUE(first.has_value());
  // A second open description in this process (another window) is refused.
  EXPECT_EQ(FileLock::tryAcquire(path).error().failure, FileLock::Failure::Busy);

  pid_t child = ::fork();
  // The child opens the file anew, which gives it a description of its own that conflicts with the
  // inherited one. _exit reports 3 for a refusal and skips the parent's test cleanup.
  if (child == 0) _exit(FileLock::tryAcquire(path) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);

  first = FileLock::tryAcquire(dir_ / "other.lock");  // releases the first lock
  EXPECT_TRUE(FileLock::tryAcquire(path).has_value());
  // O_CREAT makes the file but not its missing parent folder, so this is a file system failure and
  // not Busy.
  EXPECT_EQ(FileLock::tryAcquire(dir_ / "missing" / "x.lock").error().failure, FileLock::Failure::FileSystem);
}

}  // namespace
}  // namespace tarnwick::platform::credentials
