/*
 * Checks the test button's countdown by pressing it and moving the environment's clock by hand, so
 * no real time passes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/widgets/countdown_button.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// A press runs the callback at once and shows "5 s". Five ticks bring it to "0 s" and the sixth
// restores the label, which makes seven labels with the first.
TEST(ShellCountDown, TestButtonIsEnabledAgainSixTicksAfterAPress) {
  ShellTestEnv env;
  env.makeWindow();
  int pressed = 0;
  auto* button = new TestCountDownButton(env.ctx, "Test", [&] { ++pressed; }, 5, env.window.get());
  button->show();
  EXPECT_EQ(button->button()->text(), "T(Test)");
  engine::testing::tap(button->button());
  EXPECT_EQ(pressed, 1);
  std::vector<std::string> labels{button->button()->text().toStdString()};
  for (int i = 0; i < 6; ++i) {
    // Checked before each tick, so the button is also known to be disabled while it shows "0 s".
    EXPECT_FALSE(button->button()->isEnabled());
    engine::testing::tap(button->button());  // ignored while counting
    env.clock.advance(std::chrono::seconds(1));
    labels.push_back(button->button()->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s", "T(Test)"}));
  EXPECT_TRUE(button->button()->isEnabled());
  // The six taps made during the countdown added nothing.
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace tarnwick::app
