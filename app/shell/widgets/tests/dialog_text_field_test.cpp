/*
 * Checks a dialog's text field and the password field built on it, in a shell environment whose
 * clock the test moves by hand. The first test covers when an error line exists, when a password
 * field takes the focus, and how a shared controller carries text from one field to the next. The
 * second renders the icons of the password field and measures their ink against the theme's text
 * colour.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/testing/drawn_icon.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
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

TEST(ShellFields, ErrorLineAndPasswordAutofocus) {
  ShellTestEnv env;
  env.makeWindow();
  DialogTextFieldParams none;
  none.title = "Name";
  DialogTextField plain(env.ctx, none);
  EXPECT_EQ(plain.errorLine(), nullptr);
  DialogTextFieldParams empty;
  // Even a null QString counts as an error text once it is set: the line exists and is blank,
  // whereas the field above, which sets none, has no line.
  empty.errorText = QString();
  DialogTextField withEmpty(env.ctx, empty);
  ASSERT_NE(withEmpty.errorLine(), nullptr);
  EXPECT_TRUE(withEmpty.errorLine()->text().isEmpty());

  auto controller = std::make_shared<TextEditingController>();
  for (bool autoFocus : {false, true}) {
    // Another field asks for the focus first, so the password field can have it later only by
    // taking it itself.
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
    // Autofocus is due at 50 ms. At 49 the field must not have it yet, and one millisecond more
    // gives it only to the pass with autoFocus true.
    env.clock.advance(std::chrono::milliseconds(49));
    EXPECT_FALSE(field->hasFocus());
    env.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(field->hasFocus(), autoFocus);
    engine::testing::tap(engine::testing::findByKey(pw, "password-eye"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    engine::testing::typeText(field, "pw");
    delete pw;
    delete other;
  }
  // The text lives in the controller, so the second field started from the first's.
  EXPECT_EQ(controller->text, "pwpw");
}

TEST(ShellFields, APasswordsLockAndEyeAreDrawnInTheTextColourOfEitherTheme) {
  ShellTestEnv env;
  // ARGB32 is forced so that a pixel reads as 0xAARRGGBB, whatever format the pixmap used. The
  // lower limit on coverage keeps a blank icon from passing just because it has no ink of a wrong
  // colour.
  auto inked = [](const QIcon& icon, std::uint32_t ink) {
    const auto drawn = testing::inkCoverage(icon.pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32), ink);
    return drawn.covered > 18 && drawn.offInk == 0;
  };
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    // The theme change is a coroutine. It is waited for here because both the ink and the new
    // field are taken from the current theme.
    QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
    const std::uint32_t ink = env.ctx.theme().current().bodyMedium.color;
    PasswordWidgetParams p;
    p.controller = std::make_shared<TextEditingController>();
    auto* pw = new PasswordWidget(env.ctx, p, env.window.get());
    pw->show();
    const QList<QAction*> leading = pw->textField()->field()->actions();
    ASSERT_FALSE(leading.isEmpty());
    EXPECT_TRUE(inked(leading.front()->icon(), ink)) << "the lock";
    auto* eye = qobject_cast<QAbstractButton*>(engine::testing::findByKey(pw, "password-eye"));
    ASSERT_TRUE(testing::drawsIcon(eye));
    // Kept from before the tap, so the last check can show that the eye changes its shape, which
    // the colour checks alone would not notice.
    const QImage crossed = eye->icon().pixmap(18, 18).toImage();
    EXPECT_TRUE(inked(eye->icon(), ink)) << "the crossed eye";
    engine::testing::tap(eye);
    EXPECT_TRUE(inked(eye->icon(), ink)) << "the open eye";
    EXPECT_NE(eye->icon().pixmap(18, 18).toImage(), crossed);
    delete pw;
  }
}

}  // namespace
}  // namespace tarnwick::app
