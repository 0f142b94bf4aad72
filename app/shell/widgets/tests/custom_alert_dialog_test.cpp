/*
 * Checks how a CustomAlertDialog behaves inside the overlay manager: which keys submit or cancel,
 * where the focus goes, how countdown buttons act, and what is drawn in both themes. Most tests
 * show a dialog under the tag "d" with a builder lambda, send keys through the harness and read
 * the counters. Time moves when a test advances env.clock, so countdowns run without waiting. A
 * rebuild replaces the dialog's widgets, so pointers into the old view must be looked up again
 * after it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/countdown_button.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/tests/dialog_fixture.h"
#include "app/shell/widgets/toast.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;
using Manager = OverlayDialogManager;
using testing::Counters;
using testing::simpleDialog;

// Holds the window, the manager and the counters for one test. The manager is declared after the
// environment because it is built from env.ctx, and so it is also destroyed first.
class ShellDialogKeys : public ::testing::Test {
 protected:
  void SetUp() override { env.makeWindow(); }
  // Finds the frame now showing for a tag, in two steps so that another dialog's frame is not
  // picked up. The cast is unchecked, so the tag must belong to a dialog that is up.
  CustomAlertDialog* frame(const std::string& tag) {
    return static_cast<CustomAlertDialog*>(
        engine::testing::findByKey(engine::testing::findByKey(env.window.get(), QString::fromStdString("dialog-" + tag)), "dialogFrame"));
  }
  ShellTestEnv env;
  Manager m{env.ctx};
  Counters c;
};

// Two presses give two submits. A key held down then adds one for the first key-down and one for
// the repeat, and its release adds none, which makes four.
TEST_F(ShellDialogKeys, EnterSubmitsEscapeCancelsAndRepeatsSubmitAgain) {
  m.show<bool>(simpleDialog(env.ctx, &c), false, false, "d");
  auto* line = engine::testing::findByKey(frame("d"), "line");
  line->setFocus();
  engine::testing::pressKey(line, Qt::Key_Return);
  engine::testing::pressKey(line, Qt::Key_Enter);  // the keypad's Enter
  EXPECT_EQ(c.submits, 2);
  engine::testing::keyDown(line, Qt::Key_Return);
  // The last argument marks this key-down as an automatic repeat.
  engine::testing::keyDown(line, Qt::Key_Return, true);
  engine::testing::keyUp(line, Qt::Key_Return);
  EXPECT_EQ(c.submits, 4);
  engine::testing::pressKey(line, Qt::Key_Escape);
  EXPECT_EQ(c.cancels, 1);
}

// Records the keys that reach it.
class KeySink : public QPlainTextEdit {
 public:
  std::vector<int> keys;

 protected:
  // Records the key before the editor acts on it, then passes it on so that the text still changes
  // as usual.
  void keyPressEvent(QKeyEvent* e) override {
    keys.push_back(e->key());
    QPlainTextEdit::keyPressEvent(e);
  }
};

// With neither onSubmit nor onCancel the dialog treats the two keys differently: Escape stops
// before the field, while Return goes through and becomes a line break.
TEST_F(ShellDialogKeys, WithoutActionsEscapeIsSwallowedAndEnterReachesTheField) {
  auto* sink = new KeySink;
  sink->setObjectName("sink");
  m.show<bool>(simpleDialog(env.ctx, &c, false, false, sink), false, false, "d");
  sink->setFocus();
  engine::testing::pressKey(sink, Qt::Key_Escape);
  engine::testing::pressKey(sink, Qt::Key_Return);
  // Return alone arrived; an Escape let through would stand before it in the list.
  EXPECT_EQ(sink->keys, std::vector<int>{Qt::Key_Return});
  EXPECT_EQ(sink->toPlainText(), "\n");
  EXPECT_EQ(c.submits + c.cancels, 0);
}

// Tab means that the user steers by keyboard, so Enter then belongs to the focused control and no
// longer submits. The mark lives in the frame, and a rebuild makes a new frame without it.
TEST_F(ShellDialogKeys, AfterTabEnterIsLeftToTheControlUntilARebuild) {
  auto* page = new QLineEdit(env.window.get());  // a control of the page under the dialog
  page->show();
  Manager::SetState rebuild;
  m.show<bool>(
      [&](Manager::SetState setState, Manager::Close<bool>, QWidget*) -> QWidget* {
        // Kept so that the test can ask for a rebuild from outside the builder.
        rebuild = setState;
        auto* body = new QWidget;
        auto* l = new QVBoxLayout(body);
        auto* a = new QLineEdit;
        a->setObjectName("a");
        auto* b = new QLineEdit;
        b->setObjectName("b");
        l->addWidget(a);
        l->addWidget(b);
        CustomAlertDialogParams p;
        p.content = body;
        p.onSubmit = [this] { ++c.submits; };
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  auto* a = engine::testing::findByKey(frame("d"), "a");
  a->setFocus();
  engine::testing::pressKey(a, Qt::Key_Tab);
  EXPECT_TRUE(frame("d")->tabPressed());
  EXPECT_EQ(QApplication::focusWidget(), engine::testing::findByKey(frame("d"), "b"));
  // Shift+Tab (Backtab) is the Tab key too: it never reaches the page under the mask.
  for (int i = 0; i < 5; ++i) {
    // Five steps are more than the dialog has fields, so the focus has to wrap round, and the
    // page's line edit would turn up if it could leave the frame.
    engine::testing::pressKey(nullptr, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(frame("d")->isAncestorOf(QApplication::focusWidget())) << i;
  }
  // Puts the focus on a known field, whichever one the steps above ended on.
  engine::testing::findByKey(frame("d"), "b")->setFocus();
  engine::testing::pressKey(nullptr, Qt::Key_Return);
  EXPECT_EQ(c.submits, 0);
  // Changes no state and just asks for a new view, which is made when the events are processed.
  rebuild(nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(frame("d")->tabPressed());
  // The old `a` belonged to the replaced view, so the field is looked up afresh.
  auto* a2 = engine::testing::findByKey(frame("d"), "a");
  a2->setFocus();
  engine::testing::pressKey(a2, Qt::Key_Return);
  EXPECT_EQ(c.submits, 1);
}

// Nothing in the test sets the focus, so the typed text can reach the first field only if the
// dialog focused it by itself.
TEST_F(ShellDialogKeys, TheFirstFieldTakesTheFocusWhenItsDialogIsShown) {
  QLineEdit* line = nullptr;
  m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool>, QWidget*) -> QWidget* {
        auto* body = new QWidget;
        auto* l = new QVBoxLayout(body);
        for (const char* title : {"Name", "Password"}) {
          DialogTextFieldParams fp;
          fp.title = title;
          auto* field = new DialogTextField(env.ctx, fp);
          // The loop makes two fields, and just the first one is kept for the comparison.
          if (!line) line = field->field();
          l->addWidget(field);
        }
        CustomAlertDialogParams p;
        p.content = body;
        p.onSubmit = [this] { ++c.submits; };
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  env.clock.advance(std::chrono::milliseconds(1));  // the frame's second focus request
  EXPECT_EQ(QApplication::focusWidget(), line);
  engine::testing::typeText(nullptr, "ab");
  engine::testing::pressKey(nullptr, Qt::Key_Return);
  EXPECT_EQ(line->text(), "ab");
  EXPECT_EQ(c.submits, 1);
}

// Reaching zero does not press yet: three ticks lead from "(3s)" to "(0s)" with no press, and the
// fourth one presses and closes the dialog.
TEST_F(ShellDialogKeys, CountdownOkPressesItselfOneSecondAfterZero) {
  int pressed = 0;
  auto result = m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.content = new QLabel("body");
        auto* ok = new CountDownButton(env.ctx, "OK", [&pressed, close] { ++pressed; close(true); }, 3, true);
        ok->setObjectName("ok");
        p.actions = {ok};
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  auto* ok = static_cast<CountDownButton*>(engine::testing::findByKey(env.window.get(), "ok"));
  std::vector<std::string> labels{ok->button()->text().toStdString()};
  for (int i = 0; i < 3; ++i) {
    env.clock.advance(std::chrono::seconds(1));
    labels.push_back(ok->button()->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"T(OK) (3s)", "T(OK) (2s)", "T(OK) (1s)", "T(OK) (0s)"}));
  EXPECT_EQ(pressed, 0);
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(pressed, 1);
  // The press closed the dialog through its close function, which completes the result that show
  // returned.
  EXPECT_TRUE(result.isDone());
  // Time that passes after the close must not press a second time.
  env.clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(pressed, 1);
}

// A rebuild makes a new view; a control made once and placed in each new view keeps
// its state, so a rebuild half-way does not restart the countdown.
TEST_F(ShellDialogKeys, ACountdownPlacedInEachRebuildKeepsCounting) {
  int pressed = 0;
  // Turns null if the button is destroyed, so the later check shows that it survived the change of
  // views.
  QPointer<CountDownButton> ok;
  Manager::SetState rebuild;
  int builds = 0;
  m.show<bool>(
      [&](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        rebuild = setState;
        ++builds;
        // Made in the first build and reused after that, so its handler holds the close function
        // of that first build.
        if (!ok) ok = new CountDownButton(env.ctx, "OK", [&pressed, close] { ++pressed; close(true); }, 3, true);
        CustomAlertDialogParams p;
        p.content = new QLabel(QString("build %1").arg(builds));
        p.actions = {ok};
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  // Two of the three seconds are used up before the rebuild, so 1 must be left after it; a
  // restarted countdown would show 3.
  env.clock.advance(std::chrono::seconds(2));
  rebuild(nullptr);
  env.clock.flush();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(engine::testing::findByText(env.window.get(), "build 2"));
  EXPECT_TRUE(ok->isVisible());
  EXPECT_EQ(ok->remainingSeconds(), 1);
  // One tick to reach zero and one more to press, four seconds in all across both views.
  env.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(pressed, 1);
}

// The handler does not close anything here, so a press could come just from a countdown that
// outlived its dialog.
TEST_F(ShellDialogKeys, ClosingBeforeTheCountdownEndsSubmitsNothing) {
  int pressed = 0;
  m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool>, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.content = new QLabel("body");
        p.actions = {new CountDownButton(env.ctx, "OK", [&pressed] { ++pressed; }, 3, true)};
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  env.clock.advance(std::chrono::seconds(2));
  m.dismissAll();
  // Deferred deletions are delivered explicitly, so that widgets waiting to be deleted are gone
  // before the clock moves on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Well past the four seconds that the countdown would have needed to press.
  env.clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(pressed, 0);
}

// Formats a colour for a style sheet without its alpha, padded to six digits: 0xFF00AB12 gives
// #00ab12.
QString hexColor(Argb c) { return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

// Draws the same dialog in the light and the dark theme, saves each picture and compares one pixel
// with the theme's own colour.
TEST(ShellScreenshot, CustomAlertDialogInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    ShellTestEnv env;
    // Each text is translated to itself, so the picture shows plain words and not the T(...) form
    // that other tests see.
    env.core.translations = {{"Connection Error", "Connection Error"},
                             {"OK", "OK"},
                             {"Cancel", "Cancel"},
                             {"Password", "Password"},
                             {"Enter your password", "Enter your password"}};
    // The theme is set before the window and the dialog are made, so both take their colours from
    // the right one.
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
          p.onSubmit = [close] { close(true); };
          p.onCancel = [close] { close(false); };
          return new CustomAlertDialog(env.ctx, std::move(p));
        },
        false, false, "shot");
    env.clock.flush();
    const QString path = (QString::fromUtf8(TARNWICK_SHELL_PNG_DIR) + QStringLiteral("/custom_alert_dialog_%1.png"))
                             .arg(QString::fromStdString(toShortString(mode)));
    ASSERT_TRUE(engine::testing::savePng(window, path)) << path.toStdString();
    // Read back from the saved file, so the checks below cover what was written and not just the
    // live widget.
    const QImage shot(path);
    ASSERT_EQ(shot.size(), QSize(640, 420));
    // The dialog's middle is drawn in the theme's dialog background.
    auto* frame = engine::testing::findByKey(window, "dialogFrame");
    ASSERT_TRUE(frame);
    // The point lies in the middle column, 8 pixels below the frame's top edge. It has to hit bare
    // background, so a layout that draws something there breaks the comparison.
    const QPoint inside = frame->mapTo(window, QPoint(frame->width() / 2, 8));
    EXPECT_EQ(shot.pixelColor(inside).rgb() & 0xFFFFFF, theme.dialogBackground & 0xFFFFFF) << toShortString(mode);
  }
}

}  // namespace
}  // namespace tarnwick::app
