/*
 * Runs set synchronisation, pruning and discarding on folders provided by the fixture, and checks
 * the jobs, receipts and upload counts that result. SetUp creates one source set; the tests then
 * disturb the source, the staging folders, the broker's answer or the store's status and sync
 * again. Interruptions come from the fault hook, which refuses an operation before it happens, so
 * the folders are left as a stopped run would leave them. The assertions read the job files
 * directly and do not ask the staging functions under test.
 */
#include <filesystem>

#include "host/dunmere/pending.h"
#include "host/dunmere/worker/prepared_record.h"
#include "host/dunmere/worker/staging_jobs.h"
#include "host/dunmere/worker/tests/worker_fixture.h"

namespace tarnwick::dunmere {
namespace {

using testing::kFolder;
using testing::kStaging;

constexpr const char* kName = "D_2024_01_02-03_04_05";
const std::string kSource = std::string(kFolder) + "\\" + kName;

class SyncSetTest : public testing::WorkerTest {
 public:
  void SetUp() override {
    WorkerTest::SetUp();
    set(kFolder, kName);
  }
  // The content identity recorded by a job's prepared.json, empty when it has none.
  std::string contentOf(const std::string& jobPath) {
    if (!present(jobPath + "\\prepared.json")) return "";
    auto p = parsePrepared(read(jobPath + "\\prepared.json"));
    return p ? p->ManifestSHA256 : "";
  }
  // Compares digest and epoch here instead of calling preparedJobVerified, so an error in that
  // function cannot hide itself.
  bool receipted(const std::string& jobPath) {
    if (!present(jobPath + "\\verified.json")) return false;
    auto p = parsePrepared(read(jobPath + "\\prepared.json"));
    auto r = parseReceipt(read(jobPath + "\\verified.json"));
    return p && r && r->ArchiveSHA256 == p->ArchiveSHA256 && r->Epoch == p->Epoch;
  }
  // Adds or rewrites a single file of the set, which changes its content identity. Removing that
  // file again restores the first identity, and the revert test depends on this.
  void changeSource(const std::string& extra) { file(kSource + "\\Data\\extra.dat", extra); }
};

TEST_F(SyncSetTest, FreshSetIsStagedUploadedAndReceipted) {
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  EXPECT_EQ(puts_, 1);
  EXPECT_EQ(broker_.completes, 1);
  EXPECT_TRUE(receipted(job(kName)));
  const std::string receipt = read(job(kName) + "\\verified.json");
  EXPECT_TRUE(receipt.starts_with("{\"verifiedAt\":\"")) << receipt;
  // Pins the end of the receipt, including the epoch of the test configuration and the closing
  // line feed.
  EXPECT_TRUE(receipt.ends_with("\",\"siteId\":\"" + std::string(testing::kSiteId) + "\",\"epoch\":7}\n")) << receipt;

  // Unchanged and verified: offered, nothing uploaded.
  EXPECT_EQ(sync(kName), std::make_pair(false, std::string("ok")));
  EXPECT_EQ(puts_, 1);
  // The server wants it again: uploaded again with a new receipt.
  broker_.forcedState = "pending";
  // The receipt differs only in its time, so without this step the new one could equal the old and
  // the last check would prove nothing.
  clock_.advance(std::chrono::seconds(5));
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  EXPECT_EQ(puts_, 2);
  EXPECT_NE(read(job(kName) + "\\verified.json"), receipt);
}

TEST_F(SyncSetTest, ReceiptThatIsTooLongOrForAnotherEpochCountsAsNone) {
  ASSERT_EQ(sync(kName).second, "ok");
  const std::string good = read(job(kName) + "\\verified.json");
  std::string longer = good;
  // Spaces after the opening brace keep the JSON valid while its length becomes 4097, one above
  // kReceiptLimit. For a receipt of 200 bytes that is 3897 spaces, so only the length can be the
  // reason for refusing it.
  longer.insert(1, std::string(4097 - good.size(), ' '));
  std::string otherEpoch = good;
  // The replaced text "epoch":7 is 9 characters long with its quotes, so only the epoch changes.
  otherEpoch.replace(otherEpoch.find("\"epoch\":7"), 9, "\"epoch\":8");
  for (const auto& receipt : {longer, otherEpoch}) {
    file(job(kName) + "\\verified.json", receipt, 0600);
    // Taken anew in both rounds. Without a valid receipt syncSet skips its own offer, so the
    // single further candidate call comes from the upload operation.
    const int candidates = broker_.candidates;
    // Through the upload operation again, which sends nothing: the server holds the archive.
    EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
    EXPECT_EQ(puts_, 1);
    EXPECT_EQ(broker_.candidates, candidates + 1);
    EXPECT_TRUE(receipted(job(kName)));
  }
}

TEST_F(SyncSetTest, InterruptedPreparationIsQuarantinedAndStagedAfresh) {
  // An older quarantine is already in place, so the move aside works only if that one is discarded
  // first.
  file(job(kName, ".incomplete") + "\\backup.zip", "older quarantine", 0600);
  file(job(kName) + "\\backup.zip", "partial", 0600);
  file(job(kName) + "\\backup.zip.age", "partial", 0600);
  EXPECT_EQ(sync(kName).second, "ok");
  // "partial" shows that the newly interrupted folder took the place of the older quarantine.
  EXPECT_EQ(read(job(kName, ".incomplete") + "\\backup.zip"), "partial");
  EXPECT_FALSE(present(job(kName, ".incomplete") + "\\prepared.json"));
  EXPECT_TRUE(receipted(job(kName)));
}

TEST_F(SyncSetTest, WhatItDoesNotRecogniseIsNeverTouched) {
  struct Case {
    const char* name;
    std::function<void(SyncSetTest&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"unknown file beside a partial archive",
       [](SyncSetTest& t) {
         t.file(t.job(kName) + "\\backup.zip", "partial", 0600);
         t.file(t.job(kName) + "\\notes.txt", "mine", 0600);
       },
       "unexpected staging contents require review"},
      {"job is a link",
       [](SyncSetTest& t) {
         // The job folder itself is the link here, and its target holds a prepared.json that would
         // be read if the link were followed.
         t.dir(kStaging);
         std::filesystem::create_symlink(t.host("C:\\Elsewhere"), t.host(t.job(kName)));
       },
       "staged job must be a real private directory"},
      {"job is a junction",
       [](SyncSetTest& t) {
         // The record is also invalid, but the folder type is checked before prepared.json is
         // opened, so the message about the directory is the expected one.
         t.file(t.job(kName) + "\\prepared.json", "{}", 0600);
         t.reparse(t.job(kName), platform::fs::kTagMountPoint);
       },
       "staged job must be a real private directory"},
      {"prepared.json of another epoch",
       [](SyncSetTest& t) {
         // The job is staged under epoch 7 and the configuration then moves to 8, which makes a
         // complete and verified job one that no longer belongs.
         ASSERT_EQ(t.sync(kName).second, "ok");
         t.cfg_.Epoch = 8;
       },
       "stale or invalid staged job requires review"},
  };
  file("C:\\Elsewhere\\prepared.json", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without staging and with epoch 7, because the last one changes the epoch.
    std::filesystem::remove_all(host(kStaging));
    cfg_.Epoch = 7;
    c.make(*this);
    // Counted after make, since one case runs a sync of its own.
    const int puts = puts_;
    // The second round must give the same answer, which shows that the first refusal neither moved
    // nor repaired anything.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(sync(kName), std::make_pair(false, std::string(c.text)));
      EXPECT_FALSE(present(job(kName, ".incomplete")));
    }
    EXPECT_EQ(puts_, puts);
  }
  // The link target is unchanged after all cases, so the link was not written through.
  EXPECT_EQ(read("C:\\Elsewhere\\prepared.json"), "{}");
}

TEST_F(SyncSetTest, ChangedSourceIsReplacedPromotedAndRevertedThroughPrevious) {
  ASSERT_EQ(sync(kName).second, "ok");
  const std::string first = contentOf(job(kName));
  changeSource("grown");
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  const std::string second = contentOf(job(kName));
  EXPECT_NE(second, first);
  // The job that was canonical before the change is kept as previous; the next step relies on it.
  EXPECT_EQ(contentOf(job(kName, ".previous")), first);
  EXPECT_FALSE(present(job(kName, ".replacement")));
  EXPECT_EQ(puts_, 2);

  // Back to the first content: the previous job is offered again, not prepared again.
  std::filesystem::remove(host(kSource + "\\Data\\extra.dat"));
  // The previous job becomes the replacement and is promoted, while the current one becomes
  // previous. Its receipt still matches, so it is only offered and the upload count stays at 2.
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  EXPECT_EQ(contentOf(job(kName)), first);
  EXPECT_EQ(contentOf(job(kName, ".previous")), second);
  EXPECT_EQ(puts_, 2);
}

TEST_F(SyncSetTest, TwoChangesBeforeConfirmationAbandonTheFirstReplacement) {
  ASSERT_EQ(sync(kName).second, "ok");
  changeSource("first change");
  // The store refuses the upload, which leaves a replacement with a prepared.json but no receipt.
  storeStatus_ = 500;
  EXPECT_EQ(sync(kName), std::make_pair(false, std::string("offsite upload was not accepted")));
  const std::string unconfirmed = contentOf(job(kName, ".replacement"));
  ASSERT_FALSE(unconfirmed.empty());
  // The replacement now matches neither the source nor J, so the next sync has to move it to the
  // abandoned name before staging the second change.
  changeSource("second change, longer");
  storeStatus_ = 200;
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  EXPECT_EQ(contentOf(job(kName, ".abandoned")), unconfirmed);
  EXPECT_TRUE(receipted(job(kName)));
  EXPECT_FALSE(present(job(kName, ".replacement")));
}

// Promotion and its preparation stopped at every change they make, as a crash would stop
// them: the next call repairs the folders and ends promoted, and a verified job of the
// set exists at every point in between.
TEST_F(SyncSetTest, PromotionStoppedAtAnyStepIsRepairedWithoutLoss) {
  ASSERT_EQ(sync(kName).second, "ok");
  const std::string first = contentOf(job(kName));
  changeSource("grown");
  int steps = 0;
  // This first run only counts the hook calls of a complete promotion; the count sets the range of
  // stops below.
  worker_.setStagingFaultHookForTesting([&](std::string_view, std::string_view) -> platform::fs::Status {
    ++steps;
    return {};
  });
  // Copied after the source changed but before it is synced, so each round starts from the first
  // verified job alone.
  std::filesystem::copy(host(kStaging), host("C:\\StagingBefore"), std::filesystem::copy_options::recursive);
  ASSERT_EQ(sync(kName).second, "ok");
  const std::string promoted = contentOf(job(kName));
  // Guards against a hook that is hardly called, with which the loop would pass while testing next
  // to nothing.
  ASSERT_GT(steps, 2);
  for (int stopAt = 1; stopAt <= steps; ++stopAt) {
    SCOPED_TRACE(stopAt);
    std::filesystem::remove_all(host(kStaging));
    std::filesystem::copy(host("C:\\StagingBefore"), host(kStaging), std::filesystem::copy_options::recursive);
    int seen = 0;
    worker_.setStagingFaultHookForTesting([&](std::string_view, std::string_view) -> platform::fs::Status {
      // With >= every later operation fails too, including the roll-back in promoteReplacement, as
      // nothing more would happen after a crash.
      if (++seen >= stopAt) return platform::fs::fail(platform::fs::Failure("stopped here"));
      return {};
    });
    EXPECT_FALSE(sync(kName).second == "ok");
    // Either the canonical job has its receipt, or the stop fell between the two renames and the
    // first job waits under the previous name.
    const bool verifiedKept = (receipted(job(kName)) && (contentOf(job(kName)) == first || contentOf(job(kName)) == promoted)) ||
                              (receipted(job(kName, ".previous")) && contentOf(job(kName, ".previous")) == first);
    EXPECT_TRUE(verifiedKept);
    // The next sync runs without a hook and has to finish from whatever folders the stop left.
    worker_.setStagingFaultHookForTesting(nullptr);
    EXPECT_EQ(sync(kName).second, "ok");
    EXPECT_EQ(contentOf(job(kName)), promoted);
    EXPECT_TRUE(receipted(job(kName)));
  }
}

TEST_F(SyncSetTest, CrashBetweenThePromotionRenamesIsRepairedFirst) {
  ASSERT_EQ(sync(kName).second, "ok");
  changeSource("grown");
  // The second rename and its roll-back both fail, as when the process dies between them.
  worker_.setStagingFaultHookForTesting([&](std::string_view op, std::string_view name) -> platform::fs::Status {
    // The hook is given the name being moved. The second rename starts from ".replacement" and the
    // roll-back from ".previous", and the inner condition holds only while the canonical folder is
    // gone, so earlier renames pass.
    if (op == "rename" && (name.ends_with(".replacement") || name.ends_with(".previous")) && !name.ends_with("verified.json.tmp"))
      if (present(job(kName, ".previous")) && !present(job(kName))) return platform::fs::fail(platform::fs::Failure("process ended"));
    return {};
  });
  EXPECT_EQ(sync(kName).second, "process ended");
  ASSERT_FALSE(present(job(kName)));
  ASSERT_TRUE(present(job(kName, ".previous")));
  // The replacement had its receipt before promotion began, so the next call has only to restore,
  // offer and promote.
  ASSERT_TRUE(receipted(job(kName, ".replacement")));
  worker_.setStagingFaultHookForTesting(nullptr);
  const int puts = puts_;
  EXPECT_EQ(sync(kName), std::make_pair(true, std::string("ok")));
  EXPECT_TRUE(receipted(job(kName)));
  EXPECT_FALSE(present(job(kName, ".replacement")));
  // No further upload: the replacement's receipt is still valid after the repair.
  EXPECT_EQ(puts_, puts);
}

TEST_F(SyncSetTest, PruningRemovesOnlyVerifiedStagingOfThisSite) {
  const std::string other = "D_2024_03_04-05_06_07";
  set(kFolder, other);
  ASSERT_EQ(sync(kName).second, "ok");
  ASSERT_EQ(sync(other).second, "ok");
  // The other set has an unconfirmed replacement.
  file(kFolder + std::string("\\") + other + "\\Data\\extra.dat", "x");
  // The refused upload leaves the replacement without a receipt, which must protect the whole set
  // from pruning.
  storeStatus_ = 500;
  ASSERT_NE(sync(other).second, "ok");
  ASSERT_TRUE(present(job(other, ".replacement")));
  // The folder ends in a valid set name but does not start with this site's prefix.
  dir(std::string(kStaging) + "\\another-site-" + kName);

  auto root = StagingRoot::open(kStaging);
  ASSERT_TRUE(root.has_value());
  // Nothing is selected, so both sets are candidates and only the state of their folders decides.
  ASSERT_TRUE(pruneUnselectedVerifiedStaging(ctx(), *root, {}, cfg_).has_value());
  EXPECT_FALSE(present(job(kName)));
  // This job is verified and unselected, yet it stays because of the unconfirmed replacement
  // beside it.
  EXPECT_TRUE(receipted(job(other)));
  EXPECT_TRUE(present(job(other, ".replacement")));
  EXPECT_TRUE(present(std::string(kStaging) + "\\another-site-" + kName));
}

TEST_F(SyncSetTest, InterruptedDiscardLeavesWhatTheNextDiscardFinishes) {
  ASSERT_EQ(sync(kName).second, "ok");
  auto root = StagingRoot::open(kStaging);
  ASSERT_TRUE(root.has_value());
  const std::string name = std::string(testing::kSiteId) + "-" + kName;
  int removes = 0;
  root->setFaultHookForTesting([&](std::string_view op, std::string_view) -> platform::fs::Status {
    // Files are removed in name order with prepared.json last, so the fourth removal is the first
    // one to reach it.
    if (op == "remove" && ++removes == 4) return platform::fs::fail(platform::fs::Failure("stopped"));
    return {};
  });
  // backup.zip, backup.zip.age, verified.json, then prepared.json is refused: still a saved job.
  EXPECT_FALSE(discardSavedStaging(*root, name, kName, cfg_).has_value());
  EXPECT_TRUE(present(job(kName) + "\\prepared.json"));
  // Now only the removal of the folder itself is refused. prepared.json is the one file left and
  // goes first, which leaves the folder empty.
  root->setFaultHookForTesting([&](std::string_view op, std::string_view n) -> platform::fs::Status {
    if (op == "remove" && n == name) return platform::fs::fail(platform::fs::Failure("stopped"));
    return {};
  });
  EXPECT_FALSE(discardSavedStaging(*root, name, kName, cfg_).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(host(job(kName))));
  // An empty folder is no previous job to restore, and the next discard removes it.
  std::filesystem::rename(host(job(kName)), host(job(kName, ".previous")));
  // Recovery succeeds without restoring anything: the empty folder has no prepared.json and is
  // treated as not found.
  ASSERT_TRUE(recoverStagingPromotion(*root, name, kName, cfg_).has_value());
  EXPECT_FALSE(present(job(kName)));
  root->setFaultHookForTesting(nullptr);
  // With no prepared.json left, this succeeds only through the branch for empty folders in
  // discardSavedStaging.
  EXPECT_TRUE(discardSavedStaging(*root, name + ".previous", kName, cfg_).has_value());
  EXPECT_FALSE(present(job(kName, ".previous")));
}

}  // namespace
}  // namespace tarnwick::dunmere
