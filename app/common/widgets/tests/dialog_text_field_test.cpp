/*
 * Covers two parts of the dialogs' text fields: when an error line exists, and how the password
 * field takes focus, hides its text and keeps it in a controller. The focus delay runs on the
 * environment's clock, which the test advances by hand.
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

#include "app/common/testing/shell_test_env.h"
#include "app/common/widgets/countdown_button.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_button.h"
#include "app/common/widgets/dialog_text_field.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/common/widgets/toast.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using namespace engine::testing;
using testing::ShellTestEnv;

TEST(ShellFields, ErrorLineAndPasswordAutofocus) {
  ShellTestEnv env;
  env.makeWindow();
  DialogTextFieldParams none;
  none.title = "Name";
  DialogTextField plain(env.ctx, none);
  EXPECT_EQ(plain.errorLine(), nullptr);
  DialogTextFieldParams empty;
  // A null QString still counts as an error text that was set, so the line is there with nothing
  // in it.
  empty.errorText = QString();
  DialogTextField withEmpty(env.ctx, empty);
  ASSERT_NE(withEmpty.errorLine(), nullptr);
  EXPECT_TRUE(withEmpty.errorLine()->text().isEmpty());

  auto controller = std::make_shared<TextEditingController>();
  for (bool autoFocus : {false, true}) {
    // Focus starts on another field, so the password field can only get it by taking it.
    auto* other = new QLineEdit(env.window.get());
    other->show();
    other->setFocus();
    PasswordWidgetParams p;
    p.controller = controller;
    p.autoFocus = autoFocus;
    auto* pw = new PasswordWidget(env.ctx, p, env.window.get());
    pw->show();
    auto* field = pw->textField()->field();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // 49 ms and then 1 ms more pin the delay to exactly 50 ms.
    env.clock.advance(std::chrono::milliseconds(49));
    EXPECT_FALSE(field->hasFocus());
    env.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(field->hasFocus(), autoFocus);
    tap(findByKey(pw, "password-eye"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    typeText(field, "pw");
    delete pw;
    delete other;
  }
  // The text lives in the controller, so the second field started from the first's.
  EXPECT_EQ(controller->text, "pwpw");
}

}  // namespace
}  // namespace tarnwick::app
