/*
 * Renders one alert dialog in the light and the dark theme, saves each window as a PNG and reads
 * the file back to check it. Each pass builds its own environment and applies the theme before the
 * window and dialog exist, so they are created in the right colours. The virtual clock is flushed
 * before the picture is taken. The check compares the image size and one sampled pixel, not the
 * whole picture.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/testing/shell_test_env.h"
#include "app/common/theme.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_button.h"
#include "app/common/widgets/dialog_text_field.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "engine/testing/ui_harness.h"

#ifndef TARNWICK_SHELL_PNG_DIR
// Must stay a string literal, because the file name is appended to it by literal concatenation.
#define TARNWICK_SHELL_PNG_DIR "screenshots"
#endif

namespace tarnwick::app {
namespace {

using namespace engine::testing;
using testing::ShellTestEnv;
using Manager = OverlayDialogManager;

// Drops the alpha byte and pads to six digits, so 0xFF00000A becomes "#00000a"; unpadded, it would
// not be a valid style sheet colour.
QString hexColor(Argb c) { return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

TEST(ShellScreenshot, CustomAlertDialogInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    ShellTestEnv env;
    // Each text maps to itself, so the picture shows plain words instead of the fake core's
    // "T(...)" echo.
    env.core.translations = {{"Connection Error", "Connection Error"},
                             {"OK", "OK"},
                             {"Cancel", "Cancel"},
                             {"Password", "Password"},
                             {"Enter your password", "Enter your password"}};
    QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
    auto* window = env.makeWindow(640, 420);
    const auto& theme = env.ctx.theme().current();
    window->setStyleSheet("QWidget#window { background: " + hexColor(theme.scaffoldBackground) + "; }");
    Manager m(env.ctx);
    m.show<bool>(
        [&](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
          CustomAlertDialogParams p;
          p.title = new QLabel("Connection Error");
          auto* body = new QWidget;
          auto* l = new QVBoxLayout(body);
          l->setContentsMargins(0, 0, 0, 0);
          l->addWidget(dialogText("The remote computer did not answer. Check its connection and try again."));
          PasswordWidgetParams pw;
          pw.controller = std::make_shared<TextEditingController>();
          pw.errorText = QString("Wrong password");
          l->addWidget(new PasswordWidget(env.ctx, pw));
          p.content = body;
          p.contentMaxWidth = 500;
          DialogButtonOptions outlined;
          outlined.isOutline = true;
          p.actions = {dialogButton(env.ctx, "Cancel", [close] { close(false); }, outlined),
                       dialogButton(env.ctx, "OK", [close] { close(true); })};
          // Submitting and cancelling close with the same values as the OK and Cancel buttons.
          p.onSubmit = [close] { close(true); };
          p.onCancel = [close] { close(false); };
          return new CustomAlertDialog(env.ctx, std::move(p));
        },
        false, false, "shot");
    env.clock.flush();
    const QString path = QStringLiteral(TARNWICK_SHELL_PNG_DIR "/custom_alert_dialog_%1.png")
                             .arg(QString::fromStdString(toShortString(mode)));
    ASSERT_TRUE(savePng(window, path)) << path.toStdString();
    const QImage shot(path);
    // With equal sizes, window coordinates can index the image directly, which the pixel check
    // below relies on.
    ASSERT_EQ(shot.size(), QSize(640, 420));
    // The dialog's middle is drawn in the theme's dialog background.
    auto* frame = findByKey(window, "dialogFrame");
    ASSERT_TRUE(frame);
    // Samples the middle of the frame, 8 pixels below its top edge, converted to window
    // coordinates.
    const QPoint inside = frame->mapTo(window, QPoint(frame->width() / 2, 8));
    EXPECT_EQ(shot.pixelColor(inside).rgb() & 0xFFFFFF, theme.dialogBackground & 0xFFFFFF) << toShortString(mode);
  }
}

}  // namespace
}  // namespace tarnwick::app
