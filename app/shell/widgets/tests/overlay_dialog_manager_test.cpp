/*
 * Checks how dialogs are shown over a window, tracked by tag and completed. Each successful show
 * adds an overlay keyed dialog- plus its tag and returns a future. The dialog's own close
 * completes that future with a result, a dismissal by tag completes it without one, and the end of
 * the manager completes whatever is still open. Widgets may go later than their futures complete,
 * so tests flush the clock or the event loop before they look for leftovers. The manager needs a
 * window, so makeWindow comes before show.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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
#include "app/shell/widgets/tests/dialog_fixture.h"
#include "app/shell/widgets/toast.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;
using Manager = OverlayDialogManager;
using testing::Counters;
using testing::simpleDialog;

TEST(ShellDialogManager, TagsComeFromOneCounterAndDismissByTagClosesWithNull) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Counters c;
  auto first = m.show<bool>(simpleDialog(env.ctx, &c));
  auto second = m.show<bool>(simpleDialog(env.ctx, &c));
  const auto loading = m.showLoading("Waiting");
  EXPECT_EQ(m.openTags(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(loading, "2");
  EXPECT_TRUE(m.existing("1"));

  // An unknown tag changes nothing. A known one completes the future with no value, which lets a
  // waiter tell a dismissal from a result of false.
  m.dismissByTag("nope");
  EXPECT_EQ(m.openTags().size(), 3u);
  m.dismissByTag("0");
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.value().has_value());
  EXPECT_FALSE(m.existing("0"));
  m.dismissAll();
  EXPECT_TRUE(second.isDone());
  EXPECT_TRUE(m.openTags().empty());
  QCoreApplication::processEvents();
  // Outside a running event loop, processEvents leaves deleteLater requests waiting, so they are
  // sent by hand; otherwise the closed overlays could still be found.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(engine::testing::findByKey(env.window.get(), "dialog-1"), nullptr);
}

TEST(ShellDialogManager, CloseDeliversTheResultOnceAndAReusedTagIsOverwritten) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Manager::Close<bool> closeFirst;
  auto first = m.show<bool>(
      [&](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        closeFirst = close;
        return new QLabel("first");
      },
      false, false, "t");
  // The tag t now leads to this dialog. The first one stays open with its future pending, though
  // the manager no longer finds it by tag.
  auto second = m.show<bool>([](auto, auto, QWidget*) -> QWidget* { return new QLabel("second"); }, false,
                             false, "t");
  // The first dialog is no longer reached by dismissAll, only by its own close.
  m.dismissAll();
  EXPECT_TRUE(second.isDone());
  EXPECT_FALSE(first.isDone());
  closeFirst(true);
  // The future already holds true, so this second close must have no effect.
  closeFirst(false);
  ASSERT_TRUE(first.value().has_value());
  EXPECT_TRUE(*first.value());
}

TEST(ShellDialogManager, DialogsLeaveWithTheirManager) {
  ShellTestEnv env;
  env.makeWindow();
  Counters c;
  // Declared outside the block so they can be read after the manager is destroyed. Its end must
  // complete the first dialog too, although the second has taken over its tag.
  Future<bool> first, second;
  {
    Manager m(env.ctx);
    first = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "t");
    second = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "t");  // the first is unregistered now
  }
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(second.isDone());
  env.clock.flush();
  EXPECT_EQ(engine::testing::findByKey(env.window.get(), "dialog-t"), nullptr);
}

// A waiter of the result that fails while the dialog completes is logged; the dialog still
// closes, for a close as for a dismissal.
TEST(ShellDialogManager, AFailingWaiterIsLoggedAndTheDialogStillCloses) {
  ShellTestEnv env;
  env.makeWindow();
  std::vector<std::string> logged;
  env.ctx.logSink = [&](const std::string& line) { logged.push_back(line); };
  Manager m(env.ctx);
  Manager::Close<bool> close;
  auto closed = m.show<bool>([&](auto, Manager::Close<bool> c, QWidget*) -> QWidget* {
    close = c;
    return new QLabel("closed");
  });
  auto dismissed = m.show<bool>([](auto, auto, QWidget*) -> QWidget* { return new QLabel("dismissed"); });
  // Callbacks run while the dialog completes, so an exception thrown here would otherwise leave
  // through close or dismissAll and cut the closing short.
  closed.then([] { throw std::runtime_error("waiter failed"); });
  dismissed.then([] { throw std::runtime_error("also failed"); });
  close(true);
  m.dismissAll();
  EXPECT_EQ(logged, (std::vector<std::string>{"Dialog complete catch error: waiter failed",
                                              "Dialog complete catch error: also failed"}));
  EXPECT_TRUE(closed.isDone());
  EXPECT_TRUE(dismissed.isDone());
  EXPECT_TRUE(m.openTags().empty());
  env.clock.flush();
  EXPECT_EQ(engine::testing::findByKey(env.window.get(), "dialog-0"), nullptr);
  EXPECT_EQ(engine::testing::findByKey(env.window.get(), "dialog-1"), nullptr);
}

TEST(ShellDialogManager, WithoutAnOverlayShowFailsAndShowsNothing) {
  ShellTestEnv env;  // no window yet
  Manager m(env.ctx);
  Counters c;
  // Without a window there is nothing to show the dialog on. The future fails at once instead of
  // staying pending, and no tag is registered.
  auto f = m.show<bool>(simpleDialog(env.ctx, &c));
  ASSERT_TRUE(f.hasError());
  EXPECT_EQ(f.error(), kNoOverlayError);
  EXPECT_TRUE(m.openTags().empty());
}

TEST(ShellDialogManager, AViewOfAFixedSizeIsCentredByTheSizeItKeeps) {
  ShellTestEnv env;
  env.makeWindow(800, 600);
  Manager m(env.ctx);
  QPointer<QWidget> shown;
  auto panel = m.show<bool>([&](Manager::SetState, Manager::Close<bool>, QWidget*) -> QWidget* {
    auto* view = new QWidget;  // no layout: its hint is empty
    view->setFixedSize(500, 300);
    shown = view;
    return view;
  });
  ASSERT_TRUE(shown);
  // Centred from the fixed size: (800 - 500) / 2 = 150 across and (600 - 300) / 2 = 150 down.
  EXPECT_EQ(shown->geometry(), QRect(150, 150, 500, 300));
  // Larger than the window: its top left corner stays on it.
  env.window->resize(400, 200);
  // Lets the resize reach the overlay. Centring would now give (400 - 500) / 2 = -50 across and
  // (200 - 300) / 2 = -50 down, so both are held at 0.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown->pos(), QPoint(0, 0));
  m.dismissAll();
}

TEST(ShellDialogManager, MaskTapAndBackActionCloseOnlyWhenAsked) {
  ShellTestEnv env;
  env.makeWindow();
  Manager m(env.ctx);
  Counters c;
  // The two flags allow closing by a tap on the mask and by the back action, in that order; both
  // are off here.
  auto kept = m.show<bool>(simpleDialog(env.ctx, &c), false, false, "kept");
  auto* overlay = engine::testing::findByKey(env.window.get(), "dialog-kept");
  ASSERT_TRUE(overlay);
  // The point (2, 2) is in the overlay's corner, outside the centred dialog, so the click lands on
  // the mask.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(m.handleBackAction());  // swallowed, not closed
  EXPECT_FALSE(kept.isDone());
  m.dismissAll();

  auto byMask = m.show<bool>(simpleDialog(env.ctx, &c), true, false, "mask");
  auto* view = static_cast<DialogOverlay*>(engine::testing::findByKey(env.window.get(), "dialog-mask"))->view();
  engine::testing::tap(engine::testing::findByKey(view, "line"));  // a tap inside is the dialog's own
  EXPECT_FALSE(byMask.isDone());
  QTest::mouseClick(engine::testing::findByKey(env.window.get(), "dialog-mask"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(byMask.isDone());

  auto byBack = m.show<bool>(simpleDialog(env.ctx, &c), false, true, "back");
  EXPECT_TRUE(m.handleBackAction());
  EXPECT_TRUE(byBack.isDone());
  // With no dialog open the back action is not consumed, and false tells the caller so.
  EXPECT_FALSE(m.handleBackAction());
}

TEST(ShellDialogManager, LoadingCancelClosesEverythingThenRunsOnCancel) {
  // The Cancel button and the Escape key must have the same effect. Each pass builds its own
  // environment and manager, so nothing carries over.
  for (bool byEscape : {false, true}) {
    ShellTestEnv env;
    env.makeWindow();
    Manager m(env.ctx);
    Counters c;
    auto other = m.show<bool>(simpleDialog(env.ctx, &c));
    int cancelled = 0;
    const auto tag = m.showLoading("Connecting...", [&] {
      // Checked inside the callback to prove the order: the other dialog and the loading one have
      // both left the registry before onCancel runs.
      EXPECT_TRUE(m.openTags().empty());
      ++cancelled;
    });
    auto* loading = engine::testing::findByKey(env.window.get(), QString::fromStdString("dialog-" + tag));
    ASSERT_TRUE(loading);
    EXPECT_TRUE(engine::testing::findByText(loading, "T(Connecting...)"));
    if (byEscape) {
      engine::testing::pressKey(engine::testing::findByKey(loading, "dialogFrame"), Qt::Key_Escape);
    } else {
      engine::testing::tap(engine::testing::findByKey(loading, "button-Cancel"));
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(other.isDone());
  }
}

}  // namespace
}  // namespace tarnwick::app
