/*
 * Drives the dialog manager, the alert dialog's keys, the countdown buttons, the text fields and
 * the toasts through real widgets. ShellTestEnv supplies the context, a window once makeWindow is
 * called, and a clock that moves when a test advances it, so second-long waits take no real time.
 * Texts appear as "T(...)" because the test core marks what it translates. Closed widgets are
 * deleted later through the event loop, so tests flush those events before checking that something
 * is gone.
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
using Manager = OverlayDialogManager;

// A dialog with one line field; Enter and Escape counted.
struct Counters {
  int submits = 0;
  int cancels = 0;
};

// Returns a builder that keeps `ctx` by reference and `counters` by pointer, so both must outlive
// the dialog. The OK button and Enter raise the same count. Leaving out a callback shows how the
// dialog treats a key it has no use for.
Manager::Builder<bool> simpleDialog(ShellContext& ctx, Counters* counters, bool withSubmit = true,
                                    bool withCancel = true, QWidget* content = nullptr) {
  return [&ctx, counters, withSubmit, withCancel, content](Manager::SetState, Manager::Close<bool>,
                                                           QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    // A given `content` is one existing widget, handed over again if the builder runs again;
    // without it each build makes a new field.
    p.content = content ? content : new QLineEdit;
    if (!content) p.content->setObjectName("line");
    p.contentMaxWidth = 500;
    p.actions = {dialogButton(ctx, "OK", [counters] { ++counters->submits; })};
    if (withSubmit) p.onSubmit = [counters] { ++counters->submits; };
    if (withCancel) p.onCancel = [counters] { ++counters->cancels; };
    return new CustomAlertDialog(ctx, std::move(p));
  };
}

TEST(ShellDialogManager, TagsComeFromOneCounterAndDismissByTagClosesWithNull) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Counters c;
  auto first = m.show<bool>(simpleDialog(env.ctx, &c));
  auto second = m.show<bool>(simpleDialog(env.ctx, &c));
  const auto loading = m.showLoading("Waiting");
  // Dialogs and loading boxes draw from the same counter, so the loading box follows the two
  // dialogs as "2".
  EXPECT_EQ(m.tagsForTesting(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(loading, "2");
  EXPECT_TRUE(m.existing("1"));

  // An unknown tag changes nothing.
  m.dismissByTag("nope");
  EXPECT_EQ(m.tagsForTesting().size(), 3u);
  m.dismissByTag("0");
  EXPECT_TRUE(first.isDone());
  // A dismissal completes the future with no value, which differs from a dialog closed with false.
  EXPECT_FALSE(first.value().has_value());
  EXPECT_FALSE(m.existing("0"));
  m.dismissAll();
  EXPECT_TRUE(second.isDone());
  EXPECT_TRUE(m.tagsForTesting().empty());
  // The overlay is removed by a deferred delete, so the pending events have to run before the
  // search below.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(findByKey(env.window.get(), "dialog-1"), nullptr);
}

TEST(ShellDialogManager, CloseDeliversTheResultOnceAndAReusedTagIsOverwritten) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Manager::Close<bool> closeFirst;
  auto first = m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // Keeping the close function lets the test finish the first dialog after its tag has
        // passed to the second.
        closeFirst = close;
        return new QLabel("first");
      },
      false, false, "t");
  auto second = m.show<bool>([](auto, auto, QWidget*) -> QWidget* { return new QLabel("second"); }, false,
                             false, "t");
  // The first dialog is no longer reached by dismissAll, only by its own close.
  m.dismissAll();
  EXPECT_TRUE(second.isDone());
  EXPECT_FALSE(first.isDone());
  closeFirst(true);
  // A second close is ignored, so the result stays true.
  closeFirst(false);
  ASSERT_TRUE(first.value().has_value());
  EXPECT_TRUE(*first.value());
}

TEST(ShellDialogManager, DialogsLeaveWithTheirManager) {
  ShellTestEnv env;
  env.makeWindow();
  Counters c;
  Future<bool> first, second;
  {
    Manager m(env.ctx);
    first = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "t");
    second = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "t");  // the first is unregistered now
  }
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(second.isDone());
  env.clock.flush();
  EXPECT_EQ(findByKey(env.window.get(), "dialog-t"), nullptr);
}

// A waiter of the result that fails while the dialog completes is logged; the dialog still
// closes, for a close as for a dismissal.
TEST(ShellDialogManager, AFailingWaiterIsLoggedAndTheDialogStillCloses) {
  ShellTestEnv env;
  env.makeWindow();
  std::vector<std::string> logged;
  // The sink takes the lines that ShellContext::log writes, so the two messages can be compared in
  // order.
  env.ctx.logSink = [&](const std::string& line) { logged.push_back(line); };
  Manager m(env.ctx);
  Manager::Close<bool> close;
  auto closed = m.show<bool>([&](auto, Manager::Close<bool> c, QWidget*) -> QWidget* {
    close = c;
    return new QLabel("closed");
  });
  auto dismissed = m.show<bool>([](auto, auto, QWidget*) -> QWidget* { return new QLabel("dismissed"); });
  // The throwing callbacks run when the dialogs complete: the first through its own close, the
  // second through dismissAll. Neither exception may leave those calls or keep the dialog
  // registered.
  closed.then([] { throw std::runtime_error("waiter failed"); });
  dismissed.then([] { throw std::runtime_error("also failed"); });
  close(true);
  m.dismissAll();
  EXPECT_EQ(logged, (std::vector<std::string>{"Dialog complete catch error: waiter failed",
                                              "Dialog complete catch error: also failed"}));
  EXPECT_TRUE(closed.isDone());
  EXPECT_TRUE(dismissed.isDone());
  EXPECT_TRUE(m.tagsForTesting().empty());
  env.clock.flush();
  EXPECT_EQ(findByKey(env.window.get(), "dialog-0"), nullptr);
  EXPECT_EQ(findByKey(env.window.get(), "dialog-1"), nullptr);
}

TEST(ShellDialogManager, WithoutAnOverlayShowFailsAndShowsNothing) {
  // The overlay comes with the window, so show has nowhere to put the dialog. The future has
  // failed by the time show returns, and no tag is left behind.
  ShellTestEnv env;  // no window yet
  Manager m(env.ctx);
  Counters c;
  auto f = m.show<bool>(simpleDialog(env.ctx, &c));
  ASSERT_TRUE(f.hasError());
  EXPECT_EQ(f.error(), kNoOverlayError);
  EXPECT_TRUE(m.tagsForTesting().empty());
}

TEST(ShellDialogManager, MaskTapAndBackActionCloseOnlyWhenAsked) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Counters c;
  // The two flags after the builder allow closing by a tap on the mask and by the back action, in
  // that order; here both are off.
  auto kept = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "kept");
  auto* overlay = findByKey(env.window.get(), "dialog-kept");
  ASSERT_TRUE(overlay);
  // The point (2, 2) lies in the overlay's corner, on the mask and outside the dialog.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(m.handleBackAction());  // swallowed, not closed
  EXPECT_FALSE(kept.isDone());
  m.dismissAll();

  auto byMask = m.show<bool>(simpleDialog(env.ctx, &c), true, false, "mask");
  auto* view = static_cast<DialogOverlay*>(findByKey(env.window.get(), "dialog-mask"))->view();
  tap(findByKey(view, "line"));  // a tap inside is the dialog's own
  EXPECT_FALSE(byMask.isDone());
  QTest::mouseClick(findByKey(env.window.get(), "dialog-mask"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(byMask.isDone());

  auto byBack = m.show<bool>(simpleDialog(env.ctx, &c), false, true, "back");
  EXPECT_TRUE(m.handleBackAction());
  EXPECT_TRUE(byBack.isDone());
  // With no dialog left the back action is not consumed, so the answer is false and the caller may
  // handle it.
  EXPECT_FALSE(m.handleBackAction());
}

TEST(ShellDialogManager, LoadingCancelClosesEverythingThenRunsOnCancel) {
  // Both ways to cancel must behave alike, so each runs in a fresh environment.
  for (bool byEscape : {false, true}) {
    ShellTestEnv env;
    env.makeWindow();
    Manager m(env.ctx);
    Counters c;
    auto other = m.show<bool>(simpleDialog(env.ctx, &c));
    int cancelled = 0;
    const auto tag = m.showLoading("Connecting...", [&] {
      // Checked inside the callback because order matters: the dialogs are gone before onCancel
      // runs, so it can open a new one without that being closed too.
      EXPECT_TRUE(m.tagsForTesting().empty());
      ++cancelled;
    });
    auto* loading = findByKey(env.window.get(), QString::fromStdString("dialog-" + tag));
    ASSERT_TRUE(loading);
    EXPECT_TRUE(findByText(loading, "T(Connecting...)"));
    if (byEscape) {
      pressKey(findByKey(loading, "dialogFrame"), Qt::Key_Escape);
    } else {
      tap(findByKey(loading, "button-Cancel"));
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(other.isDone());
  }
}

// Gives the key tests a window, a manager and counters. The manager is declared after the
// environment, so it is built on a live context and destroyed before that context.
class ShellDialogKeys : public ::testing::Test {
 protected:
  void SetUp() override { env.makeWindow(); }
  // Finds the dialog through its overlay's tag. A rebuild replaces the frame, so tests call this
  // again instead of keeping the pointer.
  CustomAlertDialog* frame(const std::string& tag) {
    return static_cast<CustomAlertDialog*>(
        findByKey(findByKey(env.window.get(), QString::fromStdString("dialog-" + tag)), "dialogFrame"));
  }
  ShellTestEnv env;
  Manager m{env.ctx};
  Counters c;
};

TEST_F(ShellDialogKeys, EnterSubmitsEscapeCancelsAndRepeatsSubmitAgain) {
  m.show<bool>(simpleDialog(env.ctx, &c), false, false, "d");
  auto* line = findByKey(frame("d"), "line");
  line->setFocus();
  pressKey(line, Qt::Key_Return);
  pressKey(line, Qt::Key_Enter);  // the keypad's Enter
  EXPECT_EQ(c.submits, 2);
  keyDown(line, Qt::Key_Return);
  // The last argument marks an automatic repeat of a held key. The press and its repeat add one
  // each to the two earlier submits, making 4, and the release adds none.
  keyDown(line, Qt::Key_Return, true);
  keyUp(line, Qt::Key_Return);
  EXPECT_EQ(c.submits, 4);
  pressKey(line, Qt::Key_Escape);
  EXPECT_EQ(c.cancels, 1);
}

// Records the keys that reach it.
class KeySink : public QPlainTextEdit {
 public:
  std::vector<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    keys.push_back(e->key());
    QPlainTextEdit::keyPressEvent(e);
  }
};

TEST_F(ShellDialogKeys, WithoutActionsEscapeIsSwallowedAndEnterReachesTheField) {
  auto* sink = new KeySink;
  sink->setObjectName("sink");
  // Both callbacks are left out, though the OK button is still there. Escape must stop at the
  // dialog, while Enter goes on to the editor and starts a new line.
  m.show<bool>(simpleDialog(env.ctx, &c, false, false, sink), false, false, "d");
  sink->setFocus();
  pressKey(sink, Qt::Key_Escape);
  pressKey(sink, Qt::Key_Return);
  EXPECT_EQ(sink->keys, std::vector<int>{Qt::Key_Return});
  EXPECT_EQ(sink->toPlainText(), "\n");
  EXPECT_EQ(c.submits + c.cancels, 0);
}

TEST_F(ShellDialogKeys, AfterTabEnterIsLeftToTheControlUntilARebuild) {
  // Gives the focus a place to escape to: without a control under the dialog, the check on Backtab
  // would prove nothing.
  auto* page = new QLineEdit(env.window.get());  // a control of the page under the dialog
  page->show();
  Manager::SetState rebuild;
  m.show<bool>(
      [&](Manager::SetState setState, Manager::Close<bool>, QWidget*) -> QWidget* {
        // Keeps the rebuild function so that the test can ask for a new view later.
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
  auto* a = findByKey(frame("d"), "a");
  a->setFocus();
  pressKey(a, Qt::Key_Tab);
  // Once Tab was used, the dialog takes the user to be moving between controls and leaves Enter to
  // the focused one, which is why the submit count stays at 0 below.
  EXPECT_TRUE(frame("d")->tabPressed());
  EXPECT_EQ(QApplication::focusWidget(), findByKey(frame("d"), "b"));
  // Shift+Tab (Backtab) is the Tab key too: it never reaches the page under the mask.
  for (int i = 0; i < 5; ++i) {
    pressKey(nullptr, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(frame("d")->isAncestorOf(QApplication::focusWidget())) << i;
  }
  findByKey(frame("d"), "b")->setFocus();
  pressKey(nullptr, Qt::Key_Return);
  EXPECT_EQ(c.submits, 0);
  rebuild(nullptr);
  // The new view is in place after the events have run. It starts with the Tab mark cleared, so
  // Enter submits again.
  QCoreApplication::processEvents();
  EXPECT_FALSE(frame("d")->tabPressed());
  // Looked up again, because the rebuild made new fields.
  auto* a2 = findByKey(frame("d"), "a");
  a2->setFocus();
  pressKey(a2, Qt::Key_Return);
  EXPECT_EQ(c.submits, 1);
}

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
          // Keeps the first field made, "Name", which is the one expected to take the focus.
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
  // With no target given, the keys go to the focused widget, so finding the text in `line` shows
  // that it really accepts typing.
  typeText(nullptr, "ab");
  pressKey(nullptr, Qt::Key_Return);
  EXPECT_EQ(line->text(), "ab");
  EXPECT_EQ(c.submits, 1);
}

TEST_F(ShellDialogKeys, CountdownOkPressesItselfOneSecondAfterZero) {
  int pressed = 0;
  auto result = m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.content = new QLabel("body");
        // Counts from 3 and then presses itself; the press also closes the dialog with true.
        auto* ok = new CountDownButton(env.ctx, "OK", [&pressed, close] { ++pressed; close(true); }, 3, true);
        ok->setObjectName("ok");
        p.actions = {ok};
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  auto* ok = static_cast<CountDownButton*>(findByKey(env.window.get(), "ok"));
  // Starts with the label before any tick; three ticks add three more, down to 0 s.
  std::vector<std::string> labels{ok->button()->text().toStdString()};
  for (int i = 0; i < 3; ++i) {
    env.clock.advance(std::chrono::seconds(1));
    labels.push_back(ok->button()->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"T(OK) (3s)", "T(OK) (2s)", "T(OK) (1s)", "T(OK) (0s)"}));
  EXPECT_EQ(pressed, 0);
  // Zero is shown for a full second, so the press comes on the fourth tick.
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(result.isDone());
  // More time must not press again, since the dialog has closed.
  env.clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(pressed, 1);
}

// A rebuild makes a new view; a control made once and placed in each new view keeps
// its state, so a rebuild half-way does not restart the countdown.
TEST_F(ShellDialogKeys, ACountdownPlacedInEachRebuildKeepsCounting) {
  int pressed = 0;
  // A QPointer turns null when its widget is deleted, so the check after the rebuild notices if
  // the button went with the old view.
  QPointer<CountDownButton> ok;
  Manager::SetState rebuild;
  int builds = 0;
  m.show<bool>(
      [&](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        rebuild = setState;
        ++builds;
        // Made on the first build alone; later builds place the same button in the new view.
        if (!ok) ok = new CountDownButton(env.ctx, "OK", [&pressed, close] { ++pressed; close(true); }, 3, true);
        CustomAlertDialogParams p;
        p.content = new QLabel(QString("build %1").arg(builds));
        p.actions = {ok};
        return new CustomAlertDialog(env.ctx, std::move(p));
      },
      false, false, "d");
  // Two of the three seconds are used up, so 1 is left after the rebuild.
  env.clock.advance(std::chrono::seconds(2));
  rebuild(nullptr);
  env.clock.flush();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(findByText(env.window.get(), "build 2"));
  EXPECT_TRUE(ok->isVisible());
  EXPECT_EQ(ok->remainingSeconds(), 1);
  // One second reaches zero and the next one presses. A countdown restarted at 3 would need four
  // seconds, and the count would still be 0.
  env.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(pressed, 1);
}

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
  // Stops with one second left, so the press would come two seconds later if the timer lived on.
  env.clock.advance(std::chrono::seconds(2));
  m.dismissAll();
  // Deletes the closed dialog and its button before the clock moves on, as the event loop would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  env.clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(pressed, 0);
}

TEST(ShellCountDown, TestButtonIsEnabledAgainSixTicksAfterAPress) {
  ShellTestEnv env;
  env.makeWindow();
  int pressed = 0;
  // Unlike the button above, this one counts after a press, as a pause before the next press is
  // accepted.
  auto* button = new TestCountDownButton(env.ctx, "Test", [&] { ++pressed; }, 5, env.window.get());
  button->show();
  EXPECT_EQ(button->button()->text(), "T(Test)");
  tap(button->button());
  EXPECT_EQ(pressed, 1);
  std::vector<std::string> labels{button->button()->text().toStdString()};
  // The press shows "5 s", five ticks bring "0 s", and the sixth restores the title and enables
  // the button. The tap in each round must leave the count of presses at 1.
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(button->button()->isEnabled());
    tap(button->button());  // ignored while counting
    env.clock.advance(std::chrono::seconds(1));
    labels.push_back(button->button()->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"5 s", "4 s", "3 s", "2 s", "1 s", "0 s", "T(Test)"}));
  EXPECT_TRUE(button->button()->isEnabled());
  EXPECT_EQ(pressed, 1);
}

TEST(ShellFields, ErrorLineAndPasswordAutofocus) {
  ShellTestEnv env;
  env.makeWindow();
  DialogTextFieldParams none;
  none.title = "Name";
  DialogTextField plain(env.ctx, none);
  EXPECT_EQ(plain.errorLine(), nullptr);
  DialogTextFieldParams empty;
  // An empty error text differs from none: it creates the error line with nothing in it, while the
  // field above has no line at all.
  empty.errorText = QString();
  DialogTextField withEmpty(env.ctx, empty);
  ASSERT_NE(withEmpty.errorLine(), nullptr);
  EXPECT_TRUE(withEmpty.errorLine()->text().isEmpty());

  auto controller = std::make_shared<TextEditingController>();
  for (bool autoFocus : {false, true}) {
    // Another field holds the focus first, so the password field can gain it just through its own
    // autofocus.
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
    // The focus is requested 50 ms after the start, so at 49 ms neither round has it, and one
    // millisecond later the round with autofocus does.
    env.clock.advance(std::chrono::milliseconds(49));
    EXPECT_FALSE(field->hasFocus());
    env.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(field->hasFocus(), autoFocus);
    // The eye button shows the typed text in clear.
    tap(findByKey(pw, "password-eye"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    typeText(field, "pw");
    // Deleted here so that the next round starts without the old widgets.
    delete pw;
    delete other;
  }
  // The text lives in the controller, so the second field started from the first's.
  EXPECT_EQ(controller->text, "pwpw");
}

TEST(ShellToast, EachToastLeavesThreeSecondsAfterItsOwnStart) {
  ShellTestEnv env;
  // A toast shown without a window is lost rather than kept for later, so the first count below is
  // 2 and not 3.
  showToast(env.ctx, "dropped");  // no window yet
  env.makeWindow();
  showToast(env.ctx, "one");
  env.clock.advance(std::chrono::seconds(1));
  showToast(env.ctx, "two");
  // Pending deletes run first, or a toast that has already ended would still be counted.
  auto count = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return env.window->findChildren<QLabel*>("toast").size();
  };
  EXPECT_EQ(count(), 2);
  // "one" started at 0 s and "two" at 1 s. At 3 s the first is gone and the second has a second
  // left; at 4 s it has gone as well, so a newer toast neither replaces nor prolongs an older one.
  env.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(findByText(env.window.get(), "two"));
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace tarnwick::app
