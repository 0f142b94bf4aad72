/*
 * Checks what a rebuild through RefreshWrapper changes in a window and what it leaves alone, and
 * how themed widgets and the border line then look. Each test makes its own ShellTestEnv and
 * drives the window through the context, by reloads, theme changes or reactive flags. Results are
 * read from captured log lines, style sheets, widget state and the pixels of a grabbed window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QListWidget>
#include <QTest>

#include "app/shell/images.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/ffi.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/fixed_width_button.h"
#include "app/shell/widgets/list_search_action_listener.h"
#include "app/shell/widgets/popup_menu.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/validation_rule.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// Reloads are tried first without a navigator root, then with a root but no wrapper, told apart by
// the logged message, and at last with both in place.
TEST(ShellRefresh, ARebuildRestylesTheWindowAndKeepsWhatItsViewsHold) {
  ShellTestEnv env;
  env.core.localOptions["theme"] = "light";
  std::vector<std::string> lines;
  env.ctx.logSink = [&](const std::string& l) { lines.push_back(l); };
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(lines.back(), "reload current window failed, global BuildContext does not exist");
  QWidget* root = env.makeWindow();
  env.ctx.setNavigatorRoot(root);
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(lines.back(), "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");

  RefreshWrapper wrapper(env.ctx, root);
  auto* page = new QWidget(root);
  auto* field = new QLineEdit(page);
  field->setText("typed before");
  auto* title = new QLabel(page);
  setThemedStyleSheet(env.ctx, title, [](const ThemeData& t) { return QString("color: #%1;").arg(t.bodyMedium.color, 8, 16); });
  // Both callbacks append here, so the vector shows the order within a rebuild and, by its length,
  // how many callbacks have run.
  std::vector<std::string> order;
  onRebuild(page, [&] { order.push_back("page"); });
  onRebuild(field, [&] { order.push_back("field"); });
  const QString lightTitle = title->styleSheet();
  const QString lightRoot = root->styleSheet();

  std::vector<std::pair<int, std::string>> sent;
  env.ctx.subWindowIds = [] { return std::vector<int>{2, 5}; };
  env.ctx.invokeSubWindow = [&](int id, const std::string& m) { sent.emplace_back(id, m); };
  reloadAllWindows(env.ctx);
  EXPECT_EQ(lines.back(), "=====Global State Rebuild (win-main)=====");
  EXPECT_EQ(order, (std::vector<std::string>{"page", "field"}));  // parents first
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{2, "rebuild"}, {5, "rebuild"}}));

  // A change of theme mode rebuilds the window in the new theme; what the views hold stays.
  QCoro::waitFor(env.ctx.theme().changeDarkMode(ThemeMode::dark));
  // One rebuild came from reloadAllWindows and one from the theme change; the two reloads at the
  // top ran before the wrapper existed.
  EXPECT_EQ(wrapper.rebuildsForTesting(), 2);
  EXPECT_NE(title->styleSheet(), lightTitle);
  EXPECT_NE(root->styleSheet(), lightRoot);
  EXPECT_EQ(field->text(), "typed before");
  QCoro::waitFor(env.ctx.theme().changeDarkMode(ThemeMode::light));
  EXPECT_EQ(title->styleSheet(), lightTitle);
  EXPECT_EQ(root->styleSheet(), lightRoot);

  // A view that has gone takes no part; a window without a wrapper says so.
  delete page;
  // Deleting page also deletes field, its child. Three rebuilds at two entries each gave 6, and
  // this fourth one must add nothing.
  reloadCurrentWindow(env.ctx);
  EXPECT_EQ(order.size(), 6u);
}

// What a styled window shows: a label's own size wins over the body size every other label
// takes, a renamed dialog keeps its box, and a shipped icon takes the theme's ink and follows
// a change of theme.
TEST(ShellRefresh, StyledWindowsKeepGivenSizesDialogBoxesAndInkedIcons) {
  ShellTestEnv env;
  env.core.localOptions["theme"] = "light";
  env.ctx.assetsRoot = TARNWICK_ASSETS_DIR;
  QWidget* root = env.makeWindow(600, 400);
  RefreshWrapper wrapper(env.ctx, root);
  auto* page = new QWidget(root);
  page->resize(600, 400);
  // Zero leaves that unit unset. A QFont keeps its size either in pixels or in points, so a caller
  // passes just one of them.
  auto sized = [page](int pixels, int points) {
    auto* l = new QLabel("Sized", page);
    QFont f = l->font();
    if (pixels) f.setPixelSize(pixels);
    if (points) f.setPointSize(points);
    l->setFont(f);
    return l;
  };
  auto* plain = new QLabel("Body", page);
  QLabel* pixels = sized(24, 0);
  QLabel* points = sized(0, 28);
  auto* scaled = new QLabel("Small", page);
  QFont small = scaled->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  scaled->setFont(small);
  QLabel* icon = assetIconLabel(env.ctx, "delete", 24);
  icon->setParent(page);
  // Moved after setParent, because reparenting puts a widget at its new parent's origin. The spot
  // is clear of the labels, which no layout places and which stay at the top left.
  icon->move(300, 300);
  page->show();
  QApplication::processEvents();
  EXPECT_EQ(QFontInfo(plain->font()).pixelSize(), 14);
  EXPECT_EQ(QFontInfo(pixels->font()).pixelSize(), 24);
  EXPECT_EQ(QFontInfo(points->font()).pointSize(), 28);
  EXPECT_LT(QFontInfo(scaled->font()).pixelSize(), 14);

  // The darkest and the lightest ink of the icon as drawn in the window.
  auto inkOf = [&] {
    // The icon is 24 wide from 300, so the loops cover 300 to 323. Page lies at the root's origin,
    // so its positions hold in the shot, given a device pixel ratio of 1.
    const QImage shot = root->grab().toImage();
    int darkest = 255;
    for (int y = 300; y < 324; ++y)
      for (int x = 300; x < 324; ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
  };
  EXPECT_LT(inkOf(), 60) << "dark ink on the light ground";
  QCoro::waitFor(env.ctx.theme().changeDarkMode(ThemeMode::dark));
  QApplication::processEvents();
  const QImage darkShot = root->grab().toImage();
  int lightest = 0;
  for (int y = 300; y < 324; ++y)
    for (int x = 300; x < 324; ++x) lightest = std::max(lightest, qGray(darkShot.pixel(x, y)));
  EXPECT_GT(lightest, 200) << "the icon took the dark theme's light ink";

  // A dialog its caller renamed still draws its box in the theme's dialog colour over the
  // dimmed window.
  QPointer<QWidget> dialog;
  // The builder hands the dialog out through the QPointer, which turns null if the dialog is
  // deleted, so the assert below covers that case too.
  env.ctx.globalFFI().dialogManager().show<bool>(
      [&](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool>, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.content = new QLabel("Waiting");
        auto* d = new CustomAlertDialog(env.ctx, std::move(p));
        d->setObjectName("waitingForImageDialog");
        dialog = d;
        return d;
      });
  QApplication::processEvents();
  ASSERT_TRUE(dialog && dialog->isVisible());
  const QImage shot = root->grab().toImage();
  // Half way across and 6 pixels above the lower edge. mapTo needs root to be an ancestor of the
  // dialog.
  const QPoint inside = dialog->mapTo(root, QPoint(dialog->width() / 2, dialog->height() - 6));
  // The mask drops the alpha byte, so only red, green and blue are compared.
  EXPECT_EQ(shot.pixel(inside) & 0xFFFFFF, env.ctx.theme().current().dialogBackground & 0xFFFFFF);
}

// With the third argument false no line may appear. With it true, each flag is raised alone, so
// that a hidden line can be put down to that flag, and the line must be back once both are down.
TEST(ShellRefresh, WindowsTenBorderLineFollowsMaximizedAndFullScreen) {
  ShellTestEnv env;
  env.makeWindow();
  auto* plain = new QWidget(env.window.get());
  workaroundWindowBorder(env.ctx, plain, false);
  EXPECT_EQ(engine::testing::findByKey(plain, "window-border-line"), nullptr);
  Reactive<bool> maximized(false), fullscreen(false);
  auto* content = new QWidget(env.window.get());
  content->resize(400, 300);
  content->show();
  workaroundWindowBorder(env.ctx, content, true, &maximized, &fullscreen);
  auto* line = engine::testing::findByKey(content, "window-border-line");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->width(), 400);
  maximized.set(true);
  EXPECT_FALSE(line->isVisible());
  maximized.set(false);
  fullscreen.set(true);
  EXPECT_FALSE(line->isVisible());
  fullscreen.set(false);
  EXPECT_TRUE(line->isVisible());
  // Locals die in reverse order, so both flags go before env and its window. Deleting content here
  // keeps it from outliving the flags it was given.
  delete content;
}

}  // namespace
}  // namespace tarnwick::app
