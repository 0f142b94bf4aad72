// The console's administration dialogs: invite links and their history, the groups of a
// computer with the create-group dialog, and sharing a computer or its group.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/testing/drawn_icon.h"
#include "app/pages/admin/tarnwick_admin.h"
#include "app/pages/admin/tarnwick_device_groups.h"
#include "app/pages/admin/tarnwick_group_activity.h"
#include "app/pages/admin/tarnwick_host_rollouts.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/admin/tarnwick_sharing.h"
#include "app/pages/technician/tests/admin_fixture.h"

namespace tarnwick::app {
namespace {

using engine::testing::tap;
using testing::AdminFixture;
using testing::HeldApi;
using testing::waitUntil;
using webservice::Reply;

// Exercises the invite, group and sharing dialogs through their widgets, checking both what the
// user reads and what reaches the service. Tests that talk to the demo service build an
// AdminFixture, which signs in first; they open a dialog or page, find widgets by object name and
// then compare the recorded requests. Two sharing tests use HeldApi instead, so answers arrive in
// an order the test picks. Loading and sending are asynchronous, so results are read after a
// waitUntil. A lookup by key first runs pending events and deferred deletes, so pointers kept
// across a rebuild can go stale and are fetched again.
template <class T>
T* as(AdminFixture& t, const char* name) {
  // Null when the widget is missing and also when it has another type, which is why the polls
  // below test the pointer before they call through it.
  return qobject_cast<T*>(t.key(name));
}

// Parsing and dumping again evens out spacing and key order, so two bodies compare by content. A
// body that is not JSON throws and fails the test.
std::string bodyOf(const webservice::RecordedRequest& r) { return nlohmann::json::parse(r.body).dump(); }

// A visible label of the open page or dialog shows exactly `text`.
bool shows(AdminFixture& t, const char* text) {
  // The texts hold characters outside ASCII, such as ’ and →, so they are decoded as UTF-8. The
  // wait covers labels that appear on a later turn of the event loop.
  return waitUntil([&] { return engine::testing::findByText(t.root(), QString::fromUtf8(text)) != nullptr; });
}

// Invite links.

TEST(InviteLinksTest, PreselectionDaysAndStates) {
  // Ids count up from g1 by position, so an expected id tells the place: in {"A", "Orvane", "B"}
  // the second name has id g2.
  auto groups = [](std::initializer_list<const char*> names) {
    std::vector<base::Json> out;
    int i = 0;
    for (const char* n : names) out.push_back({{"id", "g" + std::to_string(++i)}, {"name", n}});
    return out;
  };
  // The group named exactly "Orvane" wins wherever it stands. Without it the first group is taken,
  // and since case counts, "orvane" in second place still gives g1. An empty list gives no choice
  // at all.
  EXPECT_EQ(invitePreselectedGroup(groups({"A", "Orvane", "B"})), "g2");
  EXPECT_EQ(invitePreselectedGroup(groups({"A", "B"})), "g1");
  EXPECT_EQ(invitePreselectedGroup(groups({"A", "orvane"})), "g1");
  EXPECT_EQ(invitePreselectedGroup({}), std::nullopt);
  // Whole days from 1 to 30 are accepted, with blanks around them and a leading zero allowed. A
  // trailing letter spoils the entire text: "7a" is refused, not read as 7.
  struct Case {
    const char* text;
    std::optional<int> days;
  } days[] = {{"0", std::nullopt}, {"31", std::nullopt}, {"", std::nullopt}, {"07", 7}, {" 7 ", 7}, {"30", 30}, {"1", 1}, {"7a", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& c : days) EXPECT_EQ(inviteDays(c.text), c.days) << c.text;
  EXPECT_EQ(inviteStateLabel({{"status", "pending"}}), "Not yet installed");
  // A paused link shares the pending label, so its status word is not shown to the user.
  EXPECT_EQ(inviteStateLabel({{"status", "paused"}}), "Not yet installed");
  EXPECT_EQ(inviteStateLabel({{"status", "revoked"}}), "Revoked");
  // A date that is text or null is drawn as a dash and raises no error.
  EXPECT_EQ(inviteDate(base::Json("soon")), "—");
  EXPECT_EQ(inviteDate(base::Json()), "—");
  // These values lie beyond the times a date can show. 9.3e18 is just above the largest signed
  // 64-bit integer, about 9.22e18, and converting such a double to an integer is undefined in C++,
  // so the range has to be checked before any conversion.
  for (double far : {1e300, -1e300, 9.3e18}) EXPECT_EQ(inviteDate(base::Json(far)), "—") << far;
}

// Goes through one dialog from refused input to the finished link. The future completes when the
// dialog closes, so it is checked last.
TEST(InviteLinksTest, TheDialogCreatesOneLinkForTheChosenGroupAndDays) {
  AdminFixture t;
  ASSERT_TRUE(t.signedIn);
  Future<bool> closed = showTarnwickInviteDialog(t.shell(), t.api);
  // The combo box may exist before its groups have loaded. Waiting for four entries makes index 2
  // below valid.
  ASSERT_TRUE(waitUntil([&] { return as<QComboBox>(t, "invite-group") && as<QComboBox>(t, "invite-group")->count() == 4; }));
  EXPECT_TRUE(as<QPushButton>(t, "invite-create")->isEnabled());
  EXPECT_TRUE(shows(t, "Create a link to invite one computer to receive remote support. The person installing Host will not "
                       "need to sign in."));
  // Out of range: refused before any request.
  for (const char* bad : {"0", "31", ""}) {
    // setText does not run a line edit's validator, so these values reach the dialog's own check
    // on Create. Typed keys take the other way, tried further down.
    as<QLineEdit>(t, "invite-days")->setText(bad);
    tap(t.key("invite-create"));
    EXPECT_EQ(as<QLabel>(t, "invite-error")->text().toStdString(), invite_text::kDays) << bad;
  }
  // The field takes two digits and nothing else.
  as<QLineEdit>(t, "invite-days")->clear();
  // Key by key: 1 is kept, a is dropped, 2 is kept, and 3 is one digit too many, which leaves
  // "12".
  engine::testing::typeText(t.key("invite-days"), "1a23");
  EXPECT_EQ(as<QLineEdit>(t, "invite-days")->text(), "12");
  // Checked before the valid attempt, so the single post counted later can only come from that
  // one.
  EXPECT_TRUE(t.posts("/api/host-invites").empty());

  as<QComboBox>(t, "invite-group")->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user. Emitting
  // it by hand completes the imitation of a real pick.
  emit as<QComboBox>(t, "invite-group")->activated(2);
  as<QLineEdit>(t, "invite-days")->setText("07");
  tap(t.key("invite-create"));
  // The link label becomes visible only once the service has answered, so the posts can be read
  // after this wait.
  ASSERT_TRUE(waitUntil([&] { return as<QLabel>(t, "invite-link") && as<QLabel>(t, "invite-link")->isVisible(); }));
  const auto posts = t.posts("/api/host-invites");
  ASSERT_EQ(posts.size(), 1u);
  // Relies on the combo box listing the groups in the service's order: index 2 in both is the
  // group named Lab. The typed "07" must arrive as the number 7, not as text.
  const std::string lab = t.f.service.groups()["groups"][2]["id"];
  EXPECT_EQ(nlohmann::json::parse(posts[0].body), (nlohmann::json{{"groupId", lab}, {"validDays", 7}}));
  EXPECT_EQ(as<QLabel>(t, "invite-result-group")->text(), "Group: Lab");
  EXPECT_TRUE(shows(t, "Share this link privately. You can view or revoke it in Settings → Invite Links."));
  EXPECT_TRUE(as<QLabel>(t, "invite-link")->text().startsWith("https://invite.tarnwick.example/i/"));
  auto* copy = as<QPushButton>(t, "invite-copy");
  EXPECT_TRUE(testing::drawsIcon(copy));
  // Taken before the tap, as the picture to compare with afterwards.
  const QImage beforeCopy = copy->grab().toImage();
  tap(copy);
  // Looked up again because the tap may have rebuilt the button, and the old pointer would then
  // dangle.
  copy = as<QPushButton>(t, "invite-copy");
  EXPECT_EQ(copy->text(), "Copied");
  EXPECT_TRUE(testing::drawsIcon(copy)) << "a check mark";
  EXPECT_NE(copy->grab().toImage(), beforeCopy);
  tap(t.key("invite-ok"));
  ASSERT_TRUE(waitUntil([&] { return closed.isDone(); }));
  EXPECT_EQ(closed.value(), true);
}

// The page is built straight into the root widget, without a dialog around it, so the test can ask
// it for busy(), invites() and error().
TEST(InviteLinksTest, TheHistoryRevokesAPendingLinkAndReloads) {
  AdminFixture t;
  auto* page = new TarnwickInviteHistory(t.shell(), t.api, {}, t.root());
  page->resize(700, 500);
  page->show();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // Later steps use fixed rows of this list: row 0 is the pending link that gets revoked, and row
  // 1 has the installation date.
  ASSERT_EQ(page->invites().size(), 3u);
  EXPECT_TRUE(shows(t, "Links created by your account. Each link can register one computer."));
  // Only the pending link has copy and revoke.
  EXPECT_EQ(t.root()->findChildren<QPushButton*>("invite-revoke").size(), 1);
  // Rows added to a shown page show on the loop's next turn.
  const QString installed = "Reception · " + QString::fromStdString(inviteDate(page->invites()[1]["installedAt"]));
  EXPECT_TRUE(waitUntil([&] { return engine::testing::findByText(t.root(), installed) != nullptr; }));
  tap(t.key("invite-revoke"));
  // Both conditions are needed: the post shows that the revocation went out, and the idle page
  // that the list may be read again. The slash at the end of the prefix leaves out posts that
  // create links.
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && t.posts("/api/host-invites/").size() == 1; }));
  EXPECT_EQ(t.posts("/api/host-invites/")[0].path, "/api/host-invites/inv-0003/revoke");
  EXPECT_EQ(bodyOf(t.posts("/api/host-invites/")[0]), "{}");
  EXPECT_EQ(inviteStateLabel(page->invites()[0]), "Revoked");
  // Widgets of the replaced rows may still wait for their deferred delete, and findChildren would
  // count their revoke buttons until it has run.
  AdminFixture::settle();
  EXPECT_TRUE(t.root()->findChildren<QPushButton*>("invite-revoke").isEmpty());

  // Ids go into the path as one segment, or not at all.
  t.f.service.fixture().reply("GET", "/api/host-invites", Reply::json(200, R"({"invites":[
      {"id":"a/b","status":"pending","groupName":"G","url":"u"},{"id":5,"status":"pending","groupName":"G","url":"u"}]})"));
  // The tap sits inside the outer wait, so a refresh that does not yet bring the two new rows is
  // simply tried again.
  ASSERT_TRUE(waitUntil([&] {
    tap(t.key("invites-refresh"));
    return waitUntil([&] { return !page->busy(); }) && page->invites().size() == 2;
  }));
  // Called directly, past the buttons, so that a record with a bad id reaches revoke() as well.
  // The id 5 is a number: it sets the error and sends nothing, which leaves two posts in all, the
  // earlier one and this one for a/b.
  QCoro::waitFor(page->revoke(page->invites()[0]));
  QCoro::waitFor(page->revoke(page->invites()[1]));
  EXPECT_EQ(page->error(), std::string(invite_text::kNotRevoked));
  const auto revokes = t.posts("/api/host-invites/");
  ASSERT_EQ(revokes.size(), 2u);
  // The slash inside the id is escaped, so "a/b" stays one path segment and cannot address another
  // route.
  EXPECT_EQ(revokes[1].path, "/api/host-invites/a%2Fb/revoke");
}

// The administration panels' close and refresh buttons draw their icons.
TEST(AdminPanelsTest, CloseAndRefreshButtonsDrawIcons) {
  // One row for each panel, holding the function that builds it and the object names of its icon
  // buttons. A new panel needs only another row.
  struct Case {
    const char* panel;
    std::function<QWidget*(AdminFixture&)> open;
    std::vector<const char*> buttons;
  };
  const Case cases[] = {
      {"admin", [](AdminFixture& t) -> QWidget* { return new TarnwickAdmin(t.shell(), t.api, [] {}, {}, t.root()); },
       {"admin-close"}},
      {"group activity",
       [](AdminFixture& t) -> QWidget* { return new TarnwickGroupActivity(t.shell(), t.api, [] {}, t.root()); },
       {"group-activity-refresh", "group-activity-close"}},
      {"invite history",
       [](AdminFixture& t) -> QWidget* { return new TarnwickInviteHistory(t.shell(), t.api, {}, t.root()); },
       {"invites-refresh"}},
      {"rollouts", [](AdminFixture& t) -> QWidget* { return new TarnwickHostRollouts(t.shell(), t.api, {}, t.root()); },
       {"rollout-refresh"}},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each panel, so no widget or request of the previous one is left in the
    // window.
    AdminFixture t;
    ASSERT_TRUE(t.signedIn);
    QWidget* page = c.open(t);
    page->resize(900, 600);
    page->show();
    for (const char* key : c.buttons) {
      // Set from inside the wait, so after it succeeds the pointer is the visible button that was
      // found last.
      QAbstractButton* button = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        button = qobject_cast<QAbstractButton*>(t.key(key));
        return button && button->isVisible();
      })) << c.panel << " " << key;
      EXPECT_TRUE(testing::drawsIcon(button)) << c.panel << " " << key;
    }
    // Deleted while the fixture still lives, because the page was given the fixture's shell and
    // client and should not outlast them.
    delete page;
  }
}

// Groups of a computer, and a new group.

TEST(DeviceGroupsTest, ASingleGroupIsFixedAndCreatedGroupsArriveTicked) {
  // No service is needed here: the dialog gets its groups as data and its two actions as callbacks
  // that record what they were asked.
  QWidget root;
  std::vector<std::vector<std::string>> saved;
  // Neither callback awaits anything, so each runs to its end within the call and the captured
  // references are used only while the test's locals exist.
  TarnwickConsoleDialogs::SaveGroups save = [&](std::vector<std::string> ids) -> QCoro::Task<TarnwickResult<void>> {
    saved.push_back(ids);
    co_return TarnwickResult<void>{};
  };
  int creates = 0;
  TarnwickConsoleDialogs::CreateGroup create = [&]() -> QCoro::Task<std::optional<base::Json>> {
    ++creates;
    // The selected flag in the record is what makes the new group arrive ticked.
    std::optional<base::Json> group = base::Json{{"id", "new"}, {"name", "New"}, {"selected", true}};
    co_return group;
  };
  std::optional<bool> result;
  auto* dialog = new TarnwickDeviceGroups("Reception", {{{"id", "g1"}, {"name", "Front"}, {"selected", true}}}, save, create,
                                          [&](bool done) { result = done; }, lightThemeData(), &root);
  auto box = [&](const char* id) { return root.findChild<QCheckBox*>(id); };
  ASSERT_TRUE(box("group-g1"));
  EXPECT_FALSE(box("group-g1")->isEnabled());
  // The disabled box cannot be clicked, so toggle() is called directly to show that the dialog
  // itself also refuses to drop the last group.
  dialog->toggle("g1", false);
  EXPECT_EQ(dialog->selected(), (std::vector<std::string>{"g1"}));

  // Adding a group rebuilds the boxes, so the old ones have to be cleared by settle() before they
  // are looked up by name.
  QCoro::waitFor(dialog->addGroup());
  AdminFixture::settle();
  EXPECT_EQ(creates, 1);
  ASSERT_EQ(dialog->groups().size(), 2u);
  EXPECT_TRUE(box("group-new")->isChecked());
  EXPECT_TRUE(box("group-g1")->isEnabled());
  // With two groups neither is fixed, so both can be unticked. That state is allowed on screen but
  // cannot be saved.
  dialog->toggle("g1", false);
  dialog->toggle("new", false);
  AdminFixture::settle();
  // The root is never shown, so isVisible() would be false for everything in it. isVisibleTo()
  // asks whether the label would show if the dialog did.
  EXPECT_TRUE(root.findChild<QLabel*>("groups-pick-one")->isVisibleTo(dialog));
  EXPECT_FALSE(dialog->actions()[1]->isEnabled());
  // Ticked in the reverse of the display order on purpose: the saved list is {"new", "g1"},
  // following the order of ticking and not of the rows.
  dialog->toggle("new", true);
  dialog->toggle("g1", true);
  QCoro::waitFor(dialog->save());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (std::vector<std::string>{"new", "g1"}));
  EXPECT_EQ(result, true);
}

// Two incomplete forms are refused in the same dialog before a complete one is sent, so the single
// post at the end also proves that the refusals sent nothing.
TEST(DeviceGroupsTest, CreateGroupRefusesBlankNamesAndSendsItsChoice) {
  AdminFixture t;
  ASSERT_TRUE(t.signedIn);
  const std::string computer = t.f.service.devices()["devices"][0]["id"];
  Future<base::Json> created = showTarnwickCreateGroup(t.shell(), t.api, computer, "Reception");
  ASSERT_TRUE(waitUntil([&] { return as<QPushButton>(t, "create-group-save") && as<QPushButton>(t, "create-group-save")->isEnabled(); }));
  // Three blanks are not an empty string, so this passes only if the name is trimmed before the
  // check.
  as<QLineEdit>(t, "create-group-name")->setText("   ");
  tap(t.key("create-group-save"));
  EXPECT_EQ(as<QLabel>(t, "create-group-error")->text().toStdString(), group_text::kIncomplete);
  // The refusal is brought into sight: it stands below the list of users.
  EXPECT_TRUE(waitUntil([&] { return testing::wholeInSight(as<QLabel>(t, "create-group-error")); }));
  // Inherit mode without a group is refused the same way.
  as<QLineEdit>(t, "create-group-name")->setText("  Night Shift ");
  as<QRadioButton>(t, "create-group-inherit-mode")->setChecked(true);
  tap(t.key("create-group-save"));
  EXPECT_EQ(as<QLabel>(t, "create-group-error")->text().toStdString(), group_text::kIncomplete);
  EXPECT_TRUE(t.posts("/api/admin/groups").empty());
  // Back to picking users, none ticked: an empty list is sent.
  as<QRadioButton>(t, "create-group-select-mode")->setChecked(true);
  tap(t.key("create-group-save"));
  ASSERT_TRUE(waitUntil([&] { return created.isDone(); }));
  const auto posts = t.posts("/api/admin/groups");
  ASSERT_EQ(posts.size(), 1u);
  // The name loses its outer blanks, and the computer the dialog was opened for is the only
  // device. The empty user list is spelled as json::array() because empty braces would make a
  // null.
  EXPECT_EQ(nlohmann::json::parse(posts[0].body),
            (nlohmann::json{{"name", "Night Shift"}, {"deviceIds", {computer}}, {"userIds", nlohmann::json::array()}}));
  // An empty optional would mean that no group was made. The record carries selected, the same
  // flag with which a group arrives ticked in the groups dialog.
  ASSERT_TRUE(created.value());
  EXPECT_EQ((*created.value())["name"], "Night Shift");
  EXPECT_EQ((*created.value())["selected"], true);
}

// The search is a plain substring test on the lower-cased name and email. "a f" matches across the
// blank in "ana field", "ana  f" with two blanks does not, and an empty search keeps everyone.
TEST(DeviceGroupsTest, TheUserSearchMatchesAnyPartInAnyCase) {
  const base::Json ana = {{"name", "Ana Field"}, {"email", "ana@demo.test"}};
  for (const char* hit : {"ana", "field", "a f", "@demo", ""}) EXPECT_TRUE(userMatches(ana, hit)) << hit;
  for (const char* miss : {"ben", "ana  f", "Ana"}) EXPECT_FALSE(userMatches(ana, miss)) << miss;  // the search is lower-cased by the field
}

// Sharing.

TEST(ShareDialogTest, TheEmailPattern) {
  // Accepted is one @ with text before it, no blanks, and a domain with a dot that has text on
  // both sides. So "a@b" fails for want of a dot, "a@.c" and "a@b." for an empty side.
  for (const char* ok : {"a@b.c", "ana.field@demo.example", "x@sub.domain.org"}) EXPECT_TRUE(shareEmailValid(ok)) << ok;
  for (const char* bad : {"a@b", "a@@b.c", "a b@c.d", "@b.c", "a@.c", "a@b.", "a@b@c.d", ""}) EXPECT_FALSE(shareEmailValid(bad)) << bad;
}

// The last argument of the dialog is false here, which shares the computer alone. The dialog stays
// open after the share to show the link, so closing it is a step of its own.
TEST(ShareDialogTest, AComputerGoesToANewUserWithTheSetupLinkShown) {
  AdminFixture t;
  ASSERT_TRUE(t.signedIn);
  const std::string computer = t.f.service.devices()["devices"][0]["id"];
  Future<bool> closed = showTarnwickShareDialog(t.shell(), t.api, computer, false);
  ASSERT_TRUE(waitUntil([&] { return as<QRadioButton>(t, "share-existing-mode") && as<QRadioButton>(t, "share-existing-mode")->isVisible(); }));
  EXPECT_EQ(as<QLabel>(t, "share-computer")->text(), "Share Reception (PC-001) with one user.");
  // The recipients are asked for by kind and target, since the answer depends on what is being
  // shared.
  EXPECT_EQ(t.f.service.fixture().requestsTo("/api/sharing/users").back().query, "kind=computer&targetId=" + computer);
  // Existing users may be chosen; without a choice nothing is sent.
  EXPECT_TRUE(as<QRadioButton>(t, "share-existing-mode")->isChecked());
  tap(t.key("share-save"));
  EXPECT_EQ(as<QLabel>(t, "share-error")->text().toStdString(), share_text::kSelectUser);
  tap(t.key("share-new-mode"));
  EXPECT_TRUE(shows(t, "New users receive the End-User level with no management or sharing privileges. We’ll email a private "
                       "link to choose a password of at least 12 characters. Two-factor and passkey requirements are off by "
                       "default. You can also copy the link after saving."));
  // Both fields are wrong at once, and one tap has to mark both: the name is only blanks, and the
  // domain of the address has no dot.
  as<QLineEdit>(t, "share-name")->setText("  ");
  as<QLineEdit>(t, "share-email")->setText("erin@example");
  tap(t.key("share-save"));
  EXPECT_EQ(as<QLabel>(t, "share-name-error")->text().toStdString(), share_text::kEnterName);
  EXPECT_EQ(as<QLabel>(t, "share-email-error")->text().toStdString(), share_text::kEnterEmail);
  EXPECT_TRUE(t.posts("/api/shares").empty());
  as<QLineEdit>(t, "share-name")->setText(" Erin ");
  as<QLineEdit>(t, "share-email")->setText(" erin@example.org ");
  tap(t.key("share-save"));
  ASSERT_TRUE(waitUntil([&] { return as<QPlainTextEdit>(t, "share-link") && as<QPlainTextEdit>(t, "share-link")->isVisible(); }));
  ASSERT_EQ(t.posts("/api/shares").size(), 1u);
  // A new user goes out as a newUser object with trimmed values, where an existing one would be
  // sent as a userId.
  EXPECT_EQ(nlohmann::json::parse(t.posts("/api/shares")[0].body),
            (nlohmann::json{{"kind", "computer"}, {"targetId", computer}, {"newUser", {{"name", "Erin"}, {"email", "erin@example.org"}}}}));
  EXPECT_EQ(as<QLabel>(t, "share-title")->text(), "Invitation created");
  EXPECT_EQ(as<QLabel>(t, "share-sent")->text(), "The password invitation was emailed to erin@example.org.");
  EXPECT_TRUE(shows(t, "Access starts after the recipient sets a strong password. This link expires in 24 hours and works once."));
  // The cancel button is reused as Done once the share is made, so the same key closes the dialog,
  // now with the result true.
  EXPECT_EQ(as<QPushButton>(t, "share-cancel")->text(), "Done");
  EXPECT_FALSE(as<QPushButton>(t, "share-save")->isVisible());
  tap(t.key("share-cancel"));
  ASSERT_TRUE(waitUntil([&] { return closed.isDone(); }));
  EXPECT_EQ(closed.value(), true);
}

// A group reaches several computers at once, so the dialog wants a tick on its warning and sends
// back the figures that warning was based on.
TEST(ShareDialogTest, AGroupNeedsTheAcknowledgementAndSendsItsRecordUnchanged) {
  AdminFixture t;
  ASSERT_TRUE(t.signedIn);
  const std::string computer = t.f.service.devices()["devices"][0]["id"];
  // The answer holds exactly one group, which the dialog then picks by itself. Its revision is a
  // nested value, so the comparison at the end notices any change in shape or type on the way.
  t.f.service.fixture().onUnmatched([](const webservice::RecordedRequest& r) {
    if (r.path.starts_with("/api/sharing/computers/"))
      return Reply::json(200, R"({"computer":{"name":"Reception","pcName":"PC-001"},
                                  "groups":[{"id":"g1","name":"Front Office","count":3,"revision":{"v":[1,"x"]}}]})");
    return Reply::json(200, R"({"shared":true})");
  });
  t.f.service.fixture().reply("POST", "/api/shares", Reply::json(200, R"({"shared":true})"));
  Future<bool> closed = showTarnwickShareDialog(t.shell(), t.api, computer, true);
  ASSERT_TRUE(waitUntil([&] { return as<QLabel>(t, "share-warning") && as<QLabel>(t, "share-warning")->isVisible(); }));
  EXPECT_TRUE(as<QLabel>(t, "share-warning")->text().startsWith("WARNING: You are about to share the ENTIRE GROUP \"Front Office\" containing 3 computers."));
  ASSERT_TRUE(waitUntil([&] { return t.f.service.fixture().requestsTo("/api/sharing/users").size() == 1; }));
  EXPECT_EQ(t.f.service.fixture().requestsTo("/api/sharing/users")[0].query, "kind=group&targetId=g1");
  ASSERT_TRUE(waitUntil([&] { return as<QRadioButton>(t, "share-user-u-ana") != nullptr; }));
  as<QRadioButton>(t, "share-user-u-ana")->click();
  // A recipient is chosen by now, so the missing acknowledgement is what keeps the button
  // disabled.
  EXPECT_FALSE(as<QPushButton>(t, "share-save")->isEnabled());
  // The acknowledgement asked for next comes into sight, nothing cut at the side.
  for (const char* shown : {"share-acknowledge", "share-save"})
    EXPECT_TRUE(waitUntil([&] { return testing::wholeInSight(t.key(shown)); })) << shown;
  tap(t.key("share-acknowledge"));
  EXPECT_TRUE(as<QCheckBox>(t, "share-acknowledge")->isChecked());
  EXPECT_EQ(as<QPushButton>(t, "share-save")->text(), "Share Group");
  tap(t.key("share-save"));
  ASSERT_TRUE(waitUntil([&] { return closed.isDone(); }));
  // The confirmation repeats name, count and revision just as they were received, so the dialog
  // must treat the revision as opaque.
  EXPECT_EQ(nlohmann::json::parse(t.posts("/api/shares")[0].body),
            (nlohmann::json{{"kind", "group"}, {"targetId", "g1"},
                            {"confirmation", {{"name", "Front Office"}, {"count", 3}, {"revision", {{"v", {1, "x"}}}}}}, {"userId", "u-ana"}}));
}

// Two recipient requests overlap and are answered in reverse order, which the held client makes
// repeatable. The answer for the group chosen last has to stand.
TEST(ShareDialogTest, ALateRecipientsAnswerOfAnEarlierGroupIsDropped) {
  QWidget root;
  auto api = std::make_shared<HeldApi>();
  auto* dialog = new TarnwickShareDialog(api, "c1", true, [](bool) {}, {}, lightThemeData(), &root);
  // The constructor already sends the first request, so index 0 is the computer and the recipient
  // requests follow from 1.
  ASSERT_EQ(api->calls.size(), 1u);
  base::Json sharing = base::Json::object();
  sharing["computer"] = {{"name", "R"}, {"pcName", "P"}};
  sharing["groups"] = base::Json::array({base::Json{{"id", "g1"}, {"name", "A"}, {"count", 1}, {"revision", 1}},
                                         base::Json{{"id", "g2"}, {"name", "B"}, {"count", 2}, {"revision", 2}}});
  api->answer(0, sharing);
  ASSERT_TRUE(waitUntil([&] { return !dialog->loading() && !dialog->loadingRecipients(); }));
  EXPECT_EQ(api->calls.size(), 1u);  // two groups: none chosen, no recipients asked
  // Nothing is answered between the two choices, so call 1 for g1 is still open when call 2 for g2
  // goes out.
  dialog->selectGroup("g1");
  dialog->selectGroup("g2");
  ASSERT_EQ(api->calls.size(), 3u);
  EXPECT_EQ(api->calls[1]->path, "/api/sharing/users?kind=group&targetId=g1");
  api->answer(2, {{"canSelectExisting", false}});
  ASSERT_TRUE(waitUntil([&] { return !dialog->loadingRecipients(); }));
  // Made to differ from the g2 answer in every value checked below: applied by mistake, it would
  // allow existing users and list one.
  base::Json late = {{"canSelectExisting", true}};
  late["users"] = base::Json::array({base::Json{{"id", "u"}, {"name", "U"}, {"email", "u@x.y"}}});
  api->answer(1, late);
  // Gives the late answer its chance to be applied. Without this the checks could pass just
  // because it had not been handled yet.
  AdminFixture::settle();
  EXPECT_FALSE(dialog->canSelectExisting());
  EXPECT_TRUE(dialog->newUserMode());
  EXPECT_TRUE(dialog->users().empty());
}

// The keyboard follows the form: into the search once existing users may be chosen (the
// recipients' answer hides the new-user fields it was first put in), into Name in new-user mode,
// and after a refused share back into the field the user was typing in.
TEST(ShareDialogTest, KeysTypedLandInTheFieldTheFormIsAt) {
  QWidget root;
  root.resize(600, 700);
  auto api = std::make_shared<HeldApi>();
  auto* dialog = new TarnwickShareDialog(api, "c1", false, [](bool) {}, {}, lightThemeData());
  auto* column = new QVBoxLayout(&root);
  column->addWidget(dialog);
  QPushButton* save = nullptr;
  // The dialog hands out its buttons separately for a frame to place. The test lays them out below
  // the form so that they share its window and can be tapped.
  for (QWidget* action : dialog->actions()) {
    column->addWidget(action);
    if (action->objectName() == "share-save") save = qobject_cast<QPushButton*>(action);
  }
  ASSERT_NE(save, nullptr);
  // Keyboard focus needs a shown window, so this comes before the first answer moves it.
  engine::testing::showWindow(&root);
  base::Json sharing = base::Json::object();
  sharing["computer"] = {{"name", "R"}, {"pcName", "P"}};
  // Sharing a single computer needs no group, so the empty list does not stop the recipient
  // request, which goes out as call 1.
  sharing["groups"] = base::Json::array();
  api->answer(0, sharing);
  ASSERT_TRUE(waitUntil([&] { return api->calls.size() == 2; }));
  base::Json recipients = {{"canSelectExisting", true}};
  recipients["users"] = base::Json::array({base::Json{{"id", "u"}, {"name", "Ula"}, {"email", "u@x.y"}}});
  api->answer(1, recipients);
  ASSERT_TRUE(waitUntil([&] { return !dialog->loadingRecipients(); }));
  // The keys go to whatever has the focus, not to a named field. The text arriving in the search
  // is therefore the proof that the focus moved there.
  engine::testing::typeText(QApplication::focusWidget(), "ul");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("share-search")->text(), "ul");
  tap(dialog->findChild<QRadioButton*>("share-new-mode"));
  engine::testing::typeText(QApplication::focusWidget(), "Erin");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("share-name")->text(), "Erin");
  engine::testing::pressKey(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog->findChild<QLineEdit*>("share-email"));
  engine::testing::typeText(QApplication::focusWidget(), "erin@example.org");
  tap(save);
  ASSERT_TRUE(waitUntil([&] { return api->calls.size() == 3; }));
  api->refuse(2, "That email address already has an account.");
  ASSERT_TRUE(waitUntil([&] { return !dialog->saving(); }));
  // One more letter shows three things: the focus is back in the email field, its text was kept,
  // and the cursor is at the end with nothing selected, as typing would otherwise have replaced
  // it.
  engine::testing::typeText(QApplication::focusWidget(), "x");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("share-email")->text(), "erin@example.orgx");
}

// Covers two kinds of odd id: an empty one is refused without a request, while one with path
// characters is sent escaped.
TEST(ShareDialogTest, AnIdThatIsNotTextNeverReachesThePath) {
  AdminFixture t;
  ASSERT_TRUE(t.signedIn);
  // Counted after signing in, so that an equal count later means the dialog itself sent nothing.
  const std::size_t before = t.f.service.fixture().requests().size();
  Future<bool> closed = showTarnwickShareDialog(t.shell(), t.api, "", false);
  ASSERT_TRUE(waitUntil([&] { return as<QLabel>(t, "share-error") && as<QLabel>(t, "share-error")->isVisible(); }));
  EXPECT_EQ(as<QLabel>(t, "share-error")->text().toStdString(), share_text::kLoadFailed);
  EXPECT_EQ(t.f.service.fixture().requests().size(), before);
  tap(t.key("share-cancel"));
  ASSERT_TRUE(waitUntil([&] { return closed.isDone(); }));
  showTarnwickShareDialog(t.shell(), t.api, "../x", false);
  // The list is tested for being empty first, since back() on an empty vector is undefined. In the
  // path only the slash of "../x" is escaped, which is enough to keep the dots from climbing.
  ASSERT_TRUE(waitUntil([&] { return !t.f.service.fixture().requests().empty() && t.f.service.fixture().requests().back().path.starts_with("/api/sharing/computers/"); }));
  EXPECT_EQ(t.f.service.fixture().requests().back().path, "/api/sharing/computers/..%2Fx");
}

}  // namespace
}  // namespace tarnwick::app
