// The connection manager's file log: entries of the core's file-log records and the unread counts.
#include <gtest/gtest.h>

#include <chrono>

#include "app/models/tests/cm_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::CmSession;

// A connection manager with one listed connection (id 1) whose log exists and is current.
struct FileLog {
  CmSession s;
  std::chrono::milliseconds clock{0};
  FileLog() {
    s.connect({{"id", 1}, {"peer_id", "111"}, {"is_file_transfer", true}, {"authorized", true}});
    EXPECT_TRUE(s.listed(1));
    // The lambda reads the member through this, so a test moves time by assigning to clock, and a
    // FileLog must stay where it was built.
    s.files().clock = [this] { return clock; };
    s.files().updateCurrentClientId(1);
    s.w.host.clock().flush();
  }
  // The record is passed as JSON text under its kind ("transfer", "remove" and so on) and not as a
  // nested object, so the model has to parse it a second time.
  void event(const std::string& key, const base::Json& record) {
    base::Json e = {{"name", "cm_file_transfer_log"}, {key, record.dump()}};
    s.files().onFileTransferLog(e);
  }
  const CmFileLogList& log() { return s.files().currentLog(); }
  // File entries count on the same badge as unread chat messages.
  int unread() { return s.server().clients[0]->unreadChatMessageCount.get(); }
};

// Passes an identity translation, so the expected texts are the untranslated ones.
std::string shownLog(const CmFileLog& entry) {
  return entry.display([](const std::string& s) { return s; });
}

TEST(CmFileModelTest, TransferRecordsSetSizesStatesAndTheSkippedText) {
  struct Case {
    base::Json record;
    JobState state;
    int64_t finished;
    std::string display;
  };
  // Progress beyond the total is capped: 250 of 100 becomes 100 and done. A cancelled transfer and
  // the error "skipped" both end as done with the text "Skipped", while any other error keeps its
  // progress and the error state.
  const Case cases[] = {
      {{{"totalSize", 100}, {"finishedSize", 40}}, JobState::inProgress, 40, "Transfer file"},
      {{{"totalSize", 100}, {"finishedSize", 250}}, JobState::done, 100, "Finished"},
      {{{"totalSize", 100}, {"finishedSize", 40}, {"cancel", true}}, JobState::done, 40, "Skipped"},
      {{{"totalSize", 100}, {"error", "skipped"}}, JobState::done, 0, "Skipped"},
      {{{"totalSize", 100}, {"finishedSize", 10}, {"error", "disk full"}}, JobState::error, 10, "Error"},
      {{{"totalSize", 0}}, JobState::none, 0, "Waiting"},
  };
  int64_t id = 10;
  for (const auto& c : cases) {
    // A new log for each case, so exactly one entry is expected and no earlier state can leak in.
    FileLog f;
    auto record = c.record;
    record["connId"] = 1;
    record["id"] = std::to_string(++id);  // the id may come as its decimal text
    record["dataSource"] = "C:\\a.txt";
    f.event("transfer", record);
    ASSERT_EQ(f.log().size(), 1u) << c.record.dump();
    EXPECT_EQ(f.log()[0].id, id);
    EXPECT_EQ(f.log()[0].state, c.state) << c.record.dump();
    EXPECT_EQ(f.log()[0].finishedSize, c.finished) << c.record.dump();
    EXPECT_EQ(shownLog(f.log()[0]), c.display) << c.record.dump();
    EXPECT_EQ(f.log()[0].action, CmFileAction::localToRemote);
  }
}

// Different kinds of entry may share an id, so a transfer must match on its kind too. The rename
// is sent without an id, and transfer 0 must not be taken for it.
TEST(CmFileModelTest, ATransferFindsItsOwnEntryAndLeavesRemovalsAndRenamesOfTheSameId) {
  FileLog f;
  f.event("rename", {{"connId", 1}, {"path", "C:\\x"}, {"newName", "y"}});
  f.event("remove", {{"connId", 1}, {"id", 5}, {"path", "C:\\old.txt"}});
  f.event("create_dir", {{"connId", 1}, {"id", 6}, {"path", "C:\\new"}});
  for (int id : {0, 5, 6}) f.event("transfer", {{"connId", 1}, {"id", id}, {"dataSource", "C:\\f" + std::to_string(id)},
                                                {"isRemote", true}, {"totalSize", 10}, {"finishedSize", 10}});
  // The second record for transfer 5 updates the entry made above, so the log stays at 3 + 3 = 6
  // entries and the badge at 6.
  f.event("transfer", {{"connId", 1}, {"id", 5}, {"dataSource", "C:\\f5"}, {"isRemote", true}, {"totalSize", 10}, {"done", true}});
  ASSERT_EQ(f.log().size(), 6u);
  EXPECT_EQ(f.log()[0].action, CmFileAction::rename);
  EXPECT_EQ(f.log()[0].path, "C:\\x -> y");
  EXPECT_EQ(f.log()[1].action, CmFileAction::remove);
  EXPECT_EQ(f.log()[1].path, "C:\\old.txt");
  EXPECT_EQ(f.log()[2].action, CmFileAction::createDir);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(f.log()[i].action, CmFileAction::remoteToLocal);
  EXPECT_EQ(f.unread(), 6);
}

// Both separators count as being inside the folder, and a shared prefix is not enough:
// "C:\\dx.txt" begins with "C:\\d" but lies beside it.
TEST(CmFileModelTest, AFolderDeleteReplacesTheRemovalsInsideItAndLowersTheBadge) {
  FileLog f;
  f.event("remove", {{"connId", 1}, {"id", 1}, {"path", "C:\\d\\a.txt"}});
  f.event("remove", {{"connId", 1}, {"id", 2}, {"path", "C:\\d/b.txt"}});
  f.event("remove", {{"connId", 1}, {"id", 3}, {"path", "C:\\dx.txt"}});  // beside the folder, not in it
  ASSERT_EQ(f.unread(), 3);
  f.event("remove", {{"connId", 1}, {"id", 4}, {"path", "C:\\d"}, {"dir", true}});
  ASSERT_EQ(f.log().size(), 2u);
  EXPECT_EQ(f.log()[0].path, "C:\\dx.txt");
  EXPECT_EQ(f.log()[1].path, "C:\\d");
  EXPECT_EQ(f.unread(), 2);  // 3 - 2 replaced + 1
}

TEST(CmFileModelTest, EntriesOfTheShownLogRaiseNoBadgeAndRecordsWithoutALogAreDropped) {
  FileLog f;
  // With the side page open the log of connection 1 is in view, so a new entry is added without
  // raising the badge.
  QCoro::waitFor(f.s.chat().toggleCMSidePage());
  ASSERT_TRUE(f.s.chat().isShowCMSidePage());
  f.event("create_dir", {{"connId", 1}, {"id", 1}, {"path", "C:\\n"}});
  EXPECT_EQ(f.log().size(), 1u);
  EXPECT_EQ(f.unread(), 0);
  // Connection 7 was never listed and has no log, so the record is dropped with a line in the log
  // output.
  f.event("create_dir", {{"connId", 7}, {"id", 1}, {"path", "C:\\n"}});
  EXPECT_TRUE(f.s.w.logged("jobTable should not be null"));
  // Neither the id "x1" nor a boolean size can be read as a number; the failure is logged and does
  // not reach the caller.
  f.event("transfer", {{"connId", 1}, {"id", "x1"}, {"totalSize", true}});
  EXPECT_TRUE(f.s.w.logged("onFileTransferLog:"));
}

TEST(CmFileModelTest, TheSpeedIsSampledAtMostOnceASecond) {
  FileLog f;
  auto send = [&](int64_t transferred) {
    f.event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", 1000}, {"finishedSize", transferred}, {"transferred", transferred}});
  };
  send(100);  // the first record starts the clock; no sample is due yet
  EXPECT_EQ(f.log()[0].speed, 0);
  f.clock = std::chrono::milliseconds(1000);
  send(300);
  // The first record set the time but not the amount, so the sample counts from 0: 300 bytes over
  // one second, not 300 - 100.
  EXPECT_EQ(f.log()[0].speed, 300);
  f.clock = std::chrono::milliseconds(1500);
  send(500);
  EXPECT_EQ(f.log()[0].speed, 300);  // between samples it keeps its value
  f.clock = std::chrono::milliseconds(2000);
  send(800);
  // Measured from the last sample and not from the last record: 800 - 300 over the second since
  // 1000 ms. The 500 seen at 1500 ms plays no part.
  EXPECT_EQ(f.log()[0].speed, 500);
}

}  // namespace
}  // namespace tarnwick::app::models
