/*
 * Drives the rename, note and shared-password dialogs through real key presses and clicks in an
 * off-the-shelf Qt window, found by object name. Each test builds a DialogEnv, opens a dialog,
 * then polls with waitUntil, because refusals and results arrive through the event loop. The
 * checks cover what the user sees, what the dialog's future yields and, for the shared password,
 * the request that reached the test server.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/views/ab_dialogs/ab_dialogs.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/models/ab_model.h"
#include "app/models/group_model.h"
#include "app/models/tests/account_test_env.h"
#include "app/models/user_model.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::waitUntil;

// The members are declared in dependency order: env takes references from t, and the models take
// env, so destruction runs the other way round. The constructor binds the three models to each
// other before a test uses them.
struct DialogEnv {
  DialogEnv() {
    t.shell.makeWindow(900, 600);
    user.bind(&ab, &group);
    ab.bind(&user, &group);
    group.bind(&user);
  }
  // Waits for a running pull or group load while the models still exist, since members are
  // destroyed only after this body.
  ~DialogEnv() { waitUntil([&] { return !ab.current().pulling && !group.groupLoading.get(); }); }
  QWidget* window() { return t.shell.window.get(); }
  testing::AccountTestEnv t;
  AccountEnv env{t.shell.ctx, t.core, {}, &t.shell.ctx.globalFFI().dialogManager()};
  models::UserModel user{env};
  models::AbModel ab{env};
  models::GroupModel group{env};
};

TEST(RenameDialog, TheNameArrivesTrimmedAndARefusalKeepsTheDialogOpen) {
  DialogEnv e;
  std::vector<std::string> got;
  auto done = renameDialog(
      e.t.shell.ctx, "old", [&](std::string name) { got.push_back(name); },
      [](const std::string& text) -> std::optional<std::string> {
        if (text.empty()) return std::string("Can not be empty");
        return std::nullopt;
      });
  auto* field = e.window()->findChild<DialogTextField*>("renameField")->field();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    for (auto* l : e.window()->findChildren<QLabel*>())
      if (l->text().contains("Can not be empty")) return true;
    return false;
  }));
  EXPECT_FALSE(done.isDone());
  // Looked up again because a refusal may rebuild the dialog's content, which would leave the
  // earlier pointer dangling.
  field = e.window()->findChild<DialogTextField*>("renameField")->field();
  QTest::keyClicks(field, "  new name  ");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return done.isDone(); }));
  EXPECT_EQ(got, std::vector<std::string>{"new name"});
}

TEST(AbPeerDialogs, TheNoteStopsAt300AndTheSharedPasswordOffersRemoveOnlyWhenSet) {
  DialogEnv e;
  QCoro::waitFor(e.user.refreshCurrentUser());
  ASSERT_TRUE(waitUntil([&] { return e.ab.current().pulled; }));
  auto note = editAbPeerNoteDialog(e.t.shell.ctx, e.ab, "123456789");
  auto* edit = e.window()->findChild<QPlainTextEdit*>("noteField");
  ASSERT_NE(edit, nullptr);
  // 400 characters go in at once, as a paste would, and 300 must remain.
  edit->setPlainText(QString(400, 'n'));
  EXPECT_EQ(edit->toPlainText().size(), 300);
  e.t.shell.ctx.globalFFI().dialogManager().dismissAll();

  Peer without;
  without.id = "456789123";
  auto first = setSharedAbPasswordDialog(e.t.shell.ctx, e.ab, "Support Team", without);
  // Without a stored password there is nothing to remove, and OK stays disabled while nothing is
  // typed.
  EXPECT_EQ(e.window()->findChild<QPushButton*>("sharedPasswordRemove"), nullptr);
  EXPECT_FALSE(e.window()->findChild<QPushButton*>("sharedPasswordOk")->isEnabled());
  e.t.shell.ctx.globalFFI().dialogManager().dismissAll();
  Peer with = without;
  with.password = "pw";
  auto second = setSharedAbPasswordDialog(e.t.shell.ctx, e.ab, "Support Team", with);
  auto* remove = e.window()->findChild<QPushButton*>("sharedPasswordRemove");
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(waitUntil([&] { return second.isDone(); }));
  EXPECT_EQ(second.value(), std::optional<bool>(true));
  const auto sent = e.t.server.fixture().requestsTo("/api/ab/peer/update/" + e.t.server.book("alice", "Support Team")["guid"].get<std::string>());
  ASSERT_EQ(sent.size(), 1u);
  // Removing is sent as an update with an empty password, not as a missing key.
  EXPECT_EQ(AbJson::parse(sent[0].body), (AbJson{{"id", "456789123"}, {"password", ""}}));
}

}  // namespace
}  // namespace tarnwick::app
