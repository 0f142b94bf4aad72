// Pictures of the administration pages in both themes, for people to look at (written
// under the build's screenshots folder): the activity panels, Manage Users with two
// groups, the group dialogs, the invite link and history and the group-share warning.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/admin/tarnwick_admin.h"
#include "app/pages/admin/tarnwick_device_groups.h"
#include "app/pages/admin/tarnwick_group_activity.h"
#include "app/pages/admin/tarnwick_invites.h"
#include "app/pages/admin/tarnwick_manage_users.h"
#include "app/pages/admin/tarnwick_sharing.h"
#include "app/pages/technician/tests/admin_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::admin_screenshots_test {
namespace {

using testing::AdminFixture;
using testing::HeldApi;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString adminShot(const char* theme, const char* name) { return screenshotPath("admin", theme, name); }

// The pages draw on the window's own background: it takes the theme's colours too.
void useTheme(AdminFixture& t, ThemeMode mode) {
  // The window is dressed first and the look read from the shell's theme afterwards, so the
  // palette below is built from what the theme holds once the mode has been applied.
  dressInTheme(t.f.window, mode);
  const ThemeData& look = t.shell().theme().current();
  // Qt paints a child widget's background from its palette only when this flag is set; without it
  // the colours set below would not fill the picture.
  t.root()->setAutoFillBackground(true);
  QPalette p = t.root()->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(look.scaffoldBackground));
  p.setColor(QPalette::WindowText, QColor::fromRgba(look.bodyMedium.color));
  t.root()->setPalette(p);
}

// Settles before grabbing, so that pending layout and paint work is done, and hands back whether
// the PNG was written. The callers assert on that, so a picture that could not be saved fails the
// test.
bool save(AdminFixture& t, const char* theme, const char* name) {
  AdminFixture::settle();
  return engine::testing::savePng(t.root(), adminShot(theme, name));
}

// Run between two pictures: the settling after the dismissal gives the closed dialogs time to go,
// so that the next page is neither drawn over them nor looked up among them.
void closeAll(AdminFixture& t) {
  t.shell().globalFFI().dialogManager().dismissAll();
  AdminFixture::settle();
}

// Each theme gets a fixture of its own, so nothing opened or changed under light is left for dark.
// Every step waits for its page's data before saving, because the replies arrive later than the
// page.
TEST(AdminScreenshots, AdministrationPagesInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    AdminFixture t;
    ASSERT_TRUE(t.signedIn);
    useTheme(t, mode);
    const base::Json computer = t.f.service.devices()["devices"][0];

    showTarnwickAdmin(t.shell(), t.api);
    ASSERT_TRUE(waitUntil([&] {
      auto* panel = t.page<TarnwickAdmin>();
      // Not being busy is not enough: a panel that holds no events yet would pass as well and give
      // an empty picture. The group activity below is checked the same way through its
      // connections.
      return panel && !panel->busy() && !panel->events().empty();
    }));
    ASSERT_TRUE(save(t, theme, "admin-panel"));
    closeAll(t);

    showTarnwickGroupActivity(t.shell(), t.api);
    ASSERT_TRUE(waitUntil([&] {
      auto* panel = t.page<TarnwickGroupActivity>();
      return panel && !panel->busy() && !panel->connections().empty();
    }));
    ASSERT_TRUE(save(t, theme, "group-activity"));
    closeAll(t);

    showTarnwickCreateGroup(t.shell(), t.api, computer["id"], "Reception");
    ASSERT_TRUE(waitUntil([&] {
      auto* page = t.page<TarnwickCreateGroup>();
      return page && page->loaded();
    }));
    t.root()->findChild<QLineEdit*>("create-group-name")->setText("Night Shift");
    // The tick is optional: when this person has no box the picture is still taken, just without a
    // choice.
    if (auto* box = t.root()->findChild<QCheckBox*>("create-group-user-u-ana")) box->setChecked(true);
    ASSERT_TRUE(save(t, theme, "create-group"));
    closeAll(t);

    TarnwickConsoleDialogs::SaveGroups keep = [](std::vector<std::string>) -> QCoro::Task<TarnwickResult<void>> {
      co_return TarnwickResult<void>{};
    };
    TarnwickConsoleDialogs::CreateGroup none = []() -> QCoro::Task<std::optional<base::Json>> { co_return std::nullopt; };
    std::vector<base::Json> groups;
    // The service's reply is kept: its list must outlive the loop over it.
    const auto known = t.f.service.groups();
    // The dialog gets plain records of id, name and choice. Only a group named Front Office starts
    // ticked, so the picture can show both states of a row.
    for (const auto& g : known["groups"]) groups.push_back({{"id", g["id"]}, {"name", g["name"]}, {"selected", g["name"] == "Front Office"}});
    ASSERT_FALSE(groups.empty());
    showTarnwickDeviceGroups(t.shell(), "Reception", groups, keep, none);
    QCoreApplication::processEvents();
    // Every group is a row of the picture.
    for (const auto& g : groups) {
      auto* box = t.root()->findChild<QCheckBox*>(QString::fromStdString("group-" + g["id"].get<std::string>()));
      ASSERT_TRUE(box && box->isVisible()) << g.dump();
    }
    ASSERT_TRUE(save(t, theme, "manage-groups"));
    closeAll(t);

    showTarnwickInviteDialog(t.shell(), t.api);
    ASSERT_TRUE(waitUntil([&] {
      auto* page = t.page<TarnwickInviteDialog>();
      return page && !page->loading();
    }));
    ASSERT_TRUE(save(t, theme, "invite-form"));
    // Waits for the creation to end with the same dialog still open, so this second picture shows
    // the state that follows the form.
    QCoro::waitFor(t.page<TarnwickInviteDialog>()->create());
    ASSERT_TRUE(save(t, theme, "invite-link"));
    closeAll(t);

    {
      // This page is placed straight under the root and not opened as a dialog, so it needs its
      // own size and show(), and is deleted by hand. Should an assertion return early, the root
      // still owns it.
      auto* history = new TarnwickInviteHistory(t.shell(), t.api, {}, t.root());
      history->setGeometry(0, 0, 1100, 760);
      history->show();
      ASSERT_TRUE(waitUntil([&] { return !history->busy(); }));
      ASSERT_TRUE(save(t, theme, "invite-history"));
      delete history;
    }

    showTarnwickShareDialog(t.shell(), t.api, computer["id"], true);
    ASSERT_TRUE(waitUntil([&] {
      auto* page = t.page<TarnwickShareDialog>();
      return page && !page->loading() && !page->loadingRecipients();
    }));
    ASSERT_TRUE(save(t, theme, "share-group-warning"));
    closeAll(t);

    // Manage Users as its window shows it: the demo's access data, two groups.
    {
      // The editor talks to this API and not to the fixture's, so the test decides which data it
      // gets and when.
      auto held = std::make_shared<HeldApi>();
      QWidget window;
      window.resize(1180, 820);
      const ThemeData look = mode == ThemeMode::dark ? darkThemeData() : lightThemeData();
      window.setStyleSheet(styleSheetFor(look));
      window.setAutoFillBackground(true);
      QPalette p = window.palette();
      p.setColor(QPalette::Window, QColor::fromRgba(look.scaffoldBackground));
      p.setColor(QPalette::WindowText, QColor::fromRgba(look.bodyMedium.color));
      window.setPalette(p);
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      // The layout hands the editor to the window, which is a local of this block and deletes it
      // at the end.
      auto* editor = new TarnwickManageUsersState(held, [] {}, look);
      layout->addWidget(editor);
      window.show();
      base::Json data = *QCoro::waitFor(t.api->request("/api/group-user-access"));
      // Keeps the first two groups of the real reply; the right side is built completely before it
      // replaces the list it reads from.
      data["groups"] = base::Json::array({data["groups"][0], data["groups"][1]});
      held->answer(0, data);
      ASSERT_TRUE(waitUntil([&] { return !editor->loading(); }));
      AdminFixture::settle();
      // Saved directly, because save() grabs the fixture's root and this editor lives in a window
      // of its own; that is also why the settling is done separately above.
      ASSERT_TRUE(engine::testing::savePng(&window, adminShot(theme, "manage-users")));
    }
  }
}

}  // namespace
}  // namespace tarnwick::app::admin_screenshots_test
