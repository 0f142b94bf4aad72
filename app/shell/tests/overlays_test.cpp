/*
 * Checks the layers that float above a remote picture: the overlay that can block presses, the
 * stored positions of draggable panels, and the bar of mobile actions. Widgets share their state
 * with the test through objects outside them, such as BlockableOverlayState or a draggable
 * position, so a test can change the state and watch the widget, or the reverse. Stored options
 * come from env.dialogs, which also records each write as text, and delayed writes happen only
 * when env.clock is advanced.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "app/shell/ffi.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/widgets/blockable_overlay.h"
#include "app/shell/widgets/draggable.h"
#include "app/shell/widgets/draggable_positions.h"
#include "app/shell/widgets/mobile_actions.h"
#include "engine/testing/ui_harness.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// A remote picture that counts the presses reaching it.
class Picture : public QWidget {
 public:
  int presses = 0;

 protected:
  // The base class is not called and the event stays accepted, so a counted press does not travel
  // on to the parent.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A press where the window system would deliver it: to the top-most widget at that point.
void pressAt(QWidget* root, QPoint p) {
  // childAt() gives null where no child lies, and the press then goes to the root itself.
  QWidget* w = root->childAt(p);
  if (!w) w = root;
  // The click needs the target's own coordinates: for a child at (20, 10), the root point (100,
  // 100) becomes (80, 90).
  QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(root, p));
}

TEST(ShellBlockableOverlay, TheBlockedMiddleLayerSwallowsPressesAndAppliedFfiUnblocksOnAPress) {
  ShellTestEnv env;
  auto* window = env.makeWindow();
  auto* picture = new Picture;
  auto state = std::make_shared<BlockableOverlayState>();
  auto* overlay = new BlockableOverlay(picture, state, window);
  overlay->setGeometry(window->rect());
  overlay->show();
  pressAt(overlay, QPoint(100, 100));
  EXPECT_EQ(picture->presses, 1);

  std::vector<bool> seen;
  state->addMiddleBlockedListener([&](bool b) { seen.push_back(b); });
  state->setMiddleBlocked(true);
  state->setMiddleBlocked(true);  // no change, no call
  pressAt(overlay, QPoint(100, 100));
  EXPECT_EQ(picture->presses, 1);  // swallowed, no callback set
  EXPECT_TRUE(state->middleBlocked());

  // Bound to a session: its dialogs open in this overlay, and a press unblocks.
  GlobalFFI ffi(env.ctx);
  applyFfi(*state, ffi);
  // Binding the session also points its dialog manager at this overlay, so its dialogs open here.
  EXPECT_EQ(ffi.dialogManager().overlayKey().state(), overlay);
  // A panel above the layer still takes its own presses.
  auto* panel = new QPushButton("panel", overlay);
  int panelPresses = 0;
  QObject::connect(panel, &QPushButton::clicked, [&] { ++panelPresses; });
  panel->setGeometry(0, 0, 80, 30);
  panel->show();
  // Raised above the blocking layer; otherwise the layer would take the press meant for the panel.
  panel->raise();
  engine::testing::tap(panel);
  EXPECT_EQ(panelPresses, 1);
  EXPECT_TRUE(state->middleBlocked());
  pressAt(overlay, QPoint(300, 300));
  EXPECT_FALSE(state->middleBlocked());
  // The press that lifts the block is itself swallowed, so the count stays at 1 until the next
  // one.
  EXPECT_EQ(picture->presses, 1);
  pressAt(overlay, QPoint(300, 300));
  EXPECT_EQ(picture->presses, 2);  // the next press reaches the picture
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ShellDraggablePositions, StoredAsShortDecimalsAfterTheLastChange) {
  ShellTestEnv env;
  env.dialogs.localUiOptions = {{"draggablePositionChat", "120.0,45.5"}, {"draggablePositionMobile", "1,2,3"}};
  DraggablePositions positions(env.ctx);
  positions.load();
  EXPECT_EQ(positions.chat->pos, QPointF(120, 45.5));
  // Three numbers are not a position, and a position with nothing stored is invalid as well.
  EXPECT_TRUE(positions.mobile->isInvalid());
  EXPECT_TRUE(positions.iOS->isInvalid());
  positions.chat->update(QPointF(10, 20));
  env.clock.advance(std::chrono::milliseconds(300));
  positions.chat->update(QPointF(11, 20.25));
  // The second update restarts the delay: 799 ms have passed since the first, but only 499 since
  // the last. One more millisecond makes 500 and writes the final value once.
  env.clock.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(env.dialogs.calls.empty());
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(env.dialogs.calls, std::vector<std::string>{"setLocalUiOption(draggablePositionChat,11.0,20.25)"});
  // Large values are written out in full, without an exponent, and whole numbers keep one decimal.
  EXPECT_EQ(draggablePositionText(QPointF(-999999, 0.1)), "-999999.0,0.1");
}

TEST(ShellDraggablePositions, UnreadableFormsReadInvalidAndAnAdjustedPositionIsStoredLater) {
  for (const char* stored : {"10,20,30", "", "15", "abc,1", "1,"}) {
    ShellTestEnv env;
    env.dialogs.localUiOptions = {{"draggablePositionChat", stored}};
    DraggablePositions positions(env.ctx);
    positions.load();
    EXPECT_TRUE(positions.chat->isInvalid()) << stored;
  }
  ShellTestEnv env;
  env.dialogs.localUiOptions = {{"draggablePositionChat", "1900,10"}};
  auto& positions = DraggablePositions::of(env.ctx);
  EXPECT_EQ(&positions, &DraggablePositions::of(env.ctx));  // one per window, read once
  ASSERT_EQ(positions.chat->pos, QPointF(1900, 10));
  positions.chat->tryAdjust(200, 45, 1, QSizeF(1920, 1080));
  // A panel 200 wide must fit in 1920, so x drops from 1900 to 1720. With a height of 45, y = 10
  // already fits in 1080 and stays.
  EXPECT_EQ(positions.chat->pos, QPointF(1720, 10));
  env.clock.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(env.dialogs.called("setLocalUiOption"));
  env.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(env.dialogs.calls.back(), "setLocalUiOption(draggablePositionChat,1720.0,10.0)");
  positions.chat->tryAdjust(200, 45, 1, QSizeF(1920, 1080));  // already inside: nothing more
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(std::count(env.dialogs.calls.begin(), env.dialogs.calls.end(), "setLocalUiOption(draggablePositionChat,1720.0,10.0)"), 1);
}

TEST(ShellMobileActions, ScaleStartAndPullBackInside) {
  EXPECT_DOUBLE_EQ(mobileActionsScale(0.3), 0.85);
  EXPECT_DOUBLE_EQ(mobileActionsScale(1), 2);
  ShellTestEnv env;
  auto* window = env.makeWindow(800, 600);
  DraggablePositions positions(env.ctx);
  positions.load();
  int hidden = 0;
  auto* bar =
      makeMobileActionsOverlayEntry(window, 0.3, positions.mobile, MobileActions{{}, {}, {}, [&] { ++hidden; }});
  // Centre bottom: (800 − 170) / 2, 600 − 125 × 0.85.
  EXPECT_EQ(positions.mobile->pos, QPointF(315, 600 - 125 * 0.85));
  // The bar is 200 wide at scale 1, and 200 × 0.85 = 170.
  EXPECT_EQ(bar->width(), 170);
  engine::testing::tap(engine::testing::findByKey(bar, "mobileHide"));
  EXPECT_EQ(hidden, 1);
  delete bar;

  // Dragged partly out of a window that then shrinks: pulled back inside on the next build.
  positions.mobile->update(QPointF(700, 550));
  window->resize(600, 400);
  bar = makeMobileActionsOverlayEntry(window, 1, positions.mobile, {});
  // The argument 1 means scale 2, so the bar is 400 wide: x goes from 700 to 200, and y from 550
  // to 282. The position lives outside the bar, so it survived the deletion of the first one.
  EXPECT_EQ(positions.mobile->pos, QPointF(600 - 400, 400 - 28 - 90));
  delete bar;
}

TEST(ShellMobileActions, VisibilityFollowsTheStoredChoice) {
  for (const auto& [stored, visible] :
       std::vector<std::pair<std::string, bool>>{{"", true}, {"Y", true}, {"N", false}}) {
    ShellTestEnv env;
    env.dialogs.localUiOptions["showMobileActions"] = stored;
    OverlayDialogManager m(env.ctx);
    // Starts from the opposite value, so the check passes only if loading really sets it.
    m.mobileActionsOverlayVisible.set(!visible);
    m.loadMobileActionsOverlayVisible();
    EXPECT_EQ(m.mobileActionsOverlayVisible.get(), visible) << stored;
  }
  ShellTestEnv env;
  env.makeWindow();
  OverlayDialogManager m(env.ctx);
  m.hideMobileActionsOverlay();
  EXPECT_TRUE(env.dialogs.calls.empty());  // no bar held: nothing stored
  m.mobileActionsOverlayEntry = new QWidget(env.window.get());
  m.hideMobileActionsOverlay();
  EXPECT_FALSE(m.mobileActionsOverlayVisible.get());
  EXPECT_EQ(env.dialogs.calls, std::vector<std::string>{"setLocalUiOption(showMobileActions,N)"});
  m.setMobileActionsOverlayVisible(true, false);
  EXPECT_TRUE(m.mobileActionsOverlayVisible.get());
  // The second argument, false, changes the visibility without storing it, so the earlier write is
  // still the only one.
  EXPECT_EQ(env.dialogs.calls.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
