// Pictures of the console's action views in both themes, for people to look at (written
// under the build's screenshots folder): the recovery banner, the Tendline dialog, the
// backup progress, the drop layer, the clipboard strip and the Host page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/pages/technician/tarnwick_clipboard_status.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/pages/technician/tarnwick_host_page.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/pages/technician/tarnwick_tendline.h"
#include "app/pages/technician/tests/console_fixture.h"
#include "app/pages/technician/tests/screenshot_fixture.h"

namespace tarnwick::app::action_screenshots_test {
namespace {

using testing::ConsoleFixture;
using testing::waitUntil;
using testing::dressInTheme;
using testing::screenshotPath;
using testing::themeName;

QString actionsShot(const char* theme, const char* name) { return screenshotPath("actions", theme, name); }

// A stand-in for a session's picture.
QWidget* picture() {
  // Made without a parent, so the caller has to hand it to something that takes it in, as
  // column->addWidget does below.
  auto* w = new QLabel("Remote desktop");
  w->setAlignment(Qt::AlignCenter);
  w->setStyleSheet("background: #2B5797; color: white; font-size: 28px;");
  return w;
}

// Each theme gets its own fixture and window, and every block saves a picture of the same root
// widget. A block therefore has to clear away its view before the next one starts. The pictures
// are not compared with anything; the test fails when one cannot be saved, an awaited widget does
// not appear or a step returns the wrong result, and a failed ASSERT skips all the remaining views
// and themes.
TEST(ActionScreenshots, ActionViewsInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const char* theme = themeName(mode);
    ConsoleFixture f(6);
    QWidget* root = dressInTheme(f.window, mode);
    ShellContext& shell = *f.window.instance->shell();
    root->resize(1000, 700);

    {
      auto* block = new QWidget;
      block->setAttribute(Qt::WA_TransparentForMouseEvents);
      const ThemeData& look = shell.theme().current();
      // The overlay is a local object with root as its parent: its destructor takes it out of root
      // at the end of the block, so it does not cover the later pictures.
      TarnwickRecoveryOverlay overlay(picture(), block, [] {}, look.cardColor, look.bodyMedium.color, root);
      overlay.resize(1000, 700);
      overlay.show();
      overlay.setState(true, "Host is updating from 2.4.1 to 2.5.0. Waiting for it to return…");
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "recovery-banner")));
    }
    {
      TarnwickFileDropTarget target(shell, "412000100/r@127.0.0.1:21216", picture(), {}, root);
      target.resize(1000, 700);
      target.show();
      // Switches the drag state on directly, so no real drag has to be simulated.
      target.setDragging(true);
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "drop-layer")));
    }
    {
      // Allocated with new and owned by root, so unlike the local views it would outlive the
      // block; the delete at the end removes it.
      auto* area = new QWidget(root);
      area->resize(1000, 700);
      auto* column = new QVBoxLayout(area);
      column->addWidget(picture(), 1);
      const ThemeData& look = shell.theme().current();
      auto* strip = new TarnwickClipboardStatus(f.window.instance->timers(), [] {}, [] {}, look.cardColor, look.bodyMedium.color);
      column->addWidget(strip, 0, Qt::AlignHCenter);
      area->show();
      strip->update("receiving", 42);
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "clipboard-strip")));
      // Takes the picture and the strip along, because the layout made both of them children of
      // this area.
      delete area;
    }
    {
      auto api = f.makeApi();
      Future<bool> closed = showTarnwickTendline(shell, api, [](const std::string&) { return true; });
      // The field has to exist before the next line looks it up and writes to it, since that line
      // does not check for null.
      ASSERT_TRUE(waitUntil([&] { return engine::testing::findByKey(root, "tendline-number") != nullptr; }));
      qobject_cast<QLineEdit*>(engine::testing::findByKey(root, "tendline-number"))->setText("1234-5678");
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "tendline")));
      engine::testing::tap(engine::testing::findByKey(root, "tendline-cancel"));
      // The future completes once the dialog has been cancelled; waiting for it here keeps the
      // dialog from running on into the next block.
      ASSERT_TRUE(waitUntil([&] { return closed.isDone(); }));
    }
    {
      TarnwickTechnicianPage::Options options;
      // Answers at once with a path in a deeply nested folder, so nobody has to choose a file
      // while the test runs.
      options.chooseSavePath = [](std::string, std::string proposed, std::string) -> QCoro::Task<std::optional<std::string>> {
        co_return "/home/dana/Documents/Backups of the front office computers/December/" + proposed;
      };
      auto& page = f.open(options);
      ASSERT_TRUE(f.signIn());
      // A backup the stand-in does not know: the dialog shows while the reply is awaited.
      f.service.fixture().on("GET", "/api/modules/dunmere/sites/9e8d7c6b-0000-4000-8000-000000000001/backups/"
                                    "5a6b7c8d-0000-4000-8000-000000000001/download",
                             [](const webservice::RecordedRequest&) {
                               // The delay is the time in which the dialog must be found and
                               // saved. The 404 then makes the download end with a false result,
                               // as expected below.
                               return webservice::Reply(404, "{}").withDelay(std::chrono::milliseconds(1500));
                             });
      // Both ids must match the path registered above, or the request would miss the delayed
      // reply.
      base::Json backup{{"id", "5a6b7c8d-0000-4000-8000-000000000001"}, {"site_id", "9e8d7c6b-0000-4000-8000-000000000001"}};
      // The task starts running with the call and is kept here unfinished, so the dialog can be
      // pictured while the request is still open.
      auto download = page.downloadDunmere(backup);
      ASSERT_TRUE(waitUntil([&] { return engine::testing::findByKey(root, "backup-status") != nullptr; }));
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "download-progress")));
      // Runs an event loop until the delayed reply has arrived and the download has ended, so the
      // coroutine is finished before the page is closed.
      auto result = QCoro::waitFor(std::move(download));
      EXPECT_FALSE(result);
      f.close();
    }
    {
      TarnwickHostPage::Options options;
      options.agent = [](std::chrono::milliseconds) -> QCoro::Task<std::optional<TarnwickAgentRun>> {
        // Takes the place of a real agent run: exit code 0 with the JSON an enrolled, unpaused
        // computer would print. The coroutine awaits nothing, so its result is ready as soon as
        // the call returns.
        co_return TarnwickAgentRun{0, R"({"enrolled":true,"paused":false,"name":"Front Desk","pcName":"PC-001"})"};
      };
      // An empty optional is returned straight away, so no update check runs during the picture.
      options.checkUpdates = [](bool) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
      // Also a local child of root, removed when the block ends and before the fixture and its
      // window go.
      TarnwickHostPage host(*f.window.instance, options, root);
      host.resize(1000, 700);
      host.show();
      ASSERT_TRUE(engine::testing::savePng(root, actionsShot(theme, "host-page")));
    }
  }
}

}  // namespace
}  // namespace tarnwick::app::action_screenshots_test
