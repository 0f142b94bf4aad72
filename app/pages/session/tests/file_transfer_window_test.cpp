// The file-transfer window against the stand-in core, whose peer keeps its files in a
// temporary folder: one tab per peer, the inter-window calls, the closing rules, the page's
// panes, drops and queue, and a screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/entry/app_root.h"
#include "app/shell/shell_context.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/session/file_manager_page.h"
#include "app/pages/session/file_manager_view.h"
#include "app/kinds/file_transfer_window.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/menu_button.h"
#include "app/models/ffi.h"
#include "app/models/file_model.h"
#include "app/pages/session/tests/file_transfer_fixture.h"
#include "app/native/corvexa_impl.h"
#include "engine/plugins/multi_window.h"
#include "engine/testing/ui_harness.h"
#include "platform/fs/known_folders.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::FileTransferWindow;
using testing::kKeyedPeer;
using testing::kPeer;
using testing::write;
using Json = base::Json;

// Presses Transfer for what the local pane selected, and waits until its job has sent some bytes.
bool transferUntilUnderWay(FileTransferWindow& t, FileManagerPage* page) {
  // Both callers tap an entry in the local pane first and start with an empty job table, so the
  // first job to appear is the one this click made.
  page->localView()->transferButton()->click();
  if (!t.w.pumpUntil([&] { return !page->jobController().jobTable().empty(); })) return false;
  t.w.standin().stepFileJobs(1);
  return t.w.pumpUntil([&] {
    // The first job is looked up again at each poll, so no reference into the table is held while
    // events run and may change it.
    const auto& job = page->jobController().jobTable().front();
    return job.state == models::JobState::inProgress && job.finishedSize > 0;
  });
}

TEST(FileTransferWindowTest, StartParametersAndPayloadsAreCheckedMemberByMember) {
  // The second row is read again below as cases[1], so a new row must not be put in front of it.
  struct Case {
    const char* json;
    bool taken;
  } cases[] = {
      {R"({"id":"1"})", true},
      {R"({"id":"1","password":"p","isSharedPassword":true,"forceRelay":false,"connToken":"t","initialDroppedFiles":["C:\\a"]})", true},
      {R"({"id":"1","password":null})", true},
      {R"([1])", false},
      {R"({})", false},
      {R"({"id":5})", false},
      {R"({"id":""})", false},
      {R"({"id":"1","password":3})", false},
      {R"({"id":"1","forceRelay":"yes"})", false},
      {R"({"id":"1","initialDroppedFiles":"C:\\a"})", false},
      {R"({"id":"1","initialDroppedFiles":["C:\\a",2]})", false},
  };
  // The id must be a non-empty string. A null password counts as taken, but one member of the
  // wrong type refuses the whole payload: ["C:\\a",2] fails although its first item is a string.
  for (const auto& c : cases) EXPECT_EQ(fileTransferParamsOf(Json::parse(c.json)).has_value(), c.taken) << c.json;
  auto full = fileTransferParamsOf(Json::parse(cases[1].json));
  ASSERT_TRUE(full);
  // In the raw string the two backslashes are a JSON escape, and here they are a C++ escape. Both
  // stand for the same path with one backslash, C:\a.
  EXPECT_EQ(full->initialDroppedFiles, std::vector<std::string>{"C:\\a"});
  EXPECT_EQ(full->isSharedPassword, true);
}

TEST(FileTransferWindowTest, OnePeerOneTabAndCallsOfOtherWindowsAreLogged) {
  FileTransferWindow t;
  ASSERT_EQ(t.keys(), std::vector<std::string>{kPeer});
  ASSERT_TRUE(t.ready());
  // The session's model is registered under "ft_" plus the peer's id. The end of this test looks
  // up the same key to see it gone.
  EXPECT_TRUE(t.w.shell().registry.find<models::FFI>(std::string("ft_") + kPeer));
  const size_t sessions = t.w.callsOf("session_add_sync").size();
  EXPECT_EQ(sessions, 1u);

  // The open peer is selected again: no second session, the dropped files are not used.
  TabInfo other;
  other.key = other.label = "placeholder";
  // Adding a tab selects it. With the placeholder at index 1 selected, a later index 0 proves that
  // the call moved the selection back; with one tab it would have been 0 anyway.
  t.tabs().add(std::move(other));
  ASSERT_EQ(t.tabs().state().selected, 1);
  EXPECT_TRUE(t.call("new_file_transfer", Json{{"id", kPeer}, {"initialDroppedFiles", {"C:\\x.txt"}}}.dump()));
  EXPECT_EQ(t.keys(), (std::vector<std::string>{kPeer, "placeholder"}));
  EXPECT_EQ(t.tabs().state().selected, 0);
  EXPECT_EQ(t.w.callsOf("session_add_sync").size(), sessions);
  EXPECT_FALSE(t.page()->model().pendingDroppedFiles);
  // The placeholder goes away here so that the key lists compared below hold peers and nothing
  // else. The peer's own tab stays, so the strip does not run empty.
  t.tabs().closeBy("placeholder");

  // A payload that names no peer is refused and adds nothing.
  EXPECT_FALSE(t.call("new_file_transfer", R"({"id":7})"));
  // A wrong type inside valid JSON and text that is no JSON at all end the same way: the call
  // returns false and the strip is as before.
  EXPECT_FALSE(t.call("new_file_transfer", "not json"));
  EXPECT_EQ(t.keys(), std::vector<std::string>{kPeer});

  EXPECT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  EXPECT_EQ(t.keys(), (std::vector<std::string>{kPeer, "998877665"}));
  EXPECT_TRUE(t.w.logged("[FileTransfer] call new_file_transfer from window 0 to 1"));

  // Unknown methods are logged and change nothing.
  EXPECT_TRUE(t.call("bogus", ""));
  // The unknown method also returned true, so the return value does not tell it from a handled
  // one. The log line and the unchanged number of tabs do.
  EXPECT_TRUE(t.w.logged("[FileTransfer] call bogus from window 0 to 1"));
  EXPECT_EQ(t.keys().size(), 2u);

  // "onDestroy" empties the strip without closing the window.
  const int closes = t.ownCalls("close");
  EXPECT_TRUE(t.call("onDestroy", ""));
  EXPECT_TRUE(t.keys().empty());
  EXPECT_EQ(t.ownCalls("close"), closes);
  // Two sessions were opened, one for the first peer and one for 998877665; the placeholder never
  // had one. Their closing is waited for, since it may come after the strip is already empty.
  EXPECT_TRUE(t.w.pumpUntil([&] { return t.w.callsOf("session_close").size() == 2; }));
  EXPECT_TRUE(t.w.pumpUntil([&] { return !t.w.shell().registry.find<models::FFI>(std::string("ft_") + kPeer); }));
}

TEST(FileTransferWindowTest, TitlesAndLogLinesNameThePeerWithoutItsKey) {
  FileTransferWindow t(Json{{"type", 2}, {"id", kKeyedPeer}, {"windowId", 1}});
  // The tab is keyed by the whole peer string, key included. What is shown or logged must leave
  // the key out, which the loops at the end check.
  ASSERT_EQ(t.keys(), std::vector<std::string>{kKeyedPeer});
  // Without a title to look at, the loop over the titles below would pass without checking
  // anything.
  ASSERT_TRUE(t.w.pumpUntil([&] { return !t.titles().empty(); }));
  EXPECT_TRUE(t.w.logged(std::string("File manager page init success with id ") + kPeer));
  // The session itself gets the whole peer string.
  ASSERT_FALSE(t.w.callsOf("session_add_sync").empty());
  EXPECT_EQ(t.w.callsOf("session_add_sync").front()["id"], kKeyedPeer);
  for (const auto& title : t.titles()) EXPECT_EQ(title.find("SERVERKEY"), std::string::npos) << title;
  // This goes over all lines logged so far, including those of opening the session, so a new log
  // line that prints the raw peer string fails here.
  for (const auto& line : t.w.lines) EXPECT_EQ(line.find("SERVERKEY"), std::string::npos) << line;
}

TEST(FileTransferWindowTest, ClosingTabsAndTheWindow) {
  FileTransferWindow t;
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "887766554"}}.dump()));
  ASSERT_EQ(t.keys().size(), 3u);

  // Unset: the confirmation is asked, and declining keeps every tab.
  auto declined = t.state->handleWindowCloseButton();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.dialogButton("Cancel") != nullptr; }));
  t.dialogButton("Cancel")->click();
  ASSERT_TRUE(t.w.pumpUntil([&] { return declined.isReady(); }));
  // The result false means the window is to stay open. The task is known to be ready by now, so
  // this wait returns at once.
  EXPECT_FALSE(QCoro::waitFor(std::move(declined)));
  EXPECT_EQ(t.keys().size(), 3u);

  // Closing the second-last tab leaves the window; the last one closes it.
  t.tabs().closeBy("887766554");
  t.tabs().closeBy("998877665");
  EXPECT_EQ(t.ownCalls("close"), 0);
  // The two peers are opened again to have three tabs for the next close. These are new sessions,
  // which matters for the count of closed sessions below.
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "887766554"}}.dump()));

  // Turned off: three tabs close at once.
  t.setLocalOption("enable-confirm-closing-tabs", "N");
  // With the option at "N" no dialog comes up, so the task can be waited on directly. It returns
  // true, and the strip is already empty when it does.
  EXPECT_TRUE(QCoro::waitFor(t.state->handleWindowCloseButton()));
  EXPECT_TRUE(t.keys().empty());
  // Five sessions have been closed by now: two through closeBy and three through the window's
  // close button.
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.w.callsOf("session_close").size() == 5; }));

  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", kPeer}}.dump()));
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  t.tabs().closeBy("998877665");
  // The count is still 0 although the button emptied the strip above, so that way of closing
  // reports true to its caller and sends no close of its own. Closing the last tab by key, just
  // below, does send one.
  EXPECT_EQ(t.ownCalls("close"), 0);
  t.tabs().closeBy(kPeer);
  EXPECT_EQ(t.ownCalls("close"), 1);
}

TEST(FileTransferWindowTest, TheNoteQuestionOfTheLastTabCanKeepTheWindow) {
  FileTransferWindow t;
  ASSERT_TRUE(t.ready());
  t.setLocalOption("allow-ask-for-note", "Y");
  t.w.standin().answer("session_get_audit_server_sync", {{"value", "https://audit.example"}}, -1);
  t.w.standin().answer("session_get_audit_guid", {{"value", "guid-1"}}, -1);
  auto window = t.state->handleWindowCloseButton();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.dialogButton("Cancel") != nullptr; }));
  t.dialogButton("Cancel")->click();
  ASSERT_TRUE(t.w.pumpUntil([&] { return window.isReady(); }));
  // Cancelling the question cancels the close as a whole: the result is false and the tab is still
  // there.
  EXPECT_FALSE(QCoro::waitFor(std::move(window)));
  EXPECT_EQ(t.keys(), std::vector<std::string>{kPeer});

  // The tab's own close button asks too; OK closes the tab and with it the window.
  auto closing = t.state->closeTab(kPeer);
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.dialogButton("OK") != nullptr; }));
  t.dialogButton("OK")->click();
  ASSERT_TRUE(t.w.pumpUntil([&] { return closing.isReady(); }));
  EXPECT_TRUE(t.keys().empty());
  // Exactly one close was sent, so the cancelled attempt before it sent none.
  EXPECT_EQ(t.ownCalls("close"), 1);
}

TEST(FileTransferPageTest, DropsGoToThePeersFolderOneJobPerItem) {
  FileTransferWindow t;
  ASSERT_TRUE(t.ready());
  // The text is twelve characters long ("twelve" 6, a space, "bytes" 5), which is the total size
  // the first job must show further down.
  write(t.localHost("Documents/report.txt"), "twelve bytes");
  write(t.localHost("Documents/photos/2024/p.jpg"), "jpg");
  // The page is given Windows paths under the user's profile, while localHost() tells the test
  // where the same files lie on the machine that runs it.
  const std::string base = platform::fs::userProfileFolder() + "\\Documents\\";
  auto& jobs = t.page()->jobController();

  // Dropping local files on the local pane counts as success, but there is nothing to copy and no
  // job is made.
  auto onLocal = QCoro::waitFor(t.page()->handleDragDone({base + "report.txt"}, /*onLocalPane=*/true));
  EXPECT_TRUE(onLocal);
  EXPECT_TRUE(jobs.jobTable().empty());

  // A file whose length cannot be read ends the whole drop.
  auto missing = QCoro::waitFor(t.page()->handleDragDone({base + "report.txt", base + "gone.txt"}, false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), FileManagerPage::kLengthUnknown);
  EXPECT_TRUE(jobs.jobTable().empty());

  auto dropped = QCoro::waitFor(t.page()->handleDragDone({base + "report.txt", base + "photos"}, false));
  ASSERT_TRUE(dropped);
  ASSERT_EQ(jobs.jobTable().size(), 2u);
  EXPECT_EQ(jobs.jobTable()[0].totalSize, 12);
  EXPECT_EQ(jobs.jobTable()[1].totalSize, 0);  // a folder goes as one item of size 0
  auto sent = t.w.callsOf("session_send_files");
  ASSERT_EQ(sent.size(), 2u);
  // The target is the folder open on the peer's side plus the item's own name; the folder the file
  // came from plays no part.
  EXPECT_EQ(sent[0]["to"], "C:\\Users\\standin\\Downloads\\report.txt");
  // The size 0 of the folder's job does not mean that nothing is sent. The file two levels down
  // must arrive as well, with the folders above it.
  EXPECT_TRUE(t.w.pumpUntil([&] { return std::filesystem::exists(t.peerHost("Downloads/report.txt")) && std::filesystem::exists(t.peerHost("Downloads/photos/2024/p.jpg")); }));
}

TEST(FileTransferPageTest, TheQueueShowsItsJobsAndDeleteRemovesACardAtOnce) {
  FileTransferWindow t;
  ASSERT_TRUE(t.ready());
  FileManagerPage* page = t.page();
  // The empty card exists just while the queue has no jobs. Once two are added below, emptyCard()
  // gives null.
  ASSERT_TRUE(page->emptyCard());
  EXPECT_TRUE(page->queueCards().empty());
  auto* text = page->emptyCard()->findChild<QLabel*>("emptyQueueText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "No transfers in progress");

  // The pace is set before the jobs are added, so they are under it from their start and the
  // 64-byte file cannot slip through in between.
  t.w.standin().setFilePace(0, 4);
  write(t.localHost("Downloads/big.bin"), std::string(64, 'x'));
  ASSERT_TRUE(QCoro::waitFor(page->model().localController().refresh()));
  auto& jobs = page->jobController();
  // The entry is filled by hand instead of taken from the listing, so its path and size have to
  // match the file written above.
  models::Entry entry;
  entry.name = "big.bin";
  entry.path = platform::fs::userProfileFolder() + "\\Downloads\\big.bin";
  entry.size = 64;
  // Both jobs are for the same file, so name and path cannot tell them apart. The returned ids
  // can, and the check after the deletion uses them.
  const int64_t running = jobs.addTransferJob(entry, false);
  const int64_t paused = jobs.addTransferJob(entry, true);
  jobs.updateJobStatus(running, 0, models::JobState::inProgress);
  jobs.updateJobStatus(paused, 0, models::JobState::paused);
  ASSERT_EQ(page->queueCards().size(), 2u);
  EXPECT_FALSE(page->emptyCard());
  // "Resume" only on the paused job; "Delete" on both.
  EXPECT_FALSE(page->queueCards()[0]->findChild<MenuButton*>("Resume"));
  // A paused job trades its progress bar for the "Resume" button, and a running one has it the
  // other way round.
  EXPECT_TRUE(page->queueCards()[1]->findChild<MenuButton*>("Resume"));
  EXPECT_TRUE(page->queueCards()[0]->findChild<QWidget*>("jobBar"));
  EXPECT_FALSE(page->queueCards()[1]->findChild<QWidget*>("jobBar"));
  EXPECT_TRUE(page->queueCards()[1]->findChild<QLabel*>("jobIcon")->property("turned").toBool());

  auto* remove = page->queueCards()[0]->findChild<MenuButton*>("Delete");
  ASSERT_TRUE(remove);
  remove->click();
  // No events are run between the click and these checks: the job and its card must be gone when
  // click() returns. The cancel call to the core may follow later, so that one is waited for.
  ASSERT_EQ(jobs.jobTable().size(), 1u);
  EXPECT_EQ(jobs.jobTable()[0].id, paused);
  EXPECT_EQ(page->queueCards().size(), 1u);
  EXPECT_TRUE(t.w.pumpUntil([&] { return !t.w.callsOf("session_cancel_job").empty(); }));
  t.w.standin().setFilePace(-1, 0);
}

TEST(FileTransferPageTest, SwitchingTabsKeepsFoldersSelectionAndQueue) {
  FileTransferWindow t;
  ASSERT_TRUE(t.ready());
  write(t.peerHost("Downloads/a.txt"), "a");
  // This reference into the first page's model is used again after the switch. It stays good
  // because the page is kept while its tab is not selected.
  auto& remote = t.page()->model().remoteController();
  ASSERT_TRUE(QCoro::waitFor(remote.refresh()));
  // The assertion guards front() on the next lines, which must not be called on an empty list.
  ASSERT_FALSE(remote.directory.entries.empty());
  t.page()->remoteView()->tapEntry(remote.directory.entries.front(), Qt::NoModifier);
  models::Entry entry;
  // The path need not exist. The job is there to give the queue one card that can be counted after
  // the switch.
  entry.name = "q";
  entry.path = "C:\\q";
  t.page()->jobController().addTransferJob(entry, true);
  FileManagerPage* first = t.page();
  const std::string folder = remote.directory.path;

  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  // The new peer's tab took the selection, so jumpTo(0) is a real switch back and not a step from
  // the first tab to itself.
  ASSERT_EQ(t.tabs().state().selected, 1);
  t.tabs().jumpTo(0);
  // The same pointer means that the page was kept and not built again from its model, which could
  // have lost the selection.
  EXPECT_EQ(t.page(), first);
  EXPECT_EQ(remote.directory.path, folder);
  EXPECT_EQ(remote.selectedItems().items.get().size(), 1u);
  EXPECT_EQ(t.page()->queueCards().size(), 1u);
}

TEST(FileTransferPageTest, CancelWhileConnectingClosesTheSelectedTab) {
  FileTransferWindow t;
  ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
  ASSERT_TRUE(t.ready("998877665"));
  FileManagerPage* second = t.page("998877665");
  second->showConnecting();
  ASSERT_TRUE(t.w.pumpUntil([&] { return t.dialogButton("Cancel") != nullptr; }));
  // The button belongs to a dialog that a tab switch might destroy. The QPointer would then turn
  // null, and the assertion below would stop the test before a dead button is clicked.
  QPointer<QPushButton> cancel = t.dialogButton("Cancel");
  // The first tab is the selected one when Cancel is pressed.
  t.tabs().jumpTo(0);
  ASSERT_TRUE(cancel);
  cancel->click();
  // The second page put up the dialog, yet its tab is the one left. Cancel closes the tab that is
  // selected at the time of the press.
  EXPECT_TRUE(t.w.pumpUntil([&] { return t.keys() == std::vector<std::string>{"998877665"}; }));
}

TEST(FileTransferPageTest, OnlyTheTechnicianAppHasTheCloseButton) {
  {
    // The block ends the first window's life before the second one is built under another app
    // name.
    FileTransferWindow t;
    ASSERT_EQ(t.w.shell().appName(), "TarnwickTechnician");
    ASSERT_TRUE(t.page()->closeButton());
    EXPECT_EQ(qobject_cast<QPushButton*>(t.page()->closeButton())->text(), "Close");
    ASSERT_TRUE(t.call("new_file_transfer", Json{{"id", "998877665"}}.dump()));
    // The other peer's tab is selected by now, but this button closes the tab of the page it sits
    // on. That differs from Cancel in the connecting dialog.
    qobject_cast<QPushButton*>(t.page()->closeButton())->click();
    EXPECT_TRUE(t.w.pumpUntil([&] { return t.keys() == std::vector<std::string>{"998877665"}; }));
  }
  FileTransferWindow classic(Json{{"type", 2}, {"id", kPeer}, {"windowId", 1}}, "TarnwickViewer");
  ASSERT_EQ(classic.w.shell().appName(), "TarnwickViewer");
  EXPECT_FALSE(classic.page()->closeButton());
}

// What the window draws must read on its own ground in either theme, and after a switch from
// one to the other: the panes' toolbar icons and the "This PC" picture at least 3:1, the
// "Close" button's icon 3:1 and its text 4.5:1, a running job's bar label 4.5:1.
TEST(FileTransferPageTest, IconsAndLabelsReadInBothThemesAndAfterASwitch) {
  for (const ThemeMode start : {ThemeMode::light, ThemeMode::dark}) {
    FileTransferWindow t(Json{{"type", 2}, {"id", kPeer}, {"windowId", 1}}, nullptr, start);
    // The root every window has, which redraws it when the theme changes.
    t.w.root->setAppRoot(std::make_unique<AppRoot>(*t.w.window, false));
    // The file is large against the pace of 150000 set below, so that one step leaves most of the
    // progress bar unfilled.
    write(t.localHost("Downloads/backup.zip"), std::string(1000000, 'z'));
    ASSERT_TRUE(t.ready());
    auto* page = t.page();
    ASSERT_TRUE(QCoro::waitFor(page->model().localController().refresh()));
    t.w.standin().setFilePace(0, 150000);
    page->localView()->tapEntry(page->model().localController().directory.entries.front(), Qt::NoModifier);
    ASSERT_TRUE(transferUntilUnderWay(t, page));
    // The peer's side at "/" shows the computer picture before "This PC".
    ASSERT_TRUE(QCoro::waitFor(page->model().remoteController().openDirectory("/")));

    // The first round measures the window in the theme it was built in, the second one after a
    // switch. With both starts this covers a switch in each direction.
    for (const ThemeMode mode : {start, start == ThemeMode::light ? ThemeMode::dark : ThemeMode::light}) {
      t.w.shell().theme().mode().set(mode);
      t.w.pumpUntil([] { return true; });
      // Repaints wait in the event queue. They must run before the picture is taken, or it could
      // still show the previous theme.
      QApplication::processEvents();
      const std::string theme = mode == ThemeMode::dark ? "dark" : "light";
      QWidget* root = t.w.host.rootWidget();
      const QImage shot = root->grab().toImage();
      // All measuring is done on one picture of the root widget, so each widget's place is first
      // turned into the root's coordinates.
      auto areaOf = [&](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };

      std::set<QString> measured;
      for (FileManagerView* view : {page->localView(), page->remoteView()})
        for (QWidget* w : view->findChildren<QWidget*>()) {
          auto* b = dynamic_cast<MenuButton*>(w);  // the button class has no meta-object of its own
          if (!b || !b->isVisible() || !b->enabledAction() || b == view->transferButton()) continue;
          measured.insert(b->objectName());
          EXPECT_GE(testing::drawnContrast(shot, areaOf(b)), 3.0) << theme << ": " << b->objectName().toStdString();
        }
      // The loop above passes over hidden and disabled buttons and could pass having measured
      // none. This list makes sure that each of these names was measured in at least one of the
      // two panes.
      for (const char* name : {"Back", "Parent directory", "Search", "Refresh File", "Home", "Create Folder", "More", "driveMenu"})
        EXPECT_TRUE(measured.count(name)) << theme << ": " << name << " was not shown";

      QPushButton* thisPc = nullptr;
      for (auto* crumb : page->remoteView()->findChildren<QPushButton*>("crumb"))
        if (crumb->isVisible() && crumb->text() == "This PC") thisPc = crumb;
      ASSERT_TRUE(thisPc) << theme;
      // Its picture only: the text begins after the icon and a gap.
      const QRect crumb = areaOf(thisPc);
      // With a 16-pixel icon this covers 18 pixels, starting 2 pixels in from the button's left
      // edge.
      const QRect picture(crumb.left() + 2, crumb.top(), thisPc->iconSize().width() + 2, crumb.height());
      EXPECT_GE(testing::drawnContrast(shot, picture), 3.0) << theme << ": This PC";

      auto* close = qobject_cast<QPushButton*>(page->closeButton());
      ASSERT_TRUE(close && close->isVisible()) << theme;
      EXPECT_GE(testing::iconContrast(close), 3.0) << theme << ": Close icon";
      // The outer 2 pixels are left out on each side, so that a border drawn there cannot stand in
      // for the text's contrast.
      EXPECT_GE(testing::drawnContrast(shot, areaOf(close).adjusted(2, 2, -2, -2)), 4.5) << theme << ": Close text";

      QWidget* bar = nullptr;  // the queue's cards made before a switch may not be gone yet
      for (QWidget* b : root->findChildren<QWidget*>("jobBar"))
        if (b->isVisible()) bar = b;
      ASSERT_TRUE(bar) << theme;
      // Right of the filled part, where the label is drawn in the theme's ink.
      const auto& job = page->jobController().jobTable().front();
      const QRect barArea = areaOf(bar);
      const int filled = static_cast<int>(barArea.width() * double(job.finishedSize) / double(job.totalSize)) + 2;
      // For example, 150000 of 1000000 bytes on a bar 200 wide gives 30 + 2 = 32, well under 100.
      // Past the middle, too little of the label might lie on the unfilled part.
      ASSERT_LT(filled, barArea.width() / 2) << theme;
      EXPECT_GE(testing::drawnContrast(shot, barArea.adjusted(filled, 0, 0, 0)), 4.5) << theme << ": job bar label";
    }
    t.w.standin().setFilePace(-1, 0);
    // The job is let run on while the window still exists, so that it is not torn down in the
    // middle of a held transfer.
    t.w.standin().stepFileJobs(10);
  }
}

TEST(FileTransferPageTest, ScreenshotOfBothPanesWithARunningJob) {
  FileTransferWindow t;
  for (const char* name : {"Invoices 2024.xlsx", "minutes.docx", "photo.jpg"}) write(t.localHost(std::string("Downloads/") + name), name);
  write(t.localHost("Downloads/backup.zip"), std::string(400000, 'z'));
  std::filesystem::create_directories(t.localHost("Downloads/Projects"));
  write(t.peerHost("Downloads/readme.txt"), "hello");
  std::filesystem::create_directories(t.peerHost("Downloads/Shared"));
  ASSERT_TRUE(t.ready());
  auto* page = t.page();
  // The files were written straight to disk, so both panes are read again to be sure that the
  // picture shows them.
  ASSERT_TRUE(QCoro::waitFor(page->model().localController().refresh()));
  ASSERT_TRUE(QCoro::waitFor(page->model().remoteController().refresh()));
  t.w.standin().setFilePace(0, 150000);
  page->localView()->tapEntry(page->model().localController().directory.entries.back(), Qt::NoModifier);
  // The file to send is looked up by name, so the test does not depend on how the pane sorts
  // folders and files.
  for (const auto& e : page->model().localController().directory.entries)
    if (e->name == "backup.zip") page->localView()->tapEntry(e, Qt::NoModifier);
  ASSERT_TRUE(transferUntilUnderWay(t, page));
  // This tap comes after the transfer has begun and is there for the picture, which then shows a
  // selection on the peer's side too.
  page->remoteView()->tapEntry(page->model().remoteController().directory.entries.front(), Qt::NoModifier);
  t.w.pumpUntil([] { return true; });
  QApplication::processEvents();
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  // Saving does not create folders, hence mkpath before it. The test checks that the file was
  // written and does not compare the image.
  EXPECT_TRUE(t.w.host.rootWidget()->grab().save(dir + "/file_transfer_window.png"));
  t.w.standin().setFilePace(-1, 0);
  t.w.standin().stepFileJobs(10);
}

}  // namespace
}  // namespace tarnwick::app
