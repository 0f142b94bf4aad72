/*
 * Runs Prepare from a backup set to a staged job: the plain archive, its encrypted copy and the
 * prepared.json record. The fixture supplies a set, a valid configuration, a fake clock and a
 * completion adapter built from fields, and a test changes one of these before calling run or
 * verdict. The clock normally moves by itself through the settle wait; tests that must act during
 * the wait stop it and run Prepare on a second thread. Most refusals are also checked for leaving
 * no job folder behind.
 */
#include "host/dunmere/package/prepare.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock/clock.h"
#include "base/crypto/age_reader.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/package/staging_space.h"
#include "host/dunmere/package/tests/packaging_fixture.h"
#include "host/dunmere/examine/version_evidence.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::Context;
using testing::readHostFile;
using testing::RecoveryKey;

constexpr const char* kStaging = "C:\\ProgramData\\Tarnwick\\dunmere-jobs";
// SetUp creates the staging root but not this folder, because Prepare makes it and fails if it
// already exists.
const std::string kJobFolder = std::string(kStaging) + "\\site-7-" + testing::kSetName;

class PrepareTest : public testing::PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    dir(kStaging, 0700);
    set_ = makeSet();
    cfg_.Enabled = true;
    cfg_.SiteID = testing::kSite;
    cfg_.HostID = testing::kHost;
    cfg_.Epoch = 7;
    cfg_.Recipients = {a_.recipient, b_.recipient};
    cfg_.Settle = std::chrono::seconds(60);
    // With this on, the 60 second settle wait passes without real waiting.
    clock_.setAutoAdvanceForTesting(true);
    // The adapter reads the evidence fields when it is called, so a test can change them after
    // SetUp. It also counts its calls, which shows whether Prepare got as far as asking for
    // evidence.
    completion_ = [this](const Context& ctx, std::string_view path) -> platform::fs::Result<CompletionEvidence> {
      ++completionCalls_;
      EXPECT_EQ(path, set_);
      // The completion time is relative to the clock Prepare uses: an age of -60 means finished a
      // minute ago, a positive age lies in the future.
      return CompletionEvidence{evidenceName_, TimeValue::fromSystem(ctx.clock().now() + evidenceAge_).utc(), evidenceSource_};
    };
  }

  // Builds a new context on each call but shares the stop source and clock, so a test can cancel
  // or advance a run from another thread.
  platform::fs::Result<Prepared> run(const std::string& job = kJobFolder) {
    Context ctx(stop_.get_token(), std::nullopt, &clock_);
    return Prepare(ctx, set_, job, std::nullopt, completion_, cfg_);
  }
  // Reduces a run to "ok" or its error message, which lets a test state the outcome in one
  // comparison.
  std::string verdict(const std::string& job = kJobFolder) {
    auto r = run(job);
    return r ? "ok" : r.error().message();
  }

  std::string set_;
  PrepareConfig cfg_;
  base::FakeClock clock_;
  std::stop_source stop_;
  RecoveryKey a_, b_;
  CompletionAdapter completion_;
  int completionCalls_ = 0;
  std::string evidenceName_ = testing::kSetName;
  std::chrono::seconds evidenceAge_{-60};
  std::string evidenceSource_ = kCompletionSource;
};

TEST_F(PrepareTest, StagesTheSetAndRecordsIt) {
  auto p = run();
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(modeOf(kJobFolder), 0700u);
  EXPECT_TRUE(exists(kJobFolder + "\\backup.zip"));
  // prepared.json.tmp must not outlive a successful run.
  EXPECT_FALSE(exists(kJobFolder + "\\prepared.json.tmp"));
  EXPECT_EQ(modeOf(kJobFolder + "\\prepared.json"), 0600u);

  const std::string sealed = readHostFile(host(kJobFolder + "\\backup.zip.age"));
  // Size and digest in the record describe the encrypted file, not the plain archive.
  EXPECT_EQ(p->ArchiveBytes, static_cast<std::int64_t>(sealed.size()));
  EXPECT_EQ(p->ArchiveSHA256, base::hexEncode(base::sha256(sealed)));
  EXPECT_EQ(p->ManifestSHA256, *ContentID(p->Manifest));
  EXPECT_EQ(p->Manifest.Files.size(), 4u);
  ASSERT_TRUE(p->Manifest.VersionAtBackup.has_value());
  const std::string plain = readHostFile(host(kJobFolder + "\\backup.zip"));
  // Decrypting with each key must give exactly the backup.zip that lies beside it.
  for (const auto* key : {&a_, &b_}) EXPECT_EQ(*base::crypto::ageDecrypt(sealed, {key->identity}), plain);

  const std::string json = readHostFile(host(kJobFolder + "\\prepared.json"));
  // The text is checked as written, with its key order and two-space indent; the parsed form below
  // checks the values.
  EXPECT_TRUE(json.starts_with("{\n  \"siteId\": \"site-7\",\n  \"hostId\": \"host-3\",\n  \"epoch\": 7,\n  \"manifestSHA256\": \"" +
                               p->ManifestSHA256 + "\",\n"))
      << json;
  EXPECT_NE(json.find("\n  \"completion\": {\n    \"setName\": \"D_2024_05_06-07_08_09\",\n    \"completedAt\": \""), std::string::npos);
  EXPECT_NE(json.find("\n    \"installedVersionObserved\": null,\n    \"files\": [\n      {\n        \"path\": \"Data/log/events.log\","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"path\": \"café \\u0026 \\u003cnotes\\u003e.txt\""), std::string::npos);
  EXPECT_EQ(json.back(), '}');
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["archiveBytes"], p->ArchiveBytes);
  EXPECT_EQ(parsed["archiveSHA256"], p->ArchiveSHA256);
}

TEST_F(PrepareTest, StagingCheckIsGivenTheSetsRealSize) {
  // The staging root already holds a (sparse) file that leaves room for exactly one job
  // of this set's size: one byte less room and the job is refused before it is made.
  std::int64_t setBytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(host(set_)))
    if (e.is_regular_file()) setBytes += static_cast<std::int64_t>(e.file_size());
  // A job is charged three times the size of its set plus the 32 MiB reserve. The fixture's set
  // has 200003 + 23 + 31 + 12 = 200069 bytes, so the charge is 34154639 and 8555779953 bytes may
  // already be in use.
  const auto room = kStagingBudgetBytes - kStagingJobReserve - 3 * static_cast<std::uint64_t>(setBytes);
  const std::string filler = host(std::string(kStaging) + "\\filler");
  std::ofstream(filler).close();
  // The filler takes almost no disk space, so this also shows that staged files count by their
  // length and not by the blocks they occupy.
  std::filesystem::resize_file(filler, room + 1);
  EXPECT_EQ(verdict(), "staging budget exhausted");
  EXPECT_FALSE(exists(kJobFolder));
  std::filesystem::resize_file(filler, room);
  EXPECT_EQ(verdict(), "ok");
}

TEST_F(PrepareTest, UnusableConfigurationReadsNothing) {
  const PrepareConfig good = cfg_;
  // Each change is applied to a new copy of the good configuration, so one fault at a time causes
  // the refusal. 999 ms is too short a settle time.
  for (auto change : std::vector<std::function<void(PrepareConfig&)>>{
           [](PrepareConfig& c) { c.Settle = std::chrono::milliseconds(999); }, [](PrepareConfig& c) { c.Epoch = 0; },
           [](PrepareConfig& c) { c.Enabled = false; }, [](PrepareConfig& c) { c.SiteID.clear(); },
           [](PrepareConfig& c) { c.HostID.clear(); }}) {
    cfg_ = good;
    change(cfg_);
    EXPECT_EQ(verdict(), "enabled site configuration and completion adapter required");
  }
  cfg_ = good;
  completion_ = nullptr;
  EXPECT_EQ(verdict(), "enabled site configuration and completion adapter required");
  // No calls means that the configuration was refused before any evidence was asked for.
  EXPECT_EQ(completionCalls_, 0);
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, JobMustLieOutsideTheSet) {
  // The set folder itself counts as inside, and so does a path spelt in another letter case.
  EXPECT_EQ(verdict(set_), "job must be outside backup set");
  EXPECT_EQ(verdict(set_ + "\\job"), "job must be outside backup set");
  EXPECT_EQ(verdict("c:\\BACKUPS\\" + std::string(testing::kSetName) + "\\job"), "job must be outside backup set");
  // Checked here because the accepted job on the other drive below does call the adapter.
  EXPECT_EQ(completionCalls_, 0);
  dir("D:\\jobs", 0700);
  EXPECT_EQ(verdict("D:\\jobs\\job"), "ok");
}

TEST_F(PrepareTest, CompletionEvidenceMustNameThisSetAndBePast) {
  // Unlike the paths above, the set name in the evidence must match exactly, letter case included.
  evidenceName_ = "d_2024_05_06-07_08_09";
  EXPECT_EQ(verdict(), "backup completion evidence required");
  evidenceName_ = testing::kSetName;
  evidenceAge_ = std::chrono::seconds(1);
  EXPECT_EQ(verdict(), "backup completion evidence required");
  // Back in the past, so the empty source is the one thing left to refuse.
  evidenceAge_ = std::chrono::seconds(-1);
  evidenceSource_.clear();
  EXPECT_EQ(verdict(), "backup completion evidence required");
  // An error from the adapter comes back with its own text instead of the general message about
  // missing evidence.
  completion_ = [](const Context&, std::string_view) -> platform::fs::Result<CompletionEvidence> {
    return platform::fs::fail(backupPending("still copying"));
  };
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "backup is still being written: still copying");
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, StructuralEvidenceNeedsVersionMetadata) {
  // The completion evidence stays valid; what is gone is the file that holds the version.
  std::filesystem::remove(host(set_ + "\\RegData.ini"));
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isPending(r.error()));
  EXPECT_EQ(r.error().message(), "backup is still being written: backup version metadata changed after admission");
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, SetRewrittenDuringTheSettleWaitIsPending) {
  // The clock now stands still, so the worker stays in the settle wait until the test moves it.
  clock_.setAutoAdvanceForTesting(false);
  platform::fs::Result<Prepared> r = platform::fs::fail(platform::fs::Failure("not run"));
  std::thread worker([&] { r = run(); });
  while (clock_.sleepersForTesting() == 0) std::this_thread::yield();
  // The loop above has seen the worker asleep, so the rewrite falls inside the wait. The new
  // content has the same length, so the size alone cannot give it away.
  file(set_ + "\\Data\\main.mdb", std::string(200000, 'M') + "end");
  clock_.advance(std::chrono::seconds(60));
  // The join must come before r is read, since the worker writes it.
  worker.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "backup is still being written: backup is still changing");
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, SetChangedAfterItsBytesWereCopiedIsPending) {
  bool packaged = false;
  // The hook runs once the plain archive is written and before Prepare finishes, so the set
  // changes after its bytes were copied.
  auto r = PrepareWithPackagingHook(Context(stop_.get_token(), std::nullopt, &clock_), set_, kJobFolder, std::nullopt, completion_,
                                                   cfg_, [&] {
                                                     // Recorded inside the hook because the job folder is
                                                     // gone by the time Prepare returns.
                                                     packaged = exists(kJobFolder + "\\backup.zip");
                                                     file(set_ + "\\Data\\main.mdb", "rewritten after it was archived");
                                                   });
  EXPECT_TRUE(packaged);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isPending(r.error()));
  EXPECT_EQ(r.error().message(), "backup is still being written: backup changed during packaging");
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, CancellationEndsTheSettleWait) {
  clock_.setAutoAdvanceForTesting(false);
  platform::fs::Result<Prepared> r = platform::fs::fail(platform::fs::Failure("not run"));
  std::thread worker([&] { r = run(); });
  while (clock_.sleepersForTesting() == 0) std::this_thread::yield();
  // The clock is not advanced, so the stop request is what has to end the wait.
  stop_.request_stop();
  worker.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(platform::fs::errCancelled()));
  EXPECT_FALSE(exists(kJobFolder));
}

TEST_F(PrepareTest, FailuresLeaveNoJobBehindAndNeverTouchAnExistingOne) {
  // A failure after the job folder exists removes it.
  cfg_.Recipients = {"age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"};
  EXPECT_EQ(verdict(), "invalid Dunmere public recipient");
  EXPECT_FALSE(exists(kJobFolder));

  // The staging check runs before anything is created.
  cfg_.Recipients = {a_.recipient};
  // The link sits beside the job, not in it: the check covers the whole staging root.
  ASSERT_EQ(::symlink("/tmp", host(std::string(kStaging) + "\\stray").c_str()), 0);
  EXPECT_EQ(verdict(), "staging contains a link or special file");
  EXPECT_FALSE(exists(kJobFolder));
  // Left in place, the link would fail the next run before it reached the existing folder.
  std::filesystem::remove(host(std::string(kStaging) + "\\stray"));

  // Writing this file also creates the job folder, so the run meets a folder it did not make. The
  // cleanup after a failure must not extend to it.
  file(kJobFolder + "\\notes.txt", "someone else's");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().hasKind(platform::fs::FailureKind::Exists)) << r.error().message();
  EXPECT_EQ(readHostFile(host(kJobFolder + "\\notes.txt")), "someone else's");
  EXPECT_FALSE(exists(kJobFolder + "\\backup.zip"));
}

}  // namespace
}  // namespace tarnwick::dunmere
