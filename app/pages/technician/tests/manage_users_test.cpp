// The Manage Users editor and the main window's side of its window: pending changes
// keyed by user and computer, the revision save, the refused save that ends editing,
// one window at a time, the sign-out that closes it and the relay's caller check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "app/pages/admin/tarnwick_manage_users.h"
#include "app/pages/admin/tarnwick_manage_users_window.h"
#include "app/pages/technician/tests/admin_fixture.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"

namespace tarnwick::app {
namespace {

using engine::testing::tap;
using testing::AdminFixture;
using testing::HeldApi;
using testing::waitUntil;

// Ana stands in both groups and has c1 only, so her pair with One is shown twice, while Cara is
// locked and has nothing. The tests count on this overlap and on the order of the lists: computers
// become the rows of a group's table and users its columns.
base::Json accessData() {
  base::Json ana = {{"id", "u1"}, {"name", "Ana"}, {"email", "ana@x"}, {"computerIds", {"c1"}}, {"locked", false},
                    {"lockedReason", nullptr}, {"disabled", false}};
  base::Json cara = {{"id", "u3"}, {"name", "Cara"}, {"email", "cara@x"}, {"computerIds", base::Json::array()}, {"locked", true},
                     {"lockedReason", "An Admin"}, {"disabled", false}};
  // Group g2 takes only the first of these, so its table is a single cell, Ana and One. Two
  // carries a null computerName.
  base::Json computers = {{{"id", "c1"}, {"name", "One"}, {"computerName", "PC-1"}}, {{"id", "c2"}, {"name", "Two"}, {"computerName", nullptr}}};
  return {{"groups",
           {{{"id", "g1"}, {"name", "Front"}, {"users", {ana, cara}}, {"computers", computers}},
            {{"id", "g2"}, {"name", "Back"}, {"users", {ana}}, {"computers", {computers[0]}}}}},
          {"revision", "rev-7"}};
}

// Runs the editor against an API that holds its calls until the test answers or refuses them by
// index, so the states between request and reply can be examined.
struct EditorFixture {
  explicit EditorFixture(const ThemeData& theme = lightThemeData()) {
    root.resize(1180, 820);
    root.setPalette(themePalette(theme));
    // The close callback only counts. The editor stays alive after a close, so a test can go on
    // using it.
    editor = new TarnwickManageUsersState(api, [this] { ++closed; }, theme, &root);
    editor->resize(1180, 820);
    root.show();
  }
  // Expects the editor's own load to be the one call made so far, and returns false otherwise.
  // True means that loading ended, not that the data was accepted: a reply of the wrong shape also
  // gets here.
  bool loadedWith(base::Json data) {
    if (api->calls.size() != 1) return false;
    api->answer(0, std::move(data));
    return waitUntil([&] { return !editor->loading(); });
  }
  // Row is the computer's place in the group and column the user's. A group without a table gives
  // an invalid index.
  QModelIndex cell(const std::string& group, int row, int column) {
    QTableView* table = editor->tableOf(group);
    return table ? table->model()->index(row, column) : QModelIndex();
  }
  // An invalid index has no data, which converts to 0, the value of Qt::Unchecked, so a missing
  // cell reads as unticked.
  bool checked(const std::string& group, int row, int column) {
    return cell(group, row, column).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  // Writes the opposite state straight into the model, past the view and its item flags. The cell
  // must exist, because an invalid index has no model to write to.
  void toggle(const std::string& group, int row, int column) {
    QModelIndex i = cell(group, row, column);
    const_cast<QAbstractItemModel*>(i.model())->setData(i, checked(group, row, column) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }
  QWidget root;
  std::shared_ptr<HeldApi> api = std::make_shared<HeldApi>();
  TarnwickManageUsersState* editor = nullptr;
  int closed = 0;
};

// The load is call 0 and the save call 1. Between them the steps build on each other, so the
// pending list at one step is the starting point of the next.
TEST(ManageUsersTest, ChangesAreKeyedByUserAndComputerInTheOrderOfTheirFirstChange) {
  EditorFixture t;
  ASSERT_TRUE(t.loadedWith(accessData()));
  EXPECT_EQ(t.api->calls[0]->path, "/api/group-user-access");
  EXPECT_FALSE(t.api->calls[0]->body);
  ASSERT_NE(t.editor->tableOf("g1"), nullptr);
  // Row 0 and column 0 are c1 and u1, and the cell's id joins group, user and computer. Row 1 is
  // c2, hence "Two" in the next text.
  EXPECT_EQ(t.cell("g1", 0, 0).data(Qt::UserRole).toString(), "access-g1-u1-c1");
  EXPECT_EQ(t.cell("g1", 1, 0).data(Qt::AccessibleTextRole).toString(), "Ana access to Two");
  EXPECT_TRUE(t.checked("g1", 0, 0));
  EXPECT_FALSE(t.editor->saveButton()->isEnabled());

  // Tick and untick again: no change.
  t.toggle("g1", 1, 0);
  EXPECT_TRUE(t.editor->saveButton()->isEnabled());
  // Ana did not have Two when the data was loaded, so unticking returns to the loaded state and
  // the entry is dropped, not kept as a change to false.
  t.toggle("g1", 1, 0);
  EXPECT_TRUE(t.editor->changes().empty());
  EXPECT_FALSE(t.editor->saveButton()->isEnabled());

  // Ana and One stand in both groups: one change, with the group of the last toggle.
  t.toggle("g1", 0, 0);
  // The state belongs to the user and computer pair, so unticking in g1 shows in g2 at once.
  EXPECT_FALSE(t.checked("g2", 0, 0));
  t.toggle("g2", 0, 0);  // back to ticked
  t.toggle("g2", 0, 0);  // unticked from the other group
  // The g1 toggle added u1/c1, the first g2 toggle removed it by restoring the loaded value, and
  // the second added it again under g2.
  ASSERT_EQ(t.editor->changes().size(), 1u);
  EXPECT_EQ(t.editor->changes().list()[0], (base::Json{{"groupId", "g2"}, {"userId", "u1"}, {"computerId", "c1"}, {"allowed", false}}));

  // A locked user's boxes cannot change.
  EXPECT_FALSE(t.cell("g1", 0, 1).flags() & Qt::ItemIsEnabled);
  // Since toggle ignores the flags, this shows that the write itself is refused for Cara, not just
  // that the view greys out her box.
  t.toggle("g1", 0, 1);
  EXPECT_EQ(t.editor->changes().size(), 1u);

  // Ana/Two after Ana/One; then Ana/One reset and changed again goes last.
  t.toggle("g1", 1, 0);
  // The list was c1, c2 for Ana. Ticking c1 restores its loaded value and leaves c2 alone;
  // unticking it appends it again, giving c2, c1, now with g1 as its group.
  t.toggle("g1", 0, 0);
  t.toggle("g1", 0, 0);
  tap(t.editor->saveButton());
  ASSERT_EQ(t.api->calls.size(), 2u);
  // The API still holds the save, so the button shows the running state here.
  EXPECT_EQ(t.editor->saveButton()->text(), "Saving…");
  const base::Json sent = *t.api->calls[1]->body;
  // The revision that came with the load goes back unchanged beside the changes.
  EXPECT_EQ(sent["revision"], "rev-7");
  EXPECT_EQ(sent["changes"], (base::Json{{{"groupId", "g1"}, {"userId", "u1"}, {"computerId", "c2"}, {"allowed", true}},
                                         {{"groupId", "g1"}, {"userId", "u1"}, {"computerId", "c1"}, {"allowed", false}}}));
  // An empty object is enough for success. The editor closes itself once the reply has been
  // processed, which takes the event loop, hence the wait.
  t.api->answer(1, base::Json::object());
  ASSERT_TRUE(waitUntil([&] { return t.closed == 1; }));
}

TEST(ManageUsersTest, ARefusedSaveShowsTheMessageAndEndsEditing) {
  EditorFixture t;
  ASSERT_TRUE(t.loadedWith(accessData()));
  t.toggle("g1", 1, 0);
  t.editor->requestClose();  // the window's close button while saving is ignored ...
  EXPECT_EQ(t.closed, 1);    // ... but not before
  // The earlier close only raised the counter, so the editor still holds its one change and the
  // button can start a save.
  tap(t.editor->saveButton());
  ASSERT_EQ(t.api->calls.size(), 2u);
  t.editor->requestClose();
  EXPECT_EQ(t.closed, 1);
  // Call 0 was the load, so the save to refuse is call 1.
  t.api->refuse(1, "Access changed while you were editing.");
  ASSERT_TRUE(waitUntil([&] { return !t.editor->saving(); }));
  EXPECT_EQ(t.editor->error(), "Access changed while you were editing.");
  EXPECT_TRUE(t.editor->saveFailed());
  EXPECT_FALSE(t.editor->saveButton()->isEnabled());
  // Column 0 is Ana, who is neither locked nor disabled, so her boxes can only be off because the
  // save failed. All rows of both groups are checked.
  for (const char* g : {"g1", "g2"})
    for (int row = 0; row < t.editor->tableOf(g)->model()->rowCount(); ++row)
      EXPECT_FALSE(t.cell(g, row, 0).flags() & Qt::ItemIsEnabled) << g << row;
}

// The page's explanations and a group's empty-state texts show as written, where the page puts them.
TEST(ManageUsersTest, TheExplanationsAndEmptyGroupTextsShow) {
  EditorFixture t;
  base::Json data = accessData();
  // The first group keeps its users but loses its computers, and the second the reverse, so each
  // brings up a different empty text.
  data["groups"][0]["computers"] = base::Json::array();
  data["groups"][1]["users"] = base::Json::array();
  ASSERT_TRUE(t.loadedWith(data));
  for (const char* text :
       {"Check a box to allow access. Uncheck it to remove access to that computer, including access through other groups. "
        "Changes apply only when you click Save.",
        "Admins always have full access. Ask an Admin to change your own access. Removing access ends connections that are "
        "no longer allowed.",
        "No computers are available in this group.", "No users are assigned to this group."})
    EXPECT_TRUE(waitUntil([&] { return engine::testing::findByText(&t.root, text) != nullptr; })) << text;
}

TEST(ManageUsersTest, ALoadOfAnotherShapeLeavesAnEmptyPage) {
  EditorFixture t;
  // The groups are a valid empty list, but the revision is absent, and that alone makes the load
  // count as failed.
  ASSERT_TRUE(t.loadedWith(base::Json{{"groups", base::Json::array()}}));
  EXPECT_EQ(t.editor->error(), std::string(manage_users_text::kLoadFailed));
  EXPECT_FALSE(t.editor->saveButton()->isEnabled());
}

TEST(ManageUsersTest, ADisabledUsersBoxDoesNotLookLikeAnEnabledEmptyOne) {
  for (const ThemeData& theme : {lightThemeData(), darkThemeData()}) {
    // Palette and editor both take the theme at construction, so each theme needs a fixture of its
    // own.
    EditorFixture f(theme);
    base::Json ana = {{"id", "u1"}, {"name", "Ana"}, {"email", "ana@x"}, {"computerIds", {"c1"}}, {"locked", false},
                      {"lockedReason", nullptr}, {"disabled", false}};
    base::Json dev = {{"id", "u4"}, {"name", "Dev"}, {"email", "dev@x"}, {"computerIds", base::Json::array()}, {"locked", false},
                      {"lockedReason", nullptr}, {"disabled", true}};
    base::Json computers = {{{"id", "c1"}, {"name", "One"}, {"computerName", "PC-1"}}, {{"id", "c2"}, {"name", "Two"}, {"computerName", nullptr}}};
    ASSERT_TRUE(f.loadedWith({{"groups", {{{"id", "g1"}, {"name", "Front"}, {"users", {ana, dev}}, {"computers", computers}}}},
                              {"revision", "rev-1"}}));
    QTableView* table = f.editor->tableOf("g1");
    ASSERT_TRUE(table);
    // Row 1 is Two, which neither user has. Both boxes are therefore empty, and being enabled is
    // the only difference left to compare.
    const QModelIndex enabled = f.cell("g1", 1, 0), disabled = f.cell("g1", 1, 1);
    ASSERT_TRUE(enabled.flags() & Qt::ItemIsEnabled);
    ASSERT_FALSE(disabled.flags() & Qt::ItemIsEnabled);
    ASSERT_FALSE(f.checked("g1", 1, 0));
    // The two boxes, each cropped around the middle of its cell.
    auto box = [table](const QModelIndex& i) {
      const QRect cell = table->visualRect(i);
      return table->viewport()->grab(QRect(cell.center() - QPoint(9, 9), QSize(18, 18))).toImage();
    };
    const QImage on = box(enabled), off = box(disabled);
    // A ratio of 1 means equal colours, the lowest possible value. The loop keeps the strongest
    // difference between pixels at the same place, so one clearly different pixel is enough.
    double strongest = 1;
    for (int y = 0; y < on.height(); ++y)
      for (int x = 0; x < on.width(); ++x)
        strongest = std::max(strongest, testing::contrastRatio(on.pixelColor(x, y), off.pixelColor(x, y)));
    EXPECT_GE(strongest, 3.0) << (theme.brightness == Brightness::dark ? "dark" : "light");
  }
}

TEST(ManageUsersTest, TableSizes) {
  // The content needs 184, far below the 874 that a list of 1000 would allow, so the content
  // decides.
  EXPECT_EQ(accessTableHeight(1000, 2), 64 + 104 + 16);
  EXPECT_EQ(accessTableHeight(300, 40), 174);   // the list's height less 126
  // 200 less 126 would be 74, which is raised to the minimum.
  EXPECT_EQ(accessTableHeight(200, 40), 156);   // never below 156
  // Five users need 1038, more than the 500 at hand, so the content is wider than its room. With
  // 2000 at hand, the next case, it takes the full width.
  EXPECT_EQ(accessTableContentWidth(500, 5), 204 + 5 * 164 + 14);
  EXPECT_EQ(accessTableContentWidth(2000, 5), 2000);
}

// The main window's side, against a recording window host.
struct WindowSideFixture : AdminFixture {
  // The host hands out ids counting up from 41, so a test can tell the first window from a later
  // one.
  WindowSideFixture() : side(f.window.instance->manageUsersWindow()) {
    f.window.host.recorder().answers["createWindow"] = [this](const engine::EncodableValue&) {
      ++created;
      return engine::EncodableValue(int64_t(40 + created));
    };
    // Lists each window made so far and drops none after a close, so after two creations it
    // answers 41 and 42.
    f.window.host.recorder().answers["getAllSubWindowIds"] = [this](const engine::EncodableValue&) {
      engine::EncodableList ids;
      for (int i = 1; i <= created; ++i) ids.emplace_back(int64_t(40 + i));
      return engine::EncodableValue(ids);
    };
  }
  // Counts from the start of the fixture, so a test compares it with an earlier reading.
  std::size_t closes() { return f.window.callsOf("close").size(); }
  TarnwickManageUsersWindow& side;
  int created = 0;
};

TEST(ManageUsersWindowTest, OneWindowAtATimeAndASignOutClosesIt) {
  WindowSideFixture t;
  ASSERT_TRUE(t.signedIn);
  // Without the right, nothing opens.
  t.side.configure(t.api, false);
  // The task yields an error, or nothing when the open succeeded.
  auto refused = QCoro::waitFor(t.side.open(false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, std::string(tarnwick_text::kSignInAsAdmin));

  t.side.configure(t.api, true);
  // Both opens start before either is awaited, so the second meets a creation still under way and
  // must end without error and without a second window.
  QCoro::Task<std::optional<TarnwickError>> first = t.side.open(true);
  QCoro::Task<std::optional<TarnwickError>> second = t.side.open(true);
  EXPECT_FALSE(QCoro::waitFor(std::move(first)));
  EXPECT_FALSE(QCoro::waitFor(std::move(second)));
  EXPECT_EQ(t.created, 1);
  EXPECT_EQ(t.side.windowId(), 41);
  const auto made = t.f.window.callsOf("createWindow");
  ASSERT_EQ(made.size(), 1u);
  const auto* args = made[0].arguments.getIf<engine::EncodableMap>();
  ASSERT_TRUE(args);
  // The new window gets its start data as JSON text inside the host call's arguments; dark repeats
  // what was passed to open.
  EXPECT_EQ(base::parseStrict(*args->at(engine::EncodableValue("arguments")).getIf<std::string>()).value(),
            (base::Json{{"type", "tarnwick-manage-users"}, {"dark", true}}));
  // Open again while it is shown: brought forward, not made again.
  EXPECT_FALSE(QCoro::waitFor(t.side.open(false)));
  EXPECT_EQ(t.created, 1);

  // The relay: only that window, and only while the right is held.
  auto answer = [&](int caller, base::Json message) { return QCoro::waitFor(t.side.handle(caller, std::move(message))); };
  const base::Json ended = {{"error", std::string(manage_users_window_text::kAccessEnded)}, {"signedOut", true}};
  EXPECT_EQ(answer(41, {{"operation", "ready"}}), (base::Json{{"ready", true}}));
  EXPECT_EQ(answer(7, {{"operation", "ready"}}), ended);
  EXPECT_EQ(answer(7, {{"operation", "load"}}), ended);
  // The caller is accepted here, so a malformed message gets a plain error without signedOut. The
  // same holds for a save whose body is not an object.
  EXPECT_EQ(answer(41, "load"), (base::Json{{"error", "Invalid access request."}}));
  EXPECT_EQ(answer(41, {{"operation", "save"}, {"body", "x"}}), (base::Json{{"error", "Invalid access changes."}}));
  const base::Json loaded = answer(41, {{"operation", "load"}});
  ASSERT_TRUE(loaded.contains("data")) << loaded.dump();
  EXPECT_TRUE(loaded["data"]["groups"].is_array());

  // Signing out closes the window and refuses its next call.
  const std::size_t before = t.closes();
  t.side.configure(t.api, false);
  // The close is counted straight after configure returns, without waiting.
  EXPECT_EQ(t.closes(), before + 1);
  EXPECT_FALSE(t.side.windowId());
  EXPECT_EQ(answer(41, {{"operation", "ready"}}), ended);
}

TEST(ManageUsersWindowTest, AFailedWindowStepShowsItsOwnErrorAndClosesTheWindow) {
  // These steps follow a successful creation. The one for show has no message and the one for
  // focus no code, which covers both sides of the fallback below.
  const std::pair<const char*, engine::MethodError> failures[] = {
      {"setFrame", {"frame", "The window frame could not be set.", {}}},
      {"center", {"center", "No screen to centre the window on.", {}}},
      {"show", {"show-failed", "", {}}},
      {"focus", {"", "The window could not take the focus.", {}}},
  };
  for (const auto& [method, error] : failures) {
    SCOPED_TRACE(method);
    testing::ConsoleFixture f;
    auto& page = f.open();
    ASSERT_TRUE(f.signIn());
    auto& recorder = f.window.host.recorder();
    recorder.answers["createWindow"] = [](const engine::EncodableValue&) { return engine::EncodableValue(int64_t(41)); };
    recorder.failures[method] = error;
    // The user's way: the console's "Manage Users" button, and the error line it leaves.
    QWidget* button = f.find("manage-users");
    ASSERT_TRUE(button && button->isEnabled());
    engine::testing::tap(button);
    // Closing the window is part of handling the failure, so the wait covers the close call as
    // well as the console coming to rest.
    ASSERT_TRUE(testing::waitUntil([&] { return f.settled() && !f.window.callsOf("close").empty(); }));
    const std::string expected = error.message.empty() ? error.code : error.message;
    EXPECT_EQ(page.error(), expected);
    EXPECT_TRUE(engine::testing::findByText(&page, QString::fromStdString(expected)));
    // The id is forgotten too, so the failed window does not count as open.
    EXPECT_FALSE(f.window.instance->manageUsersWindow().windowId());
  }
}

TEST(ManageUsersWindowTest, AnAnswerAfterTheSignInChangedIsRefused) {
  WindowSideFixture t;
  ASSERT_TRUE(t.signedIn);
  t.side.configure(t.api, true);
  ASSERT_FALSE(QCoro::waitFor(t.side.open(false)));
  // The delay keeps the load under way while the right is taken and given back below.
  t.f.service.fixture().on("GET", "/api/group-user-access", [](const webservice::RecordedRequest&) {
    return webservice::Reply::json(200, R"({"groups":[],"revision":"r"})").withDelay(std::chrono::milliseconds(300));
  });
  QCoro::Task<base::Json> pending = t.side.handle(41, {{"operation", "load"}});
  t.side.configure(t.api, false);  // the sign-in ended while the load ran
  // The right is held again when the reply arrives, so checking it at that moment would let the
  // data through. The relay has to notice that the sign-in changed in between.
  t.side.configure(t.api, true);
  const base::Json reply = QCoro::waitFor(std::move(pending));
  EXPECT_EQ(reply, (base::Json{{"error", std::string(manage_users_window_text::kAccessEnded)}, {"signedOut", true}}));
  // The sign-out closed the window and forgot it: the next open makes a new one.
  ASSERT_FALSE(QCoro::waitFor(t.side.open(false)));
  EXPECT_EQ(t.created, 2);
}

TEST(ManageUsersWindowTest, TheRelayClientCopiesDataAndTellsWhyItFailed) {
  std::vector<base::Json> sent;
  std::optional<base::Json> next;
  // Stands in for the channel to the main window: it records each message and replies with
  // whatever next holds, so next must be set before each request.
  TarnwickManageUsersWindowApi client([&](base::Json message, std::chrono::milliseconds timeout) -> QCoro::Task<std::optional<base::Json>> {
    sent.push_back(message);
    EXPECT_EQ(timeout, kRelayTimeout);
    std::optional<base::Json> reply = next;
    co_return reply;
  });
  next = base::Json{{"data", {{"groups", base::Json::array()}, {"revision", "r"}}}};
  // The path is not sent. A request without a body becomes a load, and one with a body a save that
  // carries it.
  auto loaded = QCoro::waitFor(client.request("/ignored"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["revision"], "r");
  next = base::Json{{"error", "Access ended. Close this window and sign in again."}, {"signedOut", true}};
  auto refused = QCoro::waitFor(client.request("/ignored", base::Json{{"revision", "r"}, {"changes", base::Json::array()}}));
  ASSERT_FALSE(refused);
  // The flag travels with the message, so the caller can tell an ended sign-in from another
  // failure.
  EXPECT_TRUE(refused.error().signedOut);
  EXPECT_EQ(refused.error().message, "Access ended. Close this window and sign in again.");
  next = base::Json{{"data", "not an object"}};
  auto odd = QCoro::waitFor(client.request("/ignored"));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "The Viewer window is no longer available.");
  // No reply at all, as opposed to a reply that cannot be used.
  next.reset();
  auto gone = QCoro::waitFor(client.request("/ignored"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, std::string(tarnwick_text::kViewerWindowGone));
  // One message for each of the four requests: the failed ones are not repeated.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (base::Json{{"operation", "load"}}));
  EXPECT_EQ(sent[1], (base::Json{{"operation", "save"}, {"body", {{"revision", "r"}, {"changes", base::Json::array()}}}}));
}

TEST(ManageUsersWindowTest, MessagesCrossTheWindowBoundaryUnchanged) {
  // Mixes whole and fractional numbers, text, a boolean, null, an empty object and nesting, so
  // each kind of value makes the round trip.
  const base::Json value = {{"a", {1, 2.5, "x", true, nullptr}}, {"b", {{"c", base::Json::object()}}}, {"n", -3}};
  EXPECT_EQ(jsonFromEncodable(encodableFromJson(value)), value);
  // Two hundred arrays inside one another: conversion both ways must finish without throwing.
  base::Json deep = 1;
  for (int i = 0; i < 200; ++i) deep = base::Json::array({deep});
  EXPECT_NO_THROW(jsonFromEncodable(encodableFromJson(deep)));
}


// The pointer's wheel turned over a widget, as the window system delivers it.
void turnWheel(QWidget* over, int notches) {
  const QPointF at = QPointF(over->rect().center());
  // One notch is 120 units, and a negative y turns the wheel towards the user, which scrolls down:
  // 3 notches give -360.
  QWheelEvent turn(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
  // Only a turn from the window system travels on to the parents of a widget that left it.
  QSpontaneKeyEvent::setSpontaneous(&turn);
  // Goes through notify because sendEvent would clear the spontaneous mark just set.
  QApplication::instance()->notify(over, &turn);
  QCoreApplication::processEvents();
}

TEST(ManageUsersTest, TheWheelInsideATableNeverMovesTheGroupListAndTheGridSpansItsFrame) {
  EditorFixture t;
  base::Json data = accessData();
  // Enough groups that the list of groups scrolls.
  base::Json more = data["groups"][0];
  // Adds seven copies of the first group, g3 to g9, which makes nine groups in all.
  for (int i = 3; i <= 9; ++i) {
    more["id"] = "g" + std::to_string(i);
    data["groups"].push_back(more);
  }
  ASSERT_TRUE(t.loadedWith(data));
  auto* list = t.editor->findChild<QScrollArea*>("groups-list");
  ASSERT_TRUE(list);
  // Without room to scroll, the list would stay at 0 whatever the wheel did, and the checks below
  // would show nothing.
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
  QTableView* table = t.editor->tableOf("g1");
  ASSERT_TRUE(table);
  // The table's two computers fit: the wheel over it is already at its end, either way.
  for (int notches : {3, -3}) {
    turnWheel(table->viewport(), notches);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << notches;
  }
  // Outside the tables the wheel moves the list.
  turnWheel(t.editor->findChild<QWidget*>("group-card-title"), 3);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);

  // Two users in a wide frame: their columns share the room, so the grid reaches the frame's edge.
  QWidget* frame = t.editor->findChild<QWidget*>("access-frame-g1");
  ASSERT_TRUE(frame);
  const int users = table->model()->columnCount();
  // The columns share one width, so the first stands for all of them.
  const int grid = kAccessFirstColumn + table->horizontalHeader()->sectionSize(0) * users + 14;
  EXPECT_GT(table->horizontalHeader()->sectionSize(0), kAccessUserColumn);
  // Columns are whole pixels, so sharing can leave a small rest: 901 for two users gives 450 each
  // and 1 over. A negative rest would mean a grid wider than its frame.
  EXPECT_LE(frame->width() - grid, users);
  EXPECT_GE(frame->width() - grid, 0);
}

}  // namespace
}  // namespace tarnwick::app
