// The view editors of a session (custom scale, edge thickness, trackpad speed) and the window
// fit, against the stand-in core on the virtual clock; window-controller answers scripted.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "app/shell/shared_state.h"
#include "app/shell/widgets/quality_editors.h"
#include "app/frame/scale_controls.h"
#include "app/frame/screen_adjustor.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::session_controls_test {
namespace {

using testing::SessionWindow;
using Json = nlohmann::json;

// A session with one peer in a window, shared by the editor tests. The initializer of ffi runs
// once the SessionWindow base is built and before the constructor body, so the ids below are set
// on an open session.
struct Session : SessionWindow {
  std::shared_ptr<models::FFI> ffi = openSession("peer-1");
  Session() {
    shell().assetsRoot = TARNWICK_ASSETS_DIR;
    ffi->id = "peer-1";
    ffi->canvasModel().id = "peer-1";
    ffi->canvasModel().sessionId = ffi->sessionId();
  }
  void script(const std::string& call, const std::string& value, int times = 1) {
    const std::string plan = Json{{"value", value}}.dump();
    standin().script(call.c_str(), plan.c_str(), times);
  }
  // Filters by key, so writes of other options do not disturb the expected lists. The percents
  // stay in the order the core received them, which lets a test check the number of stores as well
  // as the last value.
  std::vector<std::string> storedPercents() {
    std::vector<std::string> out;
    for (const auto& c : callsOf("session_set_ui_option"))
      if (c["k"] == "custom_scale_percent") out.push_back(c["v"].get<std::string>());
    return out;
  }
  // False means the initial read did not finish while pumping. Tests assert on it before changing
  // anything, because the stored percent replaces the starting value when it arrives.
  bool read(CustomScaleMenuControls& editor) {
    return pumpUntil([&] { return editor.controls().initialValueRead(); });
  }
};

TEST(ScaleControlsTest, TheSliderPutsOneHundredPercentAtAThird) {
  using C = CustomScaleControls;
  // The scale is linear in two pieces that meet at a third: 5 to 100 below it, 100 to 1000 above.
  // Position 0.2 is 0.6 of the lower piece, so 5 + 0.6 * 95 = 62; percent 550 is halfway up the
  // upper piece, hence position 2/3.
  EXPECT_EQ(C::_mapPosToPercent(1.0 / 3), 100);
  EXPECT_EQ(C::_mapPosToPercent(0.2), 62);
  EXPECT_EQ(C::_mapPosToPercent(0), 5);
  EXPECT_EQ(C::_mapPosToPercent(-1), 5);
  EXPECT_EQ(C::_mapPosToPercent(1), 1000);
  EXPECT_NEAR(C::_mapPercentToPos(550), 2.0 / 3, 1e-12);
  EXPECT_DOUBLE_EQ(C::_mapPercentToPos(1), 0);
  EXPECT_DOUBLE_EQ(C::_mapPercentToPos(5000), 1);
  // Positions close to a third snap to it, so 100 percent can be hit by hand: 0.338 is about 0.005
  // away and snaps, 0.34 is about 0.007 away and stays. Unsnapped, 0.34 gives 100 + 900 * 0.01 =
  // 109.
  EXPECT_DOUBLE_EQ(C::_snapNormalizedPos(0.338), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::_snapNormalizedPos(0.34), 0.34);
  EXPECT_EQ(C::_mapPosToPercent(C::_snapNormalizedPos(0.34)), 109);
  EXPECT_DOUBLE_EQ(C::_snapNormalizedPos(1.2), 1);
  EXPECT_DOUBLE_EQ(C::_snapNormalizedPos(-0.2), 0);
}

TEST(ScaleControlsTest, TheStoredPercentIsReadAfterTheFirstFrameAndReadsClampedOrAsOneHundred) {
  const struct {
    const char* stored;
    int shown;
  } cases[] = {{"2000", 1000}, {"abc", 100}, {"3", 5}, {"250", 250}};
  for (const auto& c : cases) {
    Session s;
    s.script("session_get_ui_option", c.stored);
    CustomScaleMenuControls editor(s.shell(), s.ffi);
    // Until the stored value has been read the editor stands at 100, whatever is stored. This has
    // to be checked before the first pumping.
    EXPECT_EQ(editor.controls().scaleValue(), 100);
    ASSERT_TRUE(s.read(editor));
    EXPECT_EQ(editor.controls().scaleValue(), c.shown) << c.stored;
    // The slider counts 995 steps over the normalized position, not percents. For 250 the position
    // is 1/3 + (150 / 900) * 2/3 = 0.444, which rounds to step 442.
    EXPECT_EQ(editor.slider()->value(), std::lround(CustomScaleControls::_mapPercentToPos(c.shown) * 995));
  }
}

TEST(ScaleControlsTest, NudgesStopAtTheLimits) {
  Session s;
  s.script("session_get_ui_option", "5");
  std::vector<int> told;
  CustomScaleMenuControls editor(s.shell(), s.ffi, [&](int p) { told.push_back(p); });
  ASSERT_TRUE(s.read(editor));
  editor.minusButton()->click();
  EXPECT_EQ(editor.controls().scaleValue(), 5);
  editor.controls().onSliderChanged(1);
  editor.plusButton()->click();
  EXPECT_EQ(editor.controls().scaleValue(), 1000);
  // The callback hears of a nudge even when the limit leaves the value unchanged: 5 from the minus
  // button, 1000 from the slider, 1000 again from the plus button. The initial read is not
  // reported.
  EXPECT_EQ(told, (std::vector<int>{5, 1000, 1000}));
}

TEST(ScaleControlsTest, ThreeChangesWithinTheDelayStoreTheLastOnceAndSwitchToCustom) {
  Session s;
  s.script("session_get_ui_option", "100");
  s.script("session_get_view_style", "adaptive");
  std::vector<int> told;
  CustomScaleMenuControls editor(s.shell(), s.ffi, [&](int p) { told.push_back(p); });
  ASSERT_TRUE(s.read(editor));
  // Every change restarts the 300 ms delay. The last one comes 200 ms after the first, and the
  // store still waits a full 300 ms from there: nothing at 299, the store at 300.
  editor.controls().onSliderChanged(0.2);
  s.advance(std::chrono::milliseconds(100));
  editor.controls().onSliderChanged(0.5);
  s.advance(std::chrono::milliseconds(100));
  editor.controls().onSliderChanged(0.338);
  s.advance(std::chrono::milliseconds(299));
  EXPECT_TRUE(s.storedPercents().empty());
  s.advance(std::chrono::milliseconds(1));
  // The style is written after the percent, so once the style call has been seen the percent must
  // already be among the recorded calls.
  ASSERT_TRUE(s.pumpUntil([&] { return !s.callsOf("session_set_view_style").empty(); }));
  EXPECT_EQ(s.storedPercents(), std::vector<std::string>{"100"});
  EXPECT_EQ(s.callsOf("session_set_view_style").front()["value"], "custom");
  // The result of this wait is left unchecked, since the comparison below fails with the actual
  // list. The positions 0.2, 0.5 and 0.338 report 62, 325 and the snapped 100.
  s.pumpUntil([&] { return told.size() == 4; });
  EXPECT_EQ(told, (std::vector<int>{62, 325, 100, 100}));  // the last after the apply
}

TEST(ScaleControlsTest, AChangeIsAppliedEvenWhenTheMenuClosesBeforeTheDelay) {
  Session s;
  s.script("session_get_ui_option", "100");
  s.script("session_get_view_style", "custom");
  {
    // The inner scope destroys the editor 100 ms into the 300 ms delay. The pending change must be
    // applied by that destruction, not dropped along with the timer.
    CustomScaleMenuControls editor(s.shell(), s.ffi);
    ASSERT_TRUE(s.read(editor));
    editor.controls().nudgeScale(+1);
    s.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(s.pumpUntil([&] { return !s.storedPercents().empty(); }));
  EXPECT_EQ(s.storedPercents(), std::vector<std::string>{"101"});
  // The canvas re-reads the style at the end of the apply.
  ASSERT_TRUE(s.pumpUntil([&] { return s.callsOf("session_get_view_style").size() >= 2; }));
  EXPECT_TRUE(s.callsOf("session_set_view_style").empty());  // already "custom"
  // Runs well past the original delay to show that the change applied on closing is not stored a
  // second time.
  s.advance(std::chrono::seconds(1));
  EXPECT_EQ(s.storedPercents().size(), 1u);
}

TEST(ScaleControlsTest, AChangeWhoseWindowClosesWhileTheCoreStoresItGoesNoFurther) {
  Session s;
  s.script("session_get_ui_option", "100");
  {
    CustomScaleMenuControls editor(s.shell(), s.ffi);
    ASSERT_TRUE(s.read(editor));
    editor.controls().nudgeScale(+1);
  }  // closing the menu applies the change: its store is on its way to the core
  // Counted after the editor is gone, so that reads made up to here do not matter; the test is
  // about reads that would follow the store.
  const size_t styleReads = s.callsOf("session_get_view_style").size();
  // The window goes before the core answers, while its aggregate is still held (as a closing
  // aggregate holds itself until the core has answered its close).
  s.window = nullptr;
  s.root.reset();
  // A fixed number of turns, because the test expects nothing further to happen and so has no
  // condition to wait for.
  for (int turn = 0; turn < 20; ++turn) s.env.pump();
  EXPECT_EQ(s.storedPercents(), std::vector<std::string>{"101"});
  EXPECT_EQ(s.callsOf("session_get_view_style").size(), styleReads);
  EXPECT_TRUE(s.callsOf("session_set_view_style").empty());
}

TEST(ScaleControlsTest, TheValueThumbShowsTheValueWithItsUnit) {
  Session s;
  EdgeThicknessControl edge(s.shell(), 100, {});
  // Halfway between the limits 20 and 150 is 20 + 0.5 * 130 = 85.
  EXPECT_EQ(edge.slider()->thumb().label(0.5), "85px");
  EXPECT_EQ(edge.slider()->value(), 100);
  std::vector<double> seen;
  EdgeThicknessControl told(s.shell(), 20, [&](double v) { seen.push_back(v); });
  // One above the upper limit: the value is held at 150 and reported once. Building the control
  // with 20 reports nothing.
  told.slider()->setValue(151);
  EXPECT_EQ(seen, std::vector<double>{150});
  // This thumb gets its own mapping, so the label follows the two-piece scale. A third reads 100%,
  // where a straight line from 5 to 1000 would give about 337.
  RectValueThumbShape scale{5, 1000, 52, 24, 4, "%", [](double t) { return double(CustomScaleControls::_mapPosToPercent(t)); }};
  EXPECT_EQ(scale.label(1.0 / 3), "100%");
  EXPECT_EQ(scale.preferredSize(), QSizeF(52, 24));
}

TEST(TrackpadSpeedTest, TypingSubmittingAndTheSlider) {
  Session s;
  // The settings card: only the debounced hand-on.
  auto value = std::make_shared<int>(100);
  std::vector<int> handed;
  TrackpadSpeedWidget card(s.shell(), value, [&](int v) { handed.push_back(v); }, {}, {});
  EXPECT_EQ(card.field()->text(), "100");
  card.field()->clear();
  QTest::keyClicks(card.field(), "5");
  EXPECT_EQ(*value, 100);  // not a speed yet
  // Submitting is what forces the typed 5 up to the lower limit of 10 and rewrites the field. The
  // hand-on then waits a full second, which the 999 + 1 ms below pins down.
  QTest::keyClick(card.field(), Qt::Key_Return);
  EXPECT_EQ(*value, 10);
  EXPECT_EQ(card.field()->text(), "10");
  s.advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(handed.empty());
  s.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(handed, std::vector<int>{10});
  card.field()->clear();
  QTest::keyClicks(card.field(), "250");
  EXPECT_EQ(*value, 250);  // at once, not handed on
  s.advance(std::chrono::seconds(2));
  EXPECT_EQ(handed, std::vector<int>{10});
  // 504 lies between two steps and lands on 500; the field follows the slider.
  card.slider()->setValue(504);  // 99 steps of 10
  EXPECT_EQ(*value, 500);
  EXPECT_EQ(card.field()->text(), "500");

  // The dialog: it takes the text and does the submitting itself.
  auto speed = std::make_shared<int>(100);
  std::vector<std::string> texts, submitted;
  TrackpadSpeedWidget dialog(
      s.shell(), speed, {}, [&](const std::string& t) { texts.push_back(t); }, [&](const std::string& t) { submitted.push_back(t); });
  dialog.field()->clear();
  QTest::keyClicks(dialog.field(), "7");
  // With a submit callback the widget passes the raw text on: "7" is neither raised to 10 nor
  // written to the shared speed, which stays at 100.
  QTest::keyClick(dialog.field(), Qt::Key_Return);
  EXPECT_EQ(submitted, std::vector<std::string>{"7"});
  EXPECT_EQ(*speed, 100);
  EXPECT_EQ(texts.back(), "7");
}

// Adds a scripted window controller to the session. The answers read frame, work and factor when
// they are called, so a test can change these after construction and the next question sees the
// new values.
struct Fit : Session {
  QRectF frame{100, 100, 1000, 800};  // the window, physical pixels
  QRectF work{0, 0, 1920, 1040};
  double factor = 1;
  std::vector<QRectF> framesSet;
  ScreenAdjustor adjustor;
  bool exited = false;
  static engine::EncodableValue rect(QRectF r) {
    engine::EncodableMap m;
    m[engine::EncodableValue("left")] = engine::EncodableValue(r.left());
    m[engine::EncodableValue("top")] = engine::EncodableValue(r.top());
    m[engine::EncodableValue("width")] = engine::EncodableValue(r.width());
    m[engine::EncodableValue("height")] = engine::EncodableValue(r.height());
    return engine::EncodableValue(std::move(m));
  }
  Fit() : adjustor(ffi, [this] { exited = true; }) {
    RemoteCountState::init(shell());
    host.rootWidget()->resize(1000, 800);
    ffi->ffiModel().rect = models::Rect{0, 0, 1280, 720};
    auto& answers = host.recorder().answers;
    answers["getFrame"] = [this](const engine::EncodableValue&) { return rect(frame); };
    answers["getWindowInfo"] = [this](const engine::EncodableValue&) {
      engine::EncodableMap screen;
      screen[engine::EncodableValue("frame")] = rect(QRectF(0, 0, 1920, 1080));
      screen[engine::EncodableValue("visibleFrame")] = rect(work);
      screen[engine::EncodableValue("scaleFactor")] = engine::EncodableValue(factor);
      engine::EncodableMap info;
      info[engine::EncodableValue("screen")] = engine::EncodableValue(std::move(screen));
      return engine::EncodableValue(std::move(info));
    };
    answers["setFrame"] = [this](const engine::EncodableValue& args) {
      if (auto r = rectFrom(args)) framesSet.push_back(*r);
      return engine::EncodableValue(true);
    };
  }
  // Reads whole numbers, so a frame sent with any other number type shows up as -1 in the
  // comparison. Arguments that are not a map give no rectangle, and setFrame then records nothing.
  static std::optional<QRectF> rectFrom(const engine::EncodableValue& v) {
    const auto* m = v.getIf<engine::EncodableMap>();
    if (!m) return std::nullopt;
    auto n = [m](const char* k) {
      const int64_t* v = m->at(engine::EncodableValue(k)).getIf<int64_t>();
      return v ? double(*v) : -1.0;
    };
    return QRectF(n("left"), n("top"), n("width"), n("height"));
  }
  // The screen is read first because the fit is computed against the work area and scale it
  // delivers. An empty result means that the fit was refused.
  std::optional<QRectF> wanted(bool forMenu = false) {
    QCoro::waitFor(adjustor.updateScreen());
    return QCoro::waitFor(adjustor._getAdjustedWindowFrame(QSizeF(host.rootWidget()->size()), forMenu));
  }
};

TEST(WindowFitTest, TheWindowFitsTheDisplaysCentredOnItselfWithItsChrome) {
  Fit f;
  // Chrome 0 by 0 (frame 1000 x 800 around a view of the same size); a 28-pixel tab bar.
  const auto frame = f.wanted();
  ASSERT_TRUE(frame);
  // The height is 720 + 28 = 748. Centring 1280 on a window 1000 wide at 100 gives a left edge of
  // 100 - 140 = -40, which is moved to 0; the top becomes 126.
  EXPECT_EQ(*frame, QRectF(0, 100 + (800 - 748) / 2.0, 1280, 748));  // centred, then moved inside from the left
}

TEST(WindowFitTest, TooSmallAndTooLargeAreRefusedNotShrunk) {
  Fit small;
  small.ffi->ffiModel().rect = models::Rect{0, 0, 250, 200};
  EXPECT_FALSE(small.wanted());
  Fit large;
  large.ffi->ffiModel().rect = models::Rect{0, 0, 1921, 720};
  EXPECT_FALSE(large.wanted());
  Fit tall;
  // With the tab bar this needs 1013 + 28 = 1041 pixels, one more than the work area is high. The
  // 1921 above is likewise one too wide.
  tall.ffi->ffiModel().rect = models::Rect{0, 0, 1280, 1040 - 27};
  EXPECT_FALSE(tall.wanted());
}

TEST(WindowFitTest, AWindowNearTheRightEdgeIsMovedInside) {
  Fit f;
  f.frame = QRectF(1500, 100, 400, 800);
  // The view shrinks with the frame, which keeps the chrome at zero. Centring would put the left
  // edge at 1500 - 440 = 1060 and the right at 2340, so the window moves left to 640.
  f.host.rootWidget()->resize(400, 800);
  const auto frame = f.wanted();
  ASSERT_TRUE(frame);
  EXPECT_DOUBLE_EQ(frame->left() + frame->width(), 1920);
  EXPECT_DOUBLE_EQ(frame->width(), 1280);
}

TEST(WindowFitTest, OfferedOnlyForOneSessionInTheOriginalStyle) {
  Fit f;
  f.script("session_get_view_style", "adaptive");
  EXPECT_FALSE(QCoro::waitFor(f.adjustor.isWindowCanBeAdjusted(nullptr)));
  f.script("session_get_view_style", "original");
  EXPECT_TRUE(QCoro::waitFor(f.adjustor.isWindowCanBeAdjusted(nullptr)));
  // The style stays "original" for this last question, so the session count of 2 alone turns the
  // answer to no.
  RemoteCountState::find(f.shell())->set(2);
  f.script("session_get_view_style", "original");
  EXPECT_FALSE(QCoro::waitFor(f.adjustor.isWindowCanBeAdjusted(nullptr)));
}

TEST(WindowFitTest, AHiddenWindowIsNotFittedAndSaysSo) {
  Fit f;
  // Without an answer to getFrame the window counts as hidden, while the screen information is
  // still available.
  f.host.recorder().answers.erase("getFrame");
  EXPECT_FALSE(f.wanted());
  EXPECT_TRUE(f.logged("Failed to get frame of window 1, it may be hidden"));
}

TEST(WindowFitTest, FittingFromFullScreenLeavesItWaitsAndSizesFromTheNewView) {
  Fit f;
  f.window->stateGlobal().fullscreen.set(true);
  f.window->stateGlobal().maximized.set(true);
  auto task = f.adjustor.doAdjustWindow(nullptr);
  ASSERT_TRUE(f.pumpUntil([&] { return f.exited; }));
  EXPECT_TRUE(f.framesSet.empty());
  // The exit callback just sets a flag, so the test itself plays the window leaving full screen:
  // state first, then a smaller view. The sizes must come from after the 700 ms wait.
  f.window->stateGlobal().fullscreen.set(false);
  f.host.rootWidget()->resize(1000, 772);
  f.frame = QRectF(100, 100, 1000, 800);  // 28 of chrome now
  f.advance(std::chrono::milliseconds(699));
  EXPECT_TRUE(f.framesSet.empty());
  f.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(f.pumpUntil([&] { return !f.framesSet.empty(); }));
  // The chrome is 800 - 772 = 28, measured on the new view. Together with the remote height and
  // the tab bar that makes 720 + 28 + 28 = 776.
  EXPECT_EQ(f.framesSet.front().size(), QSizeF(1280, 748 + 28));
  EXPECT_FALSE(f.window->stateGlobal().maximized.get());
}

}  // namespace
}  // namespace tarnwick::app::session_controls_test
