// The panes of the file-transfer window against the stand-in core: columns, sorting,
// selection, double clicks, type-ahead, the right-click menu, the toolbar and the location
// bar, and the column divider.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "app/shell/testing/drawn_icon.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/pages/session/file_manager_view.h"
#include "app/frame/draggable_divider.h"
#include "app/frame/menu_button.h"
#include "app/models/ffi_model.h"
#include "app/models/file_controller.h"
#include "app/pages/session/tests/file_transfer_fixture.h"

namespace tarnwick::app {
namespace {

using testing::FileTransferWindow;
using testing::write;
using models::EntryPtr;
using models::SortBy;
using Json = base::Json;

// A window whose remote pane shows the peer's Downloads with the given files.
struct Panes {
  // The window is built before the constructor body runs, so the peer's first listing can start
  // before any file is written.
  FileTransferWindow t;
  // Each file holds its own name as text. The files are written after the window starts, so the
  // remote pane is refreshed once both panes are ready; without that, entry() could miss them.
  // With an empty list there is no refresh and the pane keeps its first listing.
  explicit Panes(std::vector<std::string> files = {}) {
    for (const auto& f : files) write(t.peerHost("Downloads/" + f), f);
    EXPECT_TRUE(t.ready());
    if (!files.empty()) {
      EXPECT_TRUE(QCoro::waitFor(remote().refresh()));
    }
  }
  FileManagerView& view(bool local = false) { return local ? *t.page()->localView() : *t.page()->remoteView(); }
  models::FileController& remote() { return t.page()->model().remoteController(); }
  models::FileController& local() { return t.page()->model().localController(); }
  // Looks through the pane's whole current listing, not the rows left by the search filter, so a
  // hidden entry is found as well. A missing name records a failure and returns null, and the test
  // goes on.
  EntryPtr entry(const std::string& name, bool isLocal = false) {
    for (const auto& e : (isLocal ? local() : remote()).directory.entries)
      if (e->name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  // Names in the order the selection holds them, so comparing with a vector checks the order too.
  std::vector<std::string> selected(bool isLocal = false) {
    std::vector<std::string> out;
    for (const auto& e : (isLocal ? local() : remote()).selectedItems().items.get()) out.push_back(e->name);
    return out;
  }
  // Waits for the whole open, so the caller can read the new listing at once.
  bool open(models::FileController& pane, const std::string& path) { return QCoro::waitFor(pane.openDirectory(path)); }
};

TEST(FileManagerViewTest, ColumnsFollowTheWindowAndDragsStopAboveTheMinimum) {
  Panes p;
  // A pane made while its window is 1000 wide starts at 115 each.
  p.t.w.host.rootWidget()->resize(1000, 640);
  // The fixture built its own panes at 1200 wide. Starting widths come from the window's width at
  // that moment, so the test needs another view, made after the resize, on the same remote
  // controller.
  FileManagerView view(*p.t.w.window, p.remote(), p.t.page()->ffi());
  EXPECT_DOUBLE_EQ(view.nameWidth(), 115);
  EXPECT_DOUBLE_EQ(view.modifiedWidth(), 115);
  EXPECT_DOUBLE_EQ(view.sizeWidth(), 115);
  // A third of a starting column: 115 / 3 = 38.333.
  EXPECT_NEAR(view.minimumColumnWidth(), 38.333, 0.001);

  // Divider 0 lies between name and modified, divider 1 between modified and size. A drag moves
  // width from one neighbour to the other and leaves their sum alone: 115 + 20 = 135 and 115 - 20
  // = 95.
  view._onDrag(0, 20);
  EXPECT_DOUBLE_EQ(view.nameWidth(), 135);
  EXPECT_DOUBLE_EQ(view.modifiedWidth(), 95);
  // Leaving either side at or below the minimum is ignored as a whole.
  view._onDrag(0, 95 - 38.333333333333336);
  EXPECT_DOUBLE_EQ(view.nameWidth(), 135);
  // This drag would leave modified at 38, just under 38.333. The one before it would have landed
  // on the minimum itself, so both sides of the limit are covered.
  view._onDrag(1, -(95 - 38.0));
  EXPECT_DOUBLE_EQ(view.modifiedWidth(), 95);
  view._onDrag(1, -10);
  EXPECT_DOUBLE_EQ(view.modifiedWidth(), 85);
  EXPECT_DOUBLE_EQ(view.sizeWidth(), 125);

  // The same width as before gives a factor of 1, so nothing moves. The next call scales by 1200 /
  // 1000, which keeps the dragged proportions: 135 becomes 162, 85 becomes 102 and 125 becomes
  // 150.
  view._handleColumnPorportions(1000);
  EXPECT_DOUBLE_EQ(view.nameWidth(), 135);
  view._handleColumnPorportions(1200);
  EXPECT_DOUBLE_EQ(view.nameWidth(), 135 * 1.2);
  EXPECT_DOUBLE_EQ(view.modifiedWidth(), 85 * 1.2);
  EXPECT_DOUBLE_EQ(view.sizeWidth(), 125 * 1.2);
  // The minimum grows with the window as well: 38.333 * 1.2 = 46.
  EXPECT_NEAR(view.minimumColumnWidth(), 46.0, 0.001);
}

TEST(FileManagerViewTest, HeadersSortAndOnlyTheSortColumnShowsAnArrow) {
  Panes p({"a.txt", "bb.txt", "c.txt"});
  FileManagerView& v = p.view();
  // The arrow has three states: true for ascending, false for descending, and no value for a
  // column that is not the sort column.
  EXPECT_EQ(v.headerArrow(SortBy::name), true);
  EXPECT_EQ(v.headerArrow(SortBy::size), std::nullopt);
  // A tap on the current sort column flips its direction, so the last name comes first. A tap on
  // another column, as with size below, starts ascending.
  v.headerTap(SortBy::name);
  EXPECT_EQ(v.headerArrow(SortBy::name), false);
  EXPECT_EQ(p.remote().directory.entries.front()->name, "c.txt");
  v.headerTap(SortBy::size);
  EXPECT_EQ(v.headerArrow(SortBy::size), true);
  EXPECT_EQ(v.headerArrow(SortBy::name), std::nullopt);
  EXPECT_EQ(p.remote().sortBy, SortBy::size);
  EXPECT_TRUE(p.remote().sortAscending);

  // As shown: clicking a heading moves the drawn arrow there; no heading spells one out.
  auto arrowOf = [&](const char* title) -> QLabel* {
    // Clears out widgets waiting in deleteLater before the lookup, because processEvents alone
    // does not run deferred deletes here. Otherwise a replaced heading or arrow could still be
    // found by its name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    auto* cell = v.findChild<QPushButton*>(QString("header_") + title);
    EXPECT_TRUE(cell) << title;
    if (!cell) return nullptr;
    auto* titleLabel = cell->findChild<QLabel*>("headerTitle");
    EXPECT_TRUE(titleLabel && testing::holdsNoSymbol(titleLabel->text())) << title;
    // The arrow's direction is read from the icon's object name; null means that this heading
    // draws none.
    for (auto* label : cell->findChildren<QLabel*>())
      if (label->objectName().startsWith("icon-arrow_")) return label;
    return nullptr;
  };
  QLabel* sizeArrow = arrowOf("Size");
  ASSERT_TRUE(sizeArrow);
  EXPECT_EQ(sizeArrow->objectName(), "icon-arrow_upward");
  EXPECT_TRUE(testing::showsPicture(sizeArrow));
  EXPECT_FALSE(arrowOf("Name"));
  auto* name = v.findChild<QPushButton*>("header_Name");
  ASSERT_TRUE(name && name->isVisible());
  QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(8, name->height() / 2));
  QLabel* nameArrow = nullptr;
  // The heading may be replaced after the click, so each round looks it up afresh and keeps the
  // label it found for the checks below.
  ASSERT_TRUE(p.t.w.pumpUntil([&] { return (nameArrow = arrowOf("Name")) != nullptr; }));
  // Name was descending when size took over. Coming back to it starts ascending again, as the old
  // direction is not remembered.
  EXPECT_EQ(nameArrow->objectName(), "icon-arrow_upward");
  EXPECT_TRUE(nameArrow->isVisible());
  EXPECT_FALSE(arrowOf("Size"));
}

TEST(FileManagerViewTest, ClicksWithShiftAndCtrlSelectOverTheShownEntries) {
  Panes p({"a.txt", "b.txt", "c.txt", "d.txt"});
  FileManagerView& v = p.view();
  v.tapEntry(p.entry("b.txt"), Qt::NoModifier);
  // Shift selects from the row clicked before to this one, both included: b to d takes in c.
  v.tapEntry(p.entry("d.txt"), Qt::ShiftModifier);
  EXPECT_EQ(p.selected(), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
  // Ctrl toggles one row and keeps the rest, while the plain click after it replaces the whole
  // selection.
  v.tapEntry(p.entry("c.txt"), Qt::ControlModifier);
  EXPECT_EQ(p.selected(), (std::vector<std::string>{"b.txt", "d.txt"}));
  v.tapEntry(p.entry("a.txt"), Qt::NoModifier);
  EXPECT_EQ(p.selected(), std::vector<std::string>{"a.txt"});

  // With "b" typed in the search field, a hidden selected entry does not widen the range.
  v.onSearchText("b");
  EXPECT_TRUE(p.selected().empty());
  EXPECT_EQ(v.shownEntries().size(), 1u);
  // A filtered-out row cannot be clicked, so a.txt is put into the selection directly. If the
  // range were counted over the full listing, it would start at a.txt and select both.
  p.remote().selectedItems().add(p.entry("a.txt"));
  v.tapEntry(p.entry("b.txt"), Qt::ShiftModifier);
  EXPECT_EQ(p.selected(), std::vector<std::string>{"b.txt"});
}

TEST(FileManagerViewTest, TwoClicksOnOneRowWithinTheDoubleClickTimeOpenIt) {
  Panes p({"sub/inner.txt", "x.txt", "y.txt"});
  FileManagerView& v = p.view();
  EXPECT_EQ(v.doubleClickTime(), 500);
  // The first click after the pane opened is never a double click.
  v.tapEntry(p.entry("x.txt"), Qt::NoModifier);
  v.tapEntry(p.entry("y.txt"), Qt::NoModifier);
  EXPECT_EQ(p.selected(), std::vector<std::string>{"y.txt"});
  EXPECT_EQ(p.remote().directory.path, "C:\\Users\\standin\\Downloads");

  v.tapEntry(p.entry("sub"), Qt::NoModifier);
  // One millisecond past the limit of 500. The late click then counts as the first of a new pair,
  // which is why the single click after it opens the folder.
  p.t.w.advance(std::chrono::milliseconds(501));
  v.tapEntry(p.entry("sub"), Qt::NoModifier);  // too late: a plain click
  EXPECT_EQ(p.remote().directory.path, "C:\\Users\\standin\\Downloads");
  v.tapEntry(p.entry("sub"), Qt::NoModifier);
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return p.remote().directory.path == "C:\\Users\\standin\\Downloads\\sub"; }));
  // Opening a folder drops the selection, whose entries belonged to the folder left behind.
  EXPECT_TRUE(p.selected().empty());
}

TEST(FileManagerViewTest, TypingFindsNamesAndRepeatingALetterWraps) {
  Panes p({"dog.txt", "duck.txt", "zebra.txt"});
  FileManagerView& v = p.view();
  std::vector<std::string> lines;
  v.logHook = [&](const std::string& l) { lines.push_back(l); };
  QWidget* list = v.list();
  // Two names start with "d", so repeated presses step from dog.txt to duck.txt. The third finds
  // nothing further down and begins again at the top, which is what the logged line records.
  QTest::keyClick(list, Qt::Key_D, Qt::ShiftModifier);  // "D" looks for "d"
  EXPECT_EQ(p.selected(), std::vector<std::string>{"dog.txt"});
  QTest::keyClick(list, Qt::Key_D);
  EXPECT_EQ(p.selected(), std::vector<std::string>{"duck.txt"});
  QTest::keyClick(list, Qt::Key_D);
  EXPECT_EQ(p.selected(), std::vector<std::string>{"dog.txt"});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "restart search from head"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "focused on dog.txt"), lines.end());

  // After a pause a new letter starts again; no match leaves nothing selected.
  p.t.w.advance(std::chrono::milliseconds(1600));
  QTest::keyClick(list, Qt::Key_Q);
  EXPECT_TRUE(p.selected().empty());
  p.t.w.advance(std::chrono::milliseconds(1600));
  // The two letters have to be joined into one search. Taken alone, "e" begins none of the names
  // and would leave nothing selected.
  QTest::keyClicks(list, "ze");
  EXPECT_EQ(p.selected(), std::vector<std::string>{"zebra.txt"});
}

TEST(FileManagerViewTest, RenameIsOfferedFromPeerVersionOneThreeOnOnEveryEntryButDrives) {
  Panes p({"a.txt"});
  FileManagerView& v = p.view();
  EXPECT_EQ(v.menuItemsFor(p.entry("a.txt")), std::vector<std::string>{"Rename"});
  EXPECT_EQ(p.view(true).menuItemsFor(p.entry("a.txt")), std::vector<std::string>{"Rename"});
  // Built by hand, because a listing of Downloads holds no drives.
  auto drive = std::make_shared<models::Entry>();
  drive->entryType = models::kEntryDrive;
  drive->name = "C:";
  EXPECT_TRUE(v.menuItemsFor(drive).empty());
  // A reference into the live peer info: changing it takes effect on the next menuItemsFor call,
  // without a new connection. The fixture's peer starts at 1.4.0, which is why Rename was offered
  // above.
  auto& version = p.t.page()->ffi()->ffiModel().peerInfo->version;
  // 1.2.9 and 1.3.0 lie on either side of the limit, so an off-by-one comparison shows up.
  for (const auto& [peer, offered] : std::vector<std::pair<std::string, bool>>{{"1.2.9", false}, {"1.3.0", true}, {"1.3.3", true}}) {
    version = peer;
    EXPECT_EQ(v.menuItemsFor(p.entry("a.txt")).size(), offered ? 1u : 0u) << peer;
  }
}

TEST(FileManagerViewTest, DrivesAloneEnableNeitherDeleteNorTransfer) {
  Panes p({"a.txt"});
  FileManagerView& local = p.view(true);
  EXPECT_FALSE(local.transferButton()->enabledAction());
  // The path "/" on a Windows side is the list of drives, so selectAll picks drives and nothing
  // else. The selection is not empty, and the buttons must still stay off.
  ASSERT_TRUE(p.open(p.local(), "/"));
  local.selectAll();
  EXPECT_FALSE(p.local().selectedItems().items.get().empty());
  EXPECT_FALSE(local.actionsEnabled());
  EXPECT_FALSE(local.deleteButton()->enabledAction());
  EXPECT_FALSE(local.transferButton()->enabledAction());

  FileManagerView& remote = p.view();
  remote.tapEntry(p.entry("a.txt"), Qt::NoModifier);
  EXPECT_TRUE(remote.transferButton()->enabledAction());
  EXPECT_EQ(remote.transferButton()->text(), "Receive");
  EXPECT_EQ(local.transferButton()->text(), "Send");
  // Receive copies into the local pane's folder and clears the selection.
  ASSERT_TRUE(p.open(p.local(), "C:\\"));
  remote.transferButton()->click();
  // The selection is cleared by the click itself, before the copy is done; the file is therefore
  // waited for and the selection is not.
  EXPECT_TRUE(p.selected().empty());
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return std::filesystem::exists(p.t.system / "C" / "a.txt"); }));
}

TEST(FileManagerViewTest, CrumbsOfWindowsAndPosixPaths) {
  Panes p;
  FileManagerView& local = p.view(true);
  ASSERT_TRUE(p.open(p.local(), "/"));
  auto crumbs = local.getPathBreadCrumbItems();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].label, "This PC");
  ASSERT_TRUE(p.open(p.local(), platform::fs::userProfileFolder()));
  crumbs = local.getPathBreadCrumbItems();
  ASSERT_EQ(crumbs.size(), 3u);  // C:\, Users, the user
  EXPECT_EQ(crumbs[1].path, "C:\\Users");
  // The index refers to the crumbs read above: 1 is Users, so the pane goes up one level from the
  // profile folder.
  local.openCrumb(1);
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return p.local().directory.path == "C:\\Users"; }));

  // A POSIX side at "/" shows the root as its one crumb, and its drive menu only "/".
  FileManagerView& remote = p.view();
  // Options and path are set straight on the controller, so no listing is asked of the peer.
  // Crumbs and drive menu work from these two values.
  p.remote().options.isWindows = false;
  p.remote().directory.path = "/";
  crumbs = remote.getPathBreadCrumbItems();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].path, "/");
  auto drives = QCoro::waitFor(remote.driveMenuEntries());
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].label, "/");
  EXPECT_TRUE(drives[1].path.empty());  // the divider
  // A Windows side lists its drives after "This PC".
  drives = QCoro::waitFor(local.driveMenuEntries());
  ASSERT_GE(drives.size(), 4u);
  EXPECT_EQ(drives[0].label, "This PC");
  EXPECT_EQ(drives[2].label, "C:");
  EXPECT_EQ(drives[2].path, "C:\\");

  // The drive menu as the user opens it: "This PC" shows the computer, each drive the disk.
  QWidget* button = local.findChild<QWidget*>("driveMenu");
  ASSERT_TRUE(button && button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  QMenu* menu = nullptr;
  // Takes a visible popup by name, as a hidden one may remain among the view's children.
  ASSERT_TRUE(p.t.w.pumpUntil([&] {
    for (auto* m : local.findChildren<QMenu*>("driveMenuPopup"))
      if (m->isVisible()) menu = m;
    return menu != nullptr;
  }));
  int entries = 0;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    ++entries;
    SCOPED_TRACE(a->text().toStdString());
    // Counts the pixels that are more than half opaque. A missing icon gives an empty image, so
    // the loops do not run and the count stays 0, which fails the check.
    const QImage picture = a->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) inked += qAlpha(picture.pixel(x, y)) > 128;
    EXPECT_GT(inked, 16) << "no picture beside the entry";
  }
  EXPECT_GE(entries, 2);
  menu->close();
}

TEST(FileManagerViewTest, TheSearchFilterOutlivesATapOnTheBarUntilClear) {
  Panes p({"report.txt", "notes.txt"});
  FileManagerView& v = p.view();
  using models::LocationStatus;
  v.pressSearchButton();
  EXPECT_EQ(v.locationStatus(), LocationStatus::fileSearchBar);
  ASSERT_TRUE(v.locationField());
  QTest::keyClicks(v.locationField(), "rep");
  EXPECT_EQ(v.shownEntries().size(), 1u);
  // What a tap does depends on the bar's state. From the search field it goes back to the crumbs
  // and keeps the filter; from the crumbs, as further down, it opens the path field.
  v.tapLocationBar();
  EXPECT_EQ(v.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(v.searchText(), "rep");
  EXPECT_EQ(v.shownEntries().size(), 1u);
  // The first press reopens the search field with its text kept, and the second, made while the
  // field is open, clears the filter and closes it.
  v.pressSearchButton();
  v.pressSearchButton();  // Clear
  EXPECT_EQ(v.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(v.shownEntries().size(), 2u);

  // The path form opens what Enter submits.
  v.tapLocationBar();
  ASSERT_EQ(v.locationStatus(), LocationStatus::pathLocation);
  ASSERT_TRUE(v.locationField());
  v.locationField()->setText("C:\\Users\\standin");
  QTest::keyClick(v.locationField(), Qt::Key_Return);
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return p.remote().directory.path == "C:\\Users\\standin"; }));
}

TEST(FileManagerViewTest, CreateFolderRefusesAColonOnWindowsOnly) {
  Panes p;
  FileManagerView& v = p.view();
  // Takes the last visible field, so that one left from an earlier dialog and now hidden is passed
  // over.
  auto shownField = [&]() -> DialogTextField* {
    DialogTextField* last = nullptr;
    for (auto* f : p.t.w.host.rootWidget()->findChildren<DialogTextField*>("folderNameField"))
      if (f->isVisible()) last = f;
    return last;
  };
  // Runs the dialog as a user would: wait for its button, type, confirm, then let pending events
  // run so that the result can be checked at once. The label "Ok" is case-sensitive; other dialogs
  // here use "OK".
  auto type = [&](const QString& name) {
    auto dialog = v.showCreateFolderDialog();
    EXPECT_TRUE(p.t.w.pumpUntil([&] { return p.t.dialogButton("Ok") != nullptr; }));
    auto* field = shownField();
    EXPECT_TRUE(field);
    if (!field) return;
    QTest::keyClicks(field->field(), name);
    p.t.dialogButton("Ok")->click();
    QApplication::processEvents();
  };
  type("a:b");
  // A refused name leaves the dialog open with its error line, so the field is still there and no
  // create call reaches the core. It is cancelled below, before the next one opens.
  auto* field = shownField();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->errorLine()->text(), "Invalid folder name");
  EXPECT_TRUE(p.t.w.callsOf("session_create_dir").empty());
  p.t.dialogButton("Cancel")->click();
  QApplication::processEvents();

  p.remote().options.isWindows = false;
  p.remote().directory.path = "/srv";
  type("a:b");
  auto created = p.t.w.callsOf("session_create_dir");
  // Exactly one call over both attempts shows again that the refused name sent none. The path is
  // the pane's folder joined with "/".
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["path"], "/srv/a:b");
}

TEST(FileManagerViewTest, TheRemotePaneReadsConnectingUntilThePeerIsNamed) {
  Panes p;
  FileManagerView& remote = p.view();
  auto* line = remote.findChild<QLabel*>("computerName");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text(), "front-desk");  // the peer's host name
  // The peer's own name option comes before its host name and is trimmed. An option of blanks
  // counts as not set, so the host name applies again.
  ASSERT_TRUE(QCoro::waitFor(p.t.w.window->platformFFI().ffiBind()->mainSetPeerOption(testing::kPeer, "tarnwick-name", "  Front Desk ")));
  EXPECT_EQ(remote.computerName(), "Front Desk");
  ASSERT_TRUE(QCoro::waitFor(p.t.w.window->platformFFI().ffiBind()->mainSetPeerOption(testing::kPeer, "tarnwick-name", " ")));
  // With neither name left, the pane falls back to the connecting text. The label is redrawn on a
  // model notification, so changing the field alone would not show.
  p.t.page()->ffi()->ffiModel().peerInfo->hostname = "";
  p.t.page()->ffi()->ffiModel().notifyListeners();
  EXPECT_EQ(line->text(), QString::fromUtf8("Connecting\u2026"));
  EXPECT_EQ(line->toolTip(), "");
}

TEST(FileManagerViewTest, APersonRenamesThroughTheRowMenuAndDeletesThroughTheToolbar) {
  Panes p({"draft.txt", "old.txt"});
  FileManagerView& v = p.view();
  // Right click: the menu's "Rename" asks for the new name.
  v.openRowMenu(p.entry("draft.txt"), v.mapToGlobal(QPoint(40, 220)));
  // Compares pointers: the menu must hold the very entry of the listing, not one of equal name. It
  // is let go once the rename dialog is up.
  EXPECT_EQ(v.menuRow(), p.entry("draft.txt"));
  auto* menu = v.findChild<QMenu*>("rowMenu");
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  menu->actions().front()->trigger();
  menu->close();
  ASSERT_TRUE(p.t.w.pumpUntil([&] { return p.t.dialogButton("OK") != nullptr; }));
  EXPECT_FALSE(v.menuRow());
  QLineEdit* field = nullptr;
  // Looks first for the edit inside the widget named renameField. If that finds none, the loop
  // below takes a visible edit that already holds the old name.
  for (auto* f : p.t.w.host.rootWidget()->findChildren<QLineEdit*>("", Qt::FindChildrenRecursively))
    if (f->isVisible() && f->parentWidget() && f->parentWidget()->objectName() == "renameField") field = f;
  if (!field)
    for (auto* f : p.t.w.host.rootWidget()->findChildren<QLineEdit*>())
      if (f->isVisible() && f->text() == "draft.txt") field = f;
  ASSERT_TRUE(field);
  // The field starts with the old name; without clearing it the typed text would be added to
  // draft.txt.
  field->clear();
  QTest::keyClicks(field, "final.txt");
  p.t.dialogButton("OK")->click();
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return std::filesystem::exists(p.t.peerHost("Downloads/final.txt")); }));
  EXPECT_FALSE(std::filesystem::exists(p.t.peerHost("Downloads/draft.txt")));

  // Select, Delete, confirm: the file goes and the selection with it.
  ASSERT_TRUE(QCoro::waitFor(p.remote().refresh()));
  v.tapEntry(p.entry("old.txt"), Qt::NoModifier);
  ASSERT_TRUE(v.deleteButton()->enabledAction());
  v.deleteButton()->click();
  ASSERT_TRUE(p.t.w.pumpUntil([&] { return p.t.dialogButton("OK") != nullptr; }));
  p.t.dialogButton("OK")->click();
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return !std::filesystem::exists(p.t.peerHost("Downloads/old.txt")); }));
  // The selection is emptied when the deletion has gone through, not at the click, so it is waited
  // for.
  EXPECT_TRUE(p.t.w.pumpUntil([&] { return p.selected().empty(); }));
}

TEST(DraggableDividerTest, ADragKeepsCountingWhenThePointerLeavesTheBar) {
  // QApplication keeps a reference to argc and the argv pointer for its whole life, hence the
  // statics. One is made just when no application exists yet, and it has to come before the first
  // widget.
  static int argc = 1;
  static char name[] = "divider";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  QWidget host;
  std::vector<double> moves;
  // The host is the divider's parent and deletes it.
  auto* divider = new DraggableDivider(Qt::Vertical, 1, Qt::gray, [&](double dx) { moves.push_back(dx); }, 1, &host);
  host.resize(100, 30);
  divider->setGeometry(50, 0, 3, 30);
  host.show();
  const QPointF at(1, 10);
  // Events are built by hand, which allows a position outside the widget: it is 3 wide and the
  // move lands at x 11.
  QMouseEvent press(QEvent::MouseButtonPress, at, divider->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &press);
  // Ten to the right, far off the 1-pixel bar.
  const QPointF off(11, 25);
  QMouseEvent move(QEvent::MouseMove, off, divider->mapToGlobal(off), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, off, divider->mapToGlobal(off), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &release);
  // One report for the whole sequence: press and release add none, and the move gives 11 - 1 = 10.
  // The vertical change from 10 to 25 does not count.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_DOUBLE_EQ(moves[0], 10);
  // Moving without a pressed button does nothing.
  QMouseEvent hover(QEvent::MouseMove, at, divider->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &hover);
  EXPECT_EQ(moves.size(), 1u);
  EXPECT_EQ(divider->cursor().shape(), Qt::SizeHorCursor);
}

}  // namespace
}  // namespace tarnwick::app
