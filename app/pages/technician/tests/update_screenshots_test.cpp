// Pictures of the update flow's dialogs (the check step, the question, the failure) and of
// the Host update approval dialog against the demo service, in both themes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/admin/tarnwick_host_update.h"
#include "app/pages/technician/tarnwick_updates.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::update_screenshots_test {
namespace {

using engine::testing::findByKey;
using engine::testing::tap;
using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString updatesShot(const char* theme, const char* name) { return screenshotPath("updates", theme, name); }

// A widget of that key that is shown (a closed dialog's widgets go only on a later turn
// of the event loop).
QWidget* visibleByKey(QWidget* root, const char* key) {
  for (QWidget* w : root->findChildren<QWidget*>(key))
    if (w->isVisibleTo(root)) return w;
  return nullptr;
}

TEST(UpdateScreenshots, DialogsInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    ConsoleFixture f(12);
    QWidget* root = dressInTheme(f.window, mode);
    ShellContext& shell = *f.window.instance->shell();
    auto& page = f.open();
    ASSERT_TRUE(f.signIn());
    {
      // A helper that answers only when the test has taken its picture.
      std::vector<Completer<TarnwickHelperRun>> held;
      TarnwickUpdates::Options options;
      options.tempRoot = f.folder.path().string();
      options.run = [&held](std::vector<std::string>, std::chrono::milliseconds) -> QCoro::Task<std::optional<TarnwickHelperRun>> {
        held.emplace_back();
        Future<TarnwickHelperRun> answer = held.back().future();
        auto v = co_await answer;
        co_return v;
      };
      TarnwickUpdates updates(shell, "technician", options);
      auto check = updates.check([] { return false; });
      ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "checking")));
      held[0].complete(TarnwickHelperRun{0, R"({"phase":"available","version":"2.6.0","build":260})"});
      ASSERT_TRUE(waitUntil([&] { return visibleByKey(root, "update-action") != nullptr; }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "available")));
      tap(visibleByKey(root, "update-action"));
      ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "downloading")));
      held[1].complete(TarnwickHelperRun{1, R"({"phase":"error","message":"x"})"});
      ASSERT_TRUE(waitUntil([&] { return visibleByKey(root, "update-action") != nullptr; }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "failed")));
      tap(visibleByKey(root, "update-action"));
      QCoro::waitFor(std::move(check));
    }
    {
      base::Json record = page.devices().at(0);
      Future<bool> shown = showTarnwickHostUpdate(shell, page.api(), record);
      ASSERT_TRUE(waitUntil([&] {
        return visibleByKey(root, "host-update-approve") != nullptr;
      }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "host-update")));
      tap(visibleByKey(root, "host-update-approve"));
      ASSERT_TRUE(waitUntil([&] { return shown.isDone(); }));
      Future<bool> again = showTarnwickHostUpdate(shell, page.api(), record);
      ASSERT_TRUE(waitUntil([&] {
        auto* l = qobject_cast<QLabel*>(visibleByKey(root, "host-update-status"));
        // The stand-in moves the approved update on by one phase per read of its view.
        return l && (l->text().startsWith("Update queued") || l->text().startsWith("Downloading"));
      }));
      ASSERT_TRUE(engine::testing::savePng(root, updatesShot(theme, "host-update-progress")));
      tap(visibleByKey(root, "host-update-close"));
      ASSERT_TRUE(waitUntil([&] { return again.isDone(); }));
    }
    f.close();
  }
}

}  // namespace
}  // namespace tarnwick::app::update_screenshots_test
