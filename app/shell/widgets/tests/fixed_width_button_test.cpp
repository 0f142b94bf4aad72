/*
 * Checks a button of fixed width: its border and fill follow hover and press, a press and release
 * runs the callback once, and a long label gets a smaller font. Events are sent straight to the
 * widget in the order a pointer would cause them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/fixed_width_button.h"
#include "app/shell/widgets/list_search_action_listener.h"
#include "app/shell/widgets/popup_menu.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/validation_rule.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

TEST(ShellFixedWidthButton, HoverAndPressChangeTheBorderAndATapActsOnce) {
  ShellTestEnv env;
  env.makeWindow();
  env.core.translations["Install"] = "Install";
  int taps = 0;
  auto* b = new FixedWidthButton(env.ctx, "Install", [&] { ++taps; }, env.window.get());
  b->move(300, 300);
  b->show();
  // Starts from a known state, in case the pointer happens to lie over the button when it is
  // shown.
  QEvent leave0(QEvent::Leave);
  QCoreApplication::sendEvent(b, &leave0);
  EXPECT_EQ(b->width(), 150);
  EXPECT_EQ(b->borderColor(), 0xFFFFFFFFu);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(b, &enter);
  EXPECT_EQ(b->borderColor(), 0xFF999999u);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(b->borderColor(), 0xFF0071FFu);
  EXPECT_EQ(b->fillColor(), 0xFF0071FFu);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(b->pressed());
  // The release ended the press but not the hover, so a leave is sent before the white border is
  // expected again.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(b, &leave);
  EXPECT_EQ(b->borderColor(), 0xFFFFFFFFu);
  EXPECT_EQ(b->labelPointSize(), 20);
  // The size follows the translated text, not the short key: this one gets 12 points where Install
  // gets 20.
  env.core.translations["long"] = "An install label far too long for one hundred and fifty pixels";
  FixedWidthButton longer(env.ctx, "long", {});
  EXPECT_EQ(longer.labelPointSize(), 12);
}

}  // namespace
}  // namespace tarnwick::app
