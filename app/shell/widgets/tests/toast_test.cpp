/*
 * Checks on the env's hand-driven clock that each toast has its own three-second life and that one
 * asked for before there is a window is lost.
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

TEST(ShellToast, EachToastLeavesThreeSecondsAfterItsOwnStart) {
  ShellTestEnv env;
  showToast(env.ctx, "dropped");  // no window yet
  env.makeWindow();
  showToast(env.ctx, "one");
  env.clock.advance(std::chrono::seconds(1));
  showToast(env.ctx, "two");
  auto count = [&] {
    // Expired toasts are removed with deleteLater, so pending deletions are carried out before
    // counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return env.window->findChildren<QLabel*>("toast").size();
  };
  EXPECT_EQ(count(), 2);
  // The first toast started at 0 and the second at 1 second; now, at 3, only the second is left,
  // and it goes at 4.
  env.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(engine::testing::findByText(env.window.get(), "two"));
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace tarnwick::app
