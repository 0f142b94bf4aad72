#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QEnterEvent>
#include <QTest>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/error_banner.h"
#include "app/shell/widgets/future_view.h"
#include "app/shell/widgets/info_tooltip_icon.h"
#include "app/shell/widgets/remote_block.h"
#include "app/shell/widgets/powered_footer.h"
#include "app/shell/widgets/preset_password_warning.h"
#include "app/shell/widgets/radio_row.h"
#include "app/shell/widgets/turning_buttons.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(ShellSmallWidgets, ADialogOpensWithTheFocusInItsFirstTextField) {
  ShellTestEnv env;
  env.makeWindow();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* readOnly = new QLineEdit("shown only");
  readOnly->setReadOnly(true);
  auto* first = new QLineEdit;
  auto* second = new QLineEdit;
  column->addWidget(new QPushButton("Help"));
  column->addWidget(readOnly);
  column->addWidget(first);
  column->addWidget(second);
  CustomAlertDialogParams params;
  params.content = content;
  auto* dialog = new CustomAlertDialog(env.ctx, std::move(params), env.window.get());
  dialog->show();
  env.clock.advance(std::chrono::milliseconds(0));
  ASSERT_EQ(QApplication::focusWidget(), first);
  engine::testing::typeText(QApplication::focusWidget(), "8080");
  EXPECT_EQ(first->text(), "8080");
}

TEST(ShellSmallWidgets, ATabPageInADialogDrawsOnTheDialogsGroundNotBlack) {
  ShellTestEnv env;
  env.makeWindow();
  applyThemePalette(lightThemeData());
  auto* tabs = new QTabWidget;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(new QLabel("Primary Color"));
  tabs->addTab(page, "Primary Color");
  tabs->setMinimumSize(300, 200);
  CustomAlertDialogParams params;
  params.content = tabs;
  auto* dialog = new CustomAlertDialog(env.ctx, std::move(params), env.window.get());
  dialog->show();
  QApplication::processEvents();
  const QImage seen = tabs->grab().toImage();
  const QColor pane = seen.pixelColor(seen.width() / 2, seen.height() - 20);
  EXPECT_GT(pane.lightness(), 200) << pane.name().toStdString();
}

TEST(ShellSmallWidgets, RefreshIconKeepsItsPlaceThroughATurnInARow) {
  ShellTestEnv env;
  env.makeWindow();
  auto* row = new QWidget(env.window.get());
  auto* line = new QHBoxLayout(row);
  auto* child = new QLabel("R");
  auto* refresh = new RefreshWidget(env.ctx, [] {}, child, nullptr);
  line->addWidget(refresh);
  line->addStretch(1);
  row->resize(200, 40);
  env.window->show();
  row->show();
  QApplication::processEvents();
  const QSize before = refresh->icon()->size();
  ASSERT_GT(before.width(), 0);
  engine::testing::tap(refresh);
  refresh->icon()->repaint();  // a frame of the turn draws the rotated picture in the child's place
  QApplication::processEvents();
  EXPECT_EQ(refresh->icon()->size(), before);
  env.clock.advance(std::chrono::milliseconds(TurningIcon::kTurnMs + 16));
  refresh->icon()->repaint();
  QApplication::processEvents();
  EXPECT_EQ(refresh->icon()->size(), before);
  EXPECT_TRUE(child->isVisible());
}

TEST(ShellSmallWidgets, RefreshTurnsPerTapAndKeepsTurningWhileSpinning) {
  ShellTestEnv env;
  env.makeWindow();
  auto spinning = std::make_shared<Reactive<bool>>(false);
  int pressed = 0;
  auto* refresh = new RefreshWidget(env.ctx, [&] { ++pressed; }, new QLabel("R"), spinning, env.window.get());
  refresh->show();
  engine::testing::tap(refresh);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(refresh->turns(), 1);
  EXPECT_TRUE(refresh->icon()->turning());
  env.clock.advance(std::chrono::milliseconds(TurningIcon::kTurnMs + 16));
  EXPECT_FALSE(refresh->icon()->turning());
  EXPECT_DOUBLE_EQ(refresh->icon()->angle(), 1.0);

  spinning->set(true);  // a turn starts, and another each time one ends
  EXPECT_EQ(refresh->turns(), 2);
  env.clock.advance(std::chrono::milliseconds(3 * TurningIcon::kTurnMs + 50));
  EXPECT_GE(refresh->turns(), 4);
  spinning->set(false);
  env.clock.advance(std::chrono::milliseconds(2 * TurningIcon::kTurnMs + 50));
  const int settled = refresh->turns();
  EXPECT_FALSE(refresh->icon()->turning());
  env.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(refresh->turns(), settled);

  // Hovering shows the theme's background behind the icon, inside the 1-pixel margin.
  env.window->setStyleSheet("QWidget#window { background: white; }");
  refresh->resize(40, 30);
  const QPoint inside(4, 3);
  const auto background = env.ctx.theme().current().background;
  QEvent out(QEvent::Leave);
  QCoreApplication::sendEvent(refresh, &out);
  EXPECT_FALSE(refresh->hovered());
  EXPECT_NE(refresh->grab().toImage().pixel(inside), background);
  QEnterEvent over(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(refresh, &over);
  EXPECT_TRUE(refresh->hovered());
  EXPECT_EQ(refresh->grab().toImage().pixel(inside), background);

  bool hovered = false;
  auto* rotation = new AnimatedRotationWidget(env.ctx, {}, [&](bool on) { hovered = on; }, new QLabel("P"),
                                              env.window.get());
  rotation->move(300, 300);
  rotation->show();
  engine::testing::tap(rotation);
  EXPECT_EQ(rotation->turns(), 1);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(rotation, &enter);
  EXPECT_TRUE(hovered);
}

TEST(ShellSmallWidgets, RadioRowAndFutureView) {
  std::string chosen;
  std::unique_ptr<QWidget> row(getRadio("Grid", "grid", "list", [&](const std::string& v) { chosen = v; }));
  auto* radio = row->findChild<QRadioButton*>();
  ASSERT_TRUE(radio);
  EXPECT_FALSE(radio->isChecked());
  radio->click();
  EXPECT_EQ(chosen, "grid");

  auto ready = []() -> QCoro::Task<std::optional<std::string>> { co_return std::string("ready"); };
  auto none = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
  auto make = [](const std::string& v) -> QWidget* { return new QLabel(QString::fromStdString(v)); };
  FutureView<std::string> shown(ready(), make);
  FutureView<std::string> empty(none(), make);
  EXPECT_TRUE(engine::testing::findByText(&shown, "ready"));
  EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());

  static QStringList debugLines;
  debugLines.clear();
  const auto previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& line) { debugLines.append(line); });
  auto failing = []() -> QCoro::Task<std::optional<std::string>> {
    throw std::runtime_error("the core refused");
    co_return std::string("never");
  };
  FutureView<std::string> failed(failing(), make);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(failed.findChildren<QLabel*>().isEmpty());
  EXPECT_TRUE(debugLines.contains("the core refused")) << debugLines.join("|").toStdString();
}

TEST(ShellSmallWidgets, ErrorBannerHidesWhileLoadingOrWithoutError) {
  ShellTestEnv env;
  env.makeWindow();
  auto error = std::make_shared<Reactive<std::string>>("");
  auto loading = std::make_shared<Reactive<bool>>(false);
  int closed = 0;
  auto* banner = buildErrorBanner(env.ctx, [&] { ++closed; }, error, loading);
  banner->setParent(env.window.get());
  EXPECT_FALSE(banner->isVisibleTo(env.window.get()));
  error->set("network_error_tip");
  EXPECT_TRUE(banner->isVisibleTo(env.window.get()));
  EXPECT_EQ(engine::testing::findByKey(banner, "error-banner-text")->toolTip(), "T(network_error_tip)");
  loading->set(true);
  EXPECT_FALSE(banner->isVisibleTo(env.window.get()));
  loading->set(false);
  engine::testing::tap(engine::testing::findByKey(banner, "error-banner-close"));
  EXPECT_EQ(closed, 1);
}

TEST(ShellSmallWidgets, FooterAndPresetPasswordWarningFollowBuiltInOptions) {
  ShellTestEnv env;
  std::unique_ptr<QWidget> footer(loadPowered(env.ctx, "https://example.invalid/"));
  ASSERT_TRUE(footer);
  env.core.buildinOptions["hide-powered-by-me"] = "Y";
  EXPECT_EQ(loadPowered(env.ctx, ""), nullptr);

  for (const char* value : {"", "Y", "N"}) {
    env.core.buildinOptions["remove-preset-password-warning"] = value;
    env.core.presetPassword = true;
    std::unique_ptr<QWidget> w(buildPresetPasswordWarning(env.ctx));
    EXPECT_EQ(engine::testing::findByKey(w.get(), "preset-password-warning") != nullptr, std::string(value) == "N") << value;
    EXPECT_EQ(engine::testing::findByKey(w.get(), "preset-password-waiting"), nullptr);
  }
  env.core.presetPassword = std::unexpected(std::string("core down"));
  std::unique_ptr<QWidget> failed(buildPresetPasswordWarning(env.ctx));
  EXPECT_TRUE(engine::testing::findByText(failed.get(), "Error: core down"));
}

TEST(ShellSmallWidgets, InfoTooltipShowsAfterAHoverOrOnATap) {
  ShellTestEnv env;
  env.makeWindow();
  auto* icon = new InfoTooltipIcon(env.ctx, "shortcut-passthrough-tip", env.window.get());
  icon->move(300, 300);
  icon->show();
  EXPECT_EQ(icon->tip(), "T(shortcut-passthrough-tip)");
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(icon, &enter);
  env.clock.advance(std::chrono::milliseconds(InfoTooltipIcon::kHoverDelayMs - 1));
  EXPECT_FALSE(icon->tipShown());
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(icon->tipShown());
  env.clock.advance(std::chrono::milliseconds(InfoTooltipIcon::kShowMs));
  EXPECT_FALSE(icon->tipShown());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(icon, &leave);
  engine::testing::tap(icon);
  EXPECT_TRUE(icon->tipShown());
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

TEST(ShellSmallWidgets, NetworkErrorPanelTipOnlyForNetworkFailures) {
  testing::ShellTestEnv env;
  int retried = 0;
  AccountErrorState state{false, "connection refused", [&] { ++retried; }};
  std::unique_ptr<QWidget> network(netWorkErrorWidget(env.ctx, state));
  EXPECT_TRUE(engine::testing::findByText(network.get(), "T(network_error_tip)"));
  EXPECT_TRUE(engine::testing::findByText(network.get(), "connection refused"));
  static_cast<QPushButton*>(engine::testing::findByKey(network.get(), "button-Retry"))->click();
  EXPECT_EQ(retried, 1);
  state.failureFromServerReply = true;
  std::unique_ptr<QWidget> server(netWorkErrorWidget(env.ctx, state));
  EXPECT_FALSE(engine::testing::findByText(server.get(), "T(network_error_tip)"));
}

TEST(ShellRemoteBlock, BlockedContentTakesNoPointerNorFocusAndTheMaskFollowsTheFlag) {
  ShellTestEnv env;
  env.makeWindow();
  for (bool mask : {false, true}) {
    auto flag = std::make_shared<Reactive<bool>>(false);
    auto* page = new QWidget;
    auto* field = new QLineEdit(page);
    field->setFocusPolicy(Qt::StrongFocus);
    auto* block = buildRemoteBlock(env.ctx, flag, page, mask);
    block->setParent(env.window.get());
    block->resize(200, 100);
    block->show();
    field->setFocus();
    auto* layer = engine::testing::findByKey(block, "remote-block-mask");
    EXPECT_EQ(layer != nullptr, mask);

    flag->set(true);
    EXPECT_TRUE(page->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(field->hasFocus());
    if (layer) {
      EXPECT_TRUE(layer->isVisible());
      EXPECT_EQ(layer->geometry(), block->rect());
    }
    flag->set(false);
    EXPECT_FALSE(page->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
    if (layer) {
      EXPECT_FALSE(layer->isVisible());
    }
    delete block;
  }
}

TEST(ShellRemoteBlock, EnteringReevaluatesTheFlagAndLeavingLowersIt) {
  ShellTestEnv env;
  env.makeWindow();
  env.core.mouseTime = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  auto enter = [](QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(w, &e);
  };
  auto leave = [](QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  };
  // Without a check, recent mouse input from the core blocks once its 120 ms wait ends.
  auto flag = std::make_shared<Reactive<bool>>(false);
  auto* open = buildRemoteBlock(env.ctx, flag, new QWidget, true);
  open->setParent(env.window.get());
  enter(open);
  env.clock.advance(std::chrono::milliseconds(120));
  EXPECT_TRUE(flag->get());
  leave(open);
  EXPECT_FALSE(flag->get());

  // A check that answers "may not be blocked" keeps the flag down.
  auto checked = std::make_shared<Reactive<bool>>(false);
  int asked = 0;
  auto* guarded = buildRemoteBlock(env.ctx, checked, new QWidget, false, [&asked]() -> QCoro::Task<CoreResult<bool>> {
    ++asked;
    co_return false;
  });
  guarded->setParent(env.window.get());
  enter(guarded);
  env.clock.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(checked->get());
}

}  // namespace
}  // namespace tarnwick::app
