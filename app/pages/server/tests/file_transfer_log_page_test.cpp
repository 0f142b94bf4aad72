// The connection manager's transfer log page over a list the test fills: the card of each
// record kind, a copy's progress and its end, and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/pages/server/file_transfer_log_page.h"
#include "app/models/tests/session_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::SessionWindow;
using Action = TransferLogRow::Action;
using models::JobState;

// Feeds the transfer log page hand-made rows and checks which labels and bars its cards hold. The
// page is given a callback that reads a vector owned by the test, so each step replaces the
// vector, calls refresh() and then looks up children of the new cards by object name. Something a
// state must not show is checked as a failed findChild. An absent label reads here as an empty
// string, so it fails a text comparison instead of crashing. The last test draws the page in both
// themes and measures the bar label's contrast from its pixels.
QString textOf(QWidget* card, const char* name) {
  auto* label = card->findChild<QLabel*>(name);
  return label ? label->text() : QString();
}

// The defaults describe a finished row of size 0, so delete, create and rename rows need just an
// action and a path. Copies also pass sizes in bytes and a speed in bytes per second.
TransferLogRow logRow(Action action, std::string name, JobState state = JobState::done, int64_t total = 0,
                   int64_t finished = 0, double speed = 0, std::string display = "Finished") {
  TransferLogRow r;
  r.action = action;
  r.fileName = std::move(name);
  r.state = state;
  r.totalSize = total;
  r.finishedSize = finished;
  r.speed = speed;
  r.display = std::move(display);
  return r;
}

TEST(FileTransferLogPageTest, EachRecordKindShowsItsPictureWordAndLines) {
  SessionWindow w(DesktopType::cm);
  w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
  // The page's callback holds this vector by reference, so it is declared first and outlives the
  // page.
  std::vector<TransferLogRow> rows;
  FileTransferLogPage page(w.shell(), [&rows] { return rows; });
  EXPECT_TRUE(page.showsEmptyCard());
  EXPECT_TRUE(page.cards().empty());
  ASSERT_TRUE(page.findChild<QLabel*>("emptyLogText"));
  EXPECT_EQ(page.findChild<QLabel*>("emptyLogText")->text(), "No transfers in progress");

  rows = {logRow(Action::remove, "C:\\old.txt"), logRow(Action::createDir, "C:\\New folder"),
          logRow(Action::rename, "C:\\a.txt -> b.txt"), logRow(Action::none, "C:\\quiet")};
  page.refresh();
  ASSERT_EQ(page.cards().size(), 4u);
  EXPECT_FALSE(page.showsEmptyCard());
  const char* words[] = {"Delete", "Create Folder", "Rename"};
  for (int i = 0; i < 3; ++i) {
    QWidget* card = page.cards()[static_cast<size_t>(i)];
    EXPECT_EQ(textOf(card, "actionLabel"), words[i]);
    EXPECT_EQ(textOf(card, "fileName"), QString::fromStdString(rows[static_cast<size_t>(i)].fileName));
    // These rows carry the default state done and the text "Finished", yet neither may appear:
    // status and bar belong to copies.
    EXPECT_FALSE(card->findChild<QLabel*>("statusLine"));
    EXPECT_FALSE(card->findChild<QWidget*>("logBar"));
  }
  EXPECT_FALSE(page.cards()[3]->findChild<QLabel*>("actionLabel"));  // no action: no picture or word

  // A copy in progress: 2 MB with 1 MB done.
  rows = {logRow(Action::remoteToLocal, "C:\\big.iso", JobState::inProgress, 2 * 1048576, 1048576, 524288, "Transfer file"),
          logRow(Action::localToRemote, "C:\\empty.txt", JobState::inProgress, 0, 0, 0, "Transfer file")};
  page.refresh();
  ASSERT_EQ(page.cards().size(), 2u);
  QWidget* copy = page.cards()[0];
  // The word depends on the direction: remoteToLocal reads "Send" and localToRemote, further down,
  // "Receive".
  EXPECT_EQ(textOf(copy, "actionLabel"), "Send");
  // Units are binary: 2097152 / 1048576 gives 2.00 MB, and 524288 / 1024 gives 512.00 KB/s.
  EXPECT_EQ(textOf(copy, "totalLine"), "Total 2.00 MB");
  EXPECT_EQ(textOf(copy, "speedLine"), "Speed 512.00 KB/s");
  EXPECT_FALSE(copy->findChild<QLabel*>("statusLine"));
  ASSERT_TRUE(copy->findChild<QWidget*>("logBar"));
  EXPECT_EQ(transferLogPercent(1048576, 2 * 1048576), "50%");
  // A copy of size 0 shows only its name while it runs.
  QWidget* empty = page.cards()[1];
  EXPECT_EQ(textOf(empty, "actionLabel"), "Receive");
  EXPECT_FALSE(empty->findChild<QLabel*>("totalLine"));
  EXPECT_FALSE(empty->findChild<QLabel*>("statusLine"));
  EXPECT_FALSE(empty->findChild<QWidget*>("logBar"));
  {
    const QString dir = TARNWICK_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    // Two more rows bring the picture to four cards, so copies and plain actions are seen
    // together.
    rows.insert(rows.end(), {logRow(Action::remove, "C:\\Users\\front\\old.txt"), logRow(Action::createDir, "C:\\Users\\front\\Reports")});
    page.refresh();
    page.resize(320, 420);
    page.show();
    QApplication::processEvents();
    EXPECT_TRUE(page.grab().save(dir + "/file_transfer_log_page.png"));
  }

  // Once done the speed and the bar go and the status word shows.
  rows = {logRow(Action::remoteToLocal, "C:\\big.iso", JobState::done, 2 * 1048576, 2 * 1048576, 0, "Finished"),
          logRow(Action::localToRemote, "C:\\empty.txt", JobState::done, 0, 0, 0, "Skipped")};
  page.refresh();
  // The card is fetched again, as one taken before refresh() need not be the one now shown.
  copy = page.cards()[0];
  EXPECT_EQ(textOf(copy, "totalLine"), "Total 2.00 MB");
  EXPECT_FALSE(copy->findChild<QLabel*>("speedLine"));
  EXPECT_FALSE(copy->findChild<QWidget*>("logBar"));
  EXPECT_EQ(textOf(copy, "statusLine"), "Finished");
  // The status word is the row's own display text: both rows are in state done, but this one says
  // "Skipped".
  EXPECT_EQ(textOf(page.cards()[1], "statusLine"), "Skipped");
  EXPECT_FALSE(page.cards()[1]->findChild<QLabel*>("totalLine"));

  struct Percent {
    int64_t finished, total;
    // The result is rounded, not cut: 1 of 3 is 33.3 and gives 33%, 2 of 3 is 66.7 and gives 67%.
    // A total of 0 gives 0% instead of a division by zero.
    const char* text;
  } percents[] = {{0, 10, "0%"}, {1, 3, "33%"}, {2, 3, "67%"}, {10, 10, "100%"}, {5, 0, "0%"}};
  for (const auto& p : percents) EXPECT_EQ(transferLogPercent(p.finished, p.total), p.text);
}

// The label of a copy's bar reads on the bar's ground in either theme.
TEST(FileTransferLogPageTest, TheBarLabelReadsInBothThemes) {
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SessionWindow w(DesktopType::cm);
    w.shell().assetsRoot = TARNWICK_ASSETS_DIR;
    w.shell().theme().mode().set(mode);
    const std::vector<TransferLogRow> rows = {
        logRow(Action::remoteToLocal, "C:\\big.iso", JobState::inProgress, 10 * 1048576, 1048576, 524288, "Transfer file")};
    FileTransferLogPage page(w.shell(), [&rows] { return rows; });
    page.resize(400, 300);
    // The bar has its final width after the page is shown and its events have run; the rectangle
    // below is computed from that width.
    page.show();
    QApplication::processEvents();
    auto* bar = page.findChild<QWidget*>("logBar");
    ASSERT_TRUE(bar);
    // Right of the tenth the accent fills, where the label is drawn on the bar's own ground.
    const QImage shot = bar->grab().toImage();
    // For a bar 300 wide this spans x from 32 to 292: past the 30 pixels filled at 1 of 10 MB, and
    // short of the right end. Two pixels are left out at top and bottom.
    const QRect ground(bar->width() / 10 + 2, 2, bar->width() - bar->width() / 10 - 10, bar->height() - 4);
    EXPECT_GE(testing::drawnContrast(shot, ground), 4.5) << (mode == ThemeMode::dark ? "dark" : "light");
  }
}

}  // namespace
}  // namespace tarnwick::app
