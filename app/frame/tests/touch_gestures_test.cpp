// Touch over the remote image, injected as the platform delivers touches and timed on the
// virtual clock: the engine's contest between its tap, double-tap, long-press and scale
// recognisers and the view's own one/two/three-finger, hold-tap-move and two-finger-tap
// recognisers, and the mouse messages the region sends to the peer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>

#include "app/shell/shared_state.h"
#include "app/frame/touch_gesture_region.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app {
namespace {

using models::FFI;

// One device serves the whole test run. The static is filled on the first call, so later tests
// reuse it instead of registering another.
QPointingDevice* touchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice();
  return device;
}

// Fixture that lays the touch region over an 800 by 600 view. Tests inject touches with press,
// move and release, let virtual time pass with wait, and read what reached the core through sent,
// sentUntil or pointers. The remote rectangle and the canvas have the same size, so a touch at
// 102,51 is expected as a move to 102,51.
struct Touch : testing::SessionWindow {
  std::shared_ptr<FFI> ffi;
  QWidget* view = nullptr;
  RawTouchGestureDetectorRegion* region = nullptr;
  QWidget* child = nullptr;
  int mouseEventsOnChild = 0;

  explicit Touch(const std::string& platform = "Windows", bool camera = false) {
    initSharedStates(shell(), "peer-1");
    ffi = FFI::create(*window);
    ffi->id = "peer-1";
    ffi->canvasModel().id = "peer-1";
    ffi->ffiModel().rect = models::Rect{0, 0, 1920, 1080};
    ffi->ffiModel().peerInfo->platform = platform;
    ffi->ffiModel().peerInfo->version = "1.4.6";
    ffi->canvasModel().size = QSizeF(1920, 1080);
    view = new QWidget(host.rootWidget());
    view->setGeometry(0, 0, 800, 600);
    child = new QWidget;
    region = new RawTouchGestureDetectorRegion(child, ffi, camera, view);
    region->setGeometry(0, 0, 800, 600);
    host.rootWidget()->resize(800, 600);
    host.rootWidget()->show();
    view->show();
    region->show();
    pumpUntil([] { return true; });
    // Collects the calls made during the set-up and throws them away, so the first look of a test
    // starts from an empty list.
    callsOf("");
    taken.clear();
  }
  ~Touch() {
    // Deleted here, while the session and the window are still alive. Left to its parent widget,
    // it would go only after the members of this struct.
    delete region;
    region = nullptr;
  }
  // Each message sent to the peer as "move x,y", "down left", "up right", "wheel 1", once at
  // least `expected` of them arrived (each waits for the core's answer to the one before).
  std::vector<std::string> sent(size_t expected = 0) {
    if (expected) pumpUntil([&] { return mouseCalls() >= expected; });
    settle();
    std::vector<std::string> out;
    for (const auto& a : callsOf("session_send_mouse")) {
      const auto m = nlohmann::json::parse(a["msg"].get<std::string>());
      const std::string type = m.value("type", "");
      // A message without a type is a plain cursor move; the others name their action and carry a
      // button or a wheel step.
      if (type.empty()) out.push_back("move " + m.value("x", "") + "," + m.value("y", ""));
      else if (type == "wheel") out.push_back("wheel " + m.value("y", ""));
      else out.push_back(type + " " + m.value("buttons", ""));
    }
    // Each look starts afresh: a message is returned once, so tests can check one phase of a
    // gesture after the other.
    taken.clear();
    return out;
  }
  // Waits until `message` is among the messages sent since the last look; the ones seen.
  std::vector<std::string> sentUntil(const std::string& message) {
    // Since sent() forgets what it returns, the pieces are gathered here across the polls. A
    // caller sees everything up to the wanted message, not just the last piece.
    std::vector<std::string> all;
    pumpUntil([&] {
      for (auto& m : sent()) all.push_back(m);
      return std::find(all.begin(), all.end(), message) != all.end();
    });
    return all;
  }
  size_t mouseCalls() {
    size_t n = 0;
    // New calls are added to taken before counting, so polling does not lose them for the callsOf
    // that reads them afterwards.
    for (auto& c : env.control().calls()) taken.push_back(c);
    for (const auto& c : taken) n += c["call"] == "session_send_mouse";
    return n;
  }
  // Leaves taken as it is, unlike sent(). The pinch test depends on this, because it reads the
  // pointer messages first and the mouse messages after them.
  std::vector<std::string> pointers() {
    settle();
    std::vector<std::string> out;
    for (const auto& a : callsOf("session_send_pointer")) out.push_back(a["msg"].get<std::string>());
    return out;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) pumpUntil([] { return true; });
  }
  // Fingers chained on one sequence before commit() arrive as a single event. The multi-finger
  // tests need that; press, move and release below send one finger at a time.
  QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(region, touchScreen()); }
  void press(int id, QPoint at) { touch().press(id, at, region).commit(); }
  void move(int id, QPoint at) { touch().move(id, at, region).commit(); }
  void release(int id, QPoint at) { touch().release(id, at, region).commit(); }
  void wait(std::chrono::milliseconds d) { advance(d); }
};

TEST(TouchGesturesTest, AQuickTapClicksWhereTheFingerLiftsOnceTheContestIsOver) {
  Touch t;
  t.press(0, {100, 50});
  t.wait(std::chrono::milliseconds(50));
  t.release(0, {102, 51});
  // The double-tap and hold-tap-move recognisers wait for a second tap first.
  EXPECT_TRUE(t.sent().empty());
  t.wait(std::chrono::milliseconds(400));
  // The click uses the lifting point 102,51 and not the touch-down point 100,50.
  EXPECT_EQ(t.sent(3), (std::vector<std::string>{"move 102,51", "down left", "up left"}));
}

TEST(TouchGesturesTest, ATapOutsideTheRemoteImageSendsNothing) {
  Touch t;
  // The image covers 400 by 300 of the 800 by 600 region, so the touch at 600,500 still reaches
  // the recognisers and has to be dropped for its position.
  t.ffi->ffiModel().rect = models::Rect{0, 0, 400, 300};
  t.ffi->canvasModel().size = QSizeF(400, 300);
  t.press(0, {600, 500});
  t.release(0, {600, 500});
  t.wait(std::chrono::milliseconds(500));
  EXPECT_TRUE(t.sent().empty());
}

TEST(TouchGesturesTest, AMouseClickPassesToThePointerRegionUntouched) {
  Touch t;
  QTest::mouseClick(t.child, Qt::LeftButton, {}, QPoint(10, 10));
  // Longer than the 500 ms of a long press and the wait for a second tap, so a recogniser that had
  // wrongly taken the mouse click would have acted by now.
  t.wait(std::chrono::milliseconds(600));
  EXPECT_TRUE(t.sent().empty());
}

TEST(TouchGesturesTest, ALongPressRightClicksAtThePressAndReleasesOnLift) {
  Touch t;
  t.press(0, {200, 100});
  // Stops one millisecond short: 499 ms give nothing, and the single millisecond after it
  // completes the 500 ms of a long press.
  t.wait(std::chrono::milliseconds(499));
  EXPECT_TRUE(t.sent().empty());
  t.wait(std::chrono::milliseconds(1));
  EXPECT_EQ(t.sent(3), (std::vector<std::string>{"move 200,100", "down right", "up right"}));
  // The right button is already up again at this point. Lifting the finger adds a release of the
  // left button, with no left press before it.
  t.release(0, {200, 100});
  EXPECT_EQ(t.sent(1), (std::vector<std::string>{"up left"}));
}

TEST(TouchGesturesTest, ADragRecognisedAfter200msPressesAtTheTouchDownPoint) {
  Touch t;
  t.press(0, {100, 100});
  // The finger rests for 200 ms and then moves 60 pixels, still short of the 500 ms at which a
  // long press would win.
  t.wait(std::chrono::milliseconds(200));
  t.move(0, {160, 100});  // past the pan slop
  const auto sent = t.sent(4);
  ASSERT_GE(sent.size(), 4u);
  // The press lands where the finger first touched (the tap-down and long-press-down points),
  // then the cursor follows the drag.
  const std::vector<std::string> start(sent.begin(), sent.begin() + 4);
  EXPECT_EQ(start, (std::vector<std::string>{"move 100,100", "move 100,100", "down left", "move 160,100"}));
  EXPECT_TRUE(t.region->panStarted());
  t.release(0, {160, 100});
  // Further moves may still be queued behind the first four messages, so the test reads on until
  // the release and checks that it comes last.
  const auto end = t.sentUntil("up left");
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back(), "up left");
  EXPECT_FALSE(t.region->panStarted());
}

TEST(TouchGesturesTest, TwoFingersWithin300msGiveOneRightClickAt300ms) {
  Touch t;
  t.press(0, {100, 100});
  t.wait(std::chrono::milliseconds(200));
  t.touch().stationary(0).press(1, {140, 100}, t.region).commit();  // the second finger at 200 ms
  // The times add up from the first touch: the second finger at 200, both lifted at 250, silence
  // until 299, the click at 300. The moment is counted from the first finger, not from the lift.
  t.wait(std::chrono::milliseconds(50));
  t.touch().release(0, {100, 100}, t.region).release(1, {140, 100}, t.region).commit();
  t.wait(std::chrono::milliseconds(49));
  EXPECT_TRUE(t.sent().empty());
  t.wait(std::chrono::milliseconds(1));
  // A right click where the cursor already is, and nothing else.
  EXPECT_EQ(t.sent(2), (std::vector<std::string>{"down right", "up right"}));
  t.wait(std::chrono::milliseconds(1000));
  EXPECT_TRUE(t.sent().empty());
}

TEST(TouchGesturesTest, ASecondFingerAfter350msIsNoTwoFingerTap) {
  Touch t;
  t.press(0, {100, 100});
  // 50 ms past the 300 ms window. Other messages may follow from the remaining recognisers, so the
  // test only rules out the right press.
  t.wait(std::chrono::milliseconds(350));
  t.touch().stationary(0).press(1, {140, 100}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().release(0, {100, 100}, t.region).release(1, {140, 100}, t.region).commit();
  t.wait(std::chrono::milliseconds(1000));
  for (const auto& s : t.sent()) EXPECT_NE(s, "down right");
}

TEST(TouchGesturesTest, ATapThenAHeldSecondTouchStartsAHoldDragThatEndsOnLift) {
  Touch t;
  std::vector<std::string> events;
  auto& hold = t.region->holdTapMoveRecognizer();
  // The region's own start callback is kept and called from the wrapper, so the drag really
  // begins. The end callback is replaced and just records.
  auto start = hold.onHoldDragStart;
  hold.onHoldDragStart = [&, start](const DragStartDetails& d) {
    events.push_back("start");
    start(d);
  };
  hold.onHoldDragEnd = [&](const DragEndDetails&) { events.push_back("end"); };
  t.press(0, {100, 100});
  t.wait(std::chrono::milliseconds(50));
  t.release(0, {100, 100});
  t.wait(std::chrono::milliseconds(100));
  t.press(1, {130, 110});  // within 100 pixels
  // The hold needs 300 ms from the second touch: nothing at 299, the start one millisecond later.
  t.wait(std::chrono::milliseconds(299));
  EXPECT_TRUE(events.empty());
  t.wait(std::chrono::milliseconds(1));
  EXPECT_EQ(events, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(hold.isDragging());
  t.release(1, {130, 110});
  EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
  EXPECT_FALSE(hold.isDragging());
}

TEST(TouchGesturesTest, ASecondTouchThatLiftsBeforeTheHoldTimeStartsNoDragLater) {
  Touch t;
  int starts = 0;
  t.region->holdTapMoveRecognizer().onHoldDragStart = [&](const DragStartDetails&) { ++starts; };
  t.press(0, {100, 100});
  t.wait(std::chrono::milliseconds(50));
  t.release(0, {100, 100});
  t.wait(std::chrono::milliseconds(100));
  t.press(1, {110, 100});
  // The second touch is lifted after 100 of the 300 ms. The long wait after it would reveal a hold
  // timer that was left running.
  t.wait(std::chrono::milliseconds(100));
  t.release(1, {110, 100});
  t.wait(std::chrono::milliseconds(1000));
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(t.region->holdTapMoveRecognizer().isDragging());
}

TEST(TouchGesturesTest, ASecondTouch150PixelsAwayIsNotHeld) {
  Touch t;
  int starts = 0;
  t.region->holdTapMoveRecognizer().onHoldDragStart = [&](const DragStartDetails&) { ++starts; };
  t.press(0, {100, 100});
  t.wait(std::chrono::milliseconds(50));
  t.release(0, {100, 100});
  t.wait(std::chrono::milliseconds(100));
  // Moved 150 pixels from the first tap, past the limit of 100, and then held for 400 ms, so the
  // distance and not the time is what prevents the drag.
  t.press(1, {250, 100});
  t.wait(std::chrono::milliseconds(400));
  EXPECT_EQ(starts, 0);
  t.release(1, {250, 100});
}

TEST(TouchGesturesTest, APinchSendsScaleStepsAndEndsWithZeroAndARelease) {
  Touch t;
  // The fingers start 100 pixels apart and go to 200 and then 300, so there are two steps of
  // growth before both lift.
  t.touch().press(0, {300, 300}, t.region).press(1, {400, 300}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().move(0, {250, 300}, t.region).move(1, {450, 300}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().move(0, {200, 300}, t.region).move(1, {500, 300}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().release(0, {200, 300}, t.region).release(1, {500, 300}, t.region).commit();
  const auto pointers = t.pointers();
  ASSERT_GE(pointers.size(), 2u);
  for (const auto& p : pointers) EXPECT_NE(p.find(R"("t":"scale")"), std::string::npos) << p;
  EXPECT_EQ(pointers.back(), R"({"k":"touch","v":{"t":"scale","v":0}})");
  // The first message must carry a real step. If every one were the closing zero, the checks above
  // would still pass.
  EXPECT_NE(pointers.front(), pointers.back());
  const auto mice = t.sentUntil("up left");
  EXPECT_NE(std::find(mice.begin(), mice.end(), "up left"), mice.end());
}

TEST(TouchGesturesTest, APinchOnTheCameraPageSendsNothing) {
  Touch t("Windows", /*camera=*/true);
  t.touch().press(0, {300, 300}, t.region).press(1, {400, 300}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().move(0, {200, 300}, t.region).move(1, {500, 300}, t.region).commit();
  t.wait(std::chrono::milliseconds(20));
  t.touch().release(0, {200, 300}, t.region).release(1, {500, 300}, t.region).commit();
  // Waits past the time limits of the tap and long-press recognisers, so a late message would
  // show. On this page even the closing left release is left out.
  t.wait(std::chrono::milliseconds(600));
  EXPECT_TRUE(t.pointers().empty());
  for (const auto& s : t.sent()) EXPECT_NE(s, "up left");
}

TEST(TouchGesturesTest, ThreeFingersDownTenPixelsScrollOneStepExceptOnAndroid) {
  for (const char* platform : {"Windows", "Android"}) {
    Touch t(platform);
    t.touch().press(0, {300, 300}, t.region).press(1, {350, 300}, t.region).press(2, {400, 300}, t.region).commit();
    t.wait(std::chrono::milliseconds(20));
    // Past the pan slop first, then one update of 10 pixels down.
    t.touch().move(0, {300, 340}, t.region).move(1, {350, 340}, t.region).move(2, {400, 340}, t.region).commit();
    // Reads and drops what the first 40 pixels caused, so the count below covers the last update
    // alone.
    t.sent();
    // From 340 to 350 on all three fingers is the 10 pixels of one step: one wheel message for
    // Windows and none for Android.
    t.touch().move(0, {300, 350}, t.region).move(1, {350, 350}, t.region).move(2, {400, 350}, t.region).commit();
    const auto sent = t.sent();
    const auto wheels = std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.starts_with("wheel"); });
    EXPECT_EQ(wheels, std::string(platform) == "Android" ? 0 : 1) << platform;
    t.touch().release(0, {300, 350}, t.region).release(1, {350, 350}, t.region).release(2, {400, 350}, t.region).commit();
  }
}

}  // namespace
}  // namespace tarnwick::app
