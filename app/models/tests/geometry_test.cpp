// The canvas's view styles and edge scrolling, the window-coordinate records, the mapping of
// window points to the peer's displays and the cursor shapes, against the stand-in core on
// the virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/shared_state.h"
#include "app/models/custom_scale_base.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/remote_window_coords.h"
#include "app/window/state_global.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app::models {
namespace {

using testing::SessionWindow;

// Opens a session whose window size and pixel ratio come from plain members, so a test can change
// either and lay out again. The sources capture this, so the object must stay where it was built.
struct Geometry : SessionWindow {
  std::shared_ptr<FFI> ffi;
  QSizeF windowSize{1600, 928};  // a canvas of 1600 x 900 under the 28-pixel tab bar
  double ratio = 1.0;
  Geometry() {
    ffi = openSession("peer-1");
    ffi->id = "peer-1";
    canvas().id = "peer-1";
    canvas().windowSizeSource = [this] { return windowSize; };
    canvas().devicePixelRatioSource = [this] { return ratio; };
    // The peer's display is 1920 x 1080, the same shape as the 1600 x 900 canvas, so the adaptive
    // style fills it with no border.
    ffi->ffiModel().rect = Rect{0, 0, 1920, 1080};
  }
  CanvasModel& canvas() { return ffi->canvasModel(); }
  CursorModel& cursor() { return ffi->cursorModel(); }
  void option(const std::string& call, const std::string& value) {
    const std::string plan = nlohmann::json{{"value", value}}.dump();
    standin().script(call.c_str(), plan.c_str(), 1);
  }
  // Scripts the core's answer and then waits for the whole update, so the canvas can be checked on
  // the next line. Further options, such as the custom percent, must be scripted before this call.
  void viewStyle(const std::string& style) {
    option("session_get_view_style", style);
    QCoro::waitFor(canvas().updateViewStyle(false));
  }
};

TEST(GeometryTest, TheViewStylesScaleAndCentreTheDisplays) {
  Geometry g;
  g.viewStyle("adaptive");
  // Both ratios agree, 1600/1920 and 900/1080 being 0.8333, so the image touches all four edges
  // and x is 0.
  EXPECT_NEAR(g.canvas().scale, 1600.0 / 1920, 1e-9);
  EXPECT_DOUBLE_EQ(g.canvas().x, 0);
  EXPECT_FALSE(g.canvas().imageOverflow.get());

  g.ratio = 1.5;
  g.viewStyle("original");
  // The original style shows one peer pixel per screen pixel, so the scale is 1 / 1.5. The image
  // is then 1280 logical pixels wide, which is 1920 on the screen.
  EXPECT_NEAR(g.canvas().scale, 2.0 / 3, 1e-9);
  EXPECT_NEAR(1920 * g.canvas().scale, 1280, 1e-9);

  g.ratio = 2;
  g.option("session_get_ui_option", "150");
  g.viewStyle("custom");
  // The custom percent is divided by the pixel ratio as well: 1.5 / 2 = 0.75.
  EXPECT_DOUBLE_EQ(g.canvas().scale, 0.75);
  EXPECT_FALSE(g.canvas().imageOverflow.get());  // 1440 x 810 in 1600 x 900
}

TEST(GeometryTest, AnUnchangedStyleIsSkippedUnlessTheRatioMovedOrItIsCustom) {
  Geometry g;
  g.ratio = 1.0;
  g.viewStyle("original");
  g.canvas().x = 7;  // any re-layout recentres
  g.viewStyle("original");
  // Style, sizes and ratio are unchanged, so the update is skipped and the value set by hand
  // survives.
  EXPECT_EQ(g.canvas().x, 7);
  g.ratio = 1.25;
  g.viewStyle("original");
  // At a ratio of 1.25 the image is 1920 / 1.25 = 1536 wide, so centring it in 1600 moves x away
  // from 7.
  EXPECT_NE(g.canvas().x, 7);
  g.canvas().scrollX = 0.5;
  g.viewStyle("adaptive");  // another style resets the fractions
  EXPECT_EQ(g.canvas().scrollX, 0);
}

TEST(GeometryTest, ViewStylesAgreeToTheHundredth) {
  // To two decimals a and b are both 1280.00 while c is 1280.01, so noise in the window size does
  // not count as a new style.
  const ViewStyle a{"original", 1280.001, 720, 1920, 1080}, b{"original", 1280.004, 720, 1920, 1080},
      c{"original", 1280.006, 720, 1920, 1080};
  EXPECT_EQ(a, b);
  // Equal styles must hash alike, or a hashed container could miss one that compares equal.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(b, c);
}

TEST(GeometryTest, CustomScalePercentsAreReadAndClamped) {
  struct Row {
    // Percents are held between 5 and 1000. Text that is not a whole number gives 100, so "12.5"
    // is not cut down to 12.
    const char* text;
    int percent;
  } rows[] = {{"150", 150}, {"2000", 1000}, {"1", 5}, {"abc", 100}, {"", 100}, {"12.5", 100}};
  for (const auto& row : rows) EXPECT_EQ(parseCustomScalePercent(row.text), row.percent) << row.text;
  EXPECT_DOUBLE_EQ(percentToScale(150), 1.5);
}

TEST(GeometryTest, FullScreenGivesTheCanvasTheWholeWindow) {
  Geometry g;
  EXPECT_EQ(g.canvas().getSize(), QSizeF(1600, 900));
  g.ffi->stateGlobal().fullscreen.set(true);
  EXPECT_EQ(g.canvas().topToEdge(), 0);
  EXPECT_EQ(g.canvas().getSize(), QSizeF(1600, 928));
  g.windowSize = QSizeF(10, 10);
  g.ffi->stateGlobal().fullscreen.set(false);
  // 10 - 28 would be negative, so the height stops at 0 while the width stays as it is.
  EXPECT_EQ(g.canvas().getSize(), QSizeF(10, 0));  // a minimised window is smaller than its chrome
}

TEST(GeometryTest, PointerFollowingPanShowsTheImagePointUnderThePointer) {
  Geometry g;
  g.ffi->ffiModel().rect = Rect{0, 0, 2000, 1000};
  g.canvas().size = QSizeF(1000, 1000);
  g.canvas().moveDesktopMouse(500, 10);
  // Halfway across the canvas must show the middle of the image: point 1000 of 2000 belongs under
  // 500, so x = 500 - 1000.
  EXPECT_EQ(g.canvas().x, -500);
  g.canvas().x = 0;
  g.ffi->ffiModel().rect = Rect{0, 0, 800, 600};
  // An image that fits needs no panning, so x must stay at the 0 set above.
  g.canvas().moveDesktopMouse(500, 10);  // no larger than the canvas
  EXPECT_EQ(g.canvas().x, 0);
}

TEST(GeometryTest, ScrollFractionsOfNothingAreZero) {
  Geometry g;
  // The fraction is the offset over the whole scrolled length, here 0 / 0; without a check it
  // would be NaN and spread into the layout.
  g.canvas().horizontal.position = ScrollPosition{0, 0, 0};
  g.canvas().updateScrollPercent();
  EXPECT_EQ(g.canvas().scrollX, 0);
  g.canvas().setScrollPercent(std::nan(""), INFINITY);
  EXPECT_EQ(g.canvas().scrollX, 0);
  EXPECT_EQ(g.canvas().scrollY, 0);
}

// Starts near the right end: offset 90 of at most 100 with a view of 1000, so 10 is left to scroll
// sideways, and nothing vertically. The fallback scroller is set up before the edge scroll is
// armed.
struct EdgeScroll : Geometry {
  EdgeScroll() {
    canvas().size = QSizeF(1000, 800);
    canvas().horizontal.position = ScrollPosition{90, 100, 1000};
    canvas().vertical.position = ScrollPosition{0, 0, 800};
    canvas().initializeEdgeScrollFallback();
    canvas().rearmEdgeScroll();
  }
  void bumpAnswers(bool moved) {
    // Sets the window side's reply to a pointer bump: true when the pointer was moved, false when
    // it could not be.
    host.recorder().answers["invoke"] = [moved](const engine::EncodableValue&) { return engine::EncodableValue(moved); };
  }
  void at(double x, double y) { QCoro::waitFor(canvas().edgeScrollMouse(x, y)); }
  // Picks the bumps out of the recorded calls by method name and returns their argument text in
  // the order they were made.
  std::vector<std::string> bumps() {
    std::vector<std::string> out;
    for (const auto& c : host.recorder().calls)
      if (c.method == "invoke")
        if (const auto* m = c.arguments.getIf<engine::EncodableMap>())
          if (m->at(engine::EncodableValue("method")) == engine::EncodableValue("bump_mouse"))
            out.push_back(*m->at(engine::EncodableValue("arguments")).getIf<std::string>());
    return out;
  }
};

TEST(GeometryTest, EdgeScrollingStartsOnlyAfterTheInnerZoneAndClampsTheStep) {
  EdgeScroll g;
  g.bumpAnswers(true);
  g.at(950, 400);  // entered across the right border
  // The pointer came in through the border without having been in the middle, so it must not
  // scroll yet; otherwise just entering the window would move the view.
  EXPECT_EQ(g.canvas().edgeScrollState, EdgeScrollState::armed);
  EXPECT_TRUE(g.bumps().empty());
  g.at(500, 400);
  EXPECT_EQ(g.canvas().edgeScrollState, EdgeScrollState::active);
  g.at(950, 400);  // encroachment 50, but only 10 is left to scroll
  // The scroll step is cut from 50 to the 10 that is left, and the pointer is pushed back by 11,
  // one more than the step. Going by the encroachment would throw the pointer much too far.
  ASSERT_EQ(g.bumps(), std::vector<std::string>{R"({"dx":-11,"dy":0})"});
  EXPECT_EQ(g.canvas().horizontal.position->offset, 100);
  // The fraction divides by the range and the view together, 100 + 1000.
  EXPECT_DOUBLE_EQ(g.canvas().scrollX, 100.0 / 1100);
}

TEST(GeometryTest, ARefusedBumpScrollsEveryFrameFromThenOn) {
  EdgeScroll g;
  // There is room for 1000 here, so the step limit of the test above does not blur the numbers
  // below.
  g.canvas().horizontal.position = ScrollPosition{0, 1000, 1000};
  g.bumpAnswers(false);
  g.at(500, 400);
  g.at(960, 400);  // encroachment 60
  EXPECT_FALSE(g.canvas().bumpMouseIsWorking);
  ASSERT_TRUE(g.canvas().edgeScrollFallback()->isRunning());
  g.advance(std::chrono::milliseconds(16));  // the first tick only records the time
  EXPECT_EQ(g.canvas().horizontal.position->offset, 0);
  g.advance(std::chrono::milliseconds(16));
  // The offset grows with the encroachment and the time passed: 60 * 16 * 0.1 / 16.67 = 5.76.
  // Scaling by time keeps the speed the same when ticks come late.
  EXPECT_NEAR(g.canvas().horizontal.position->offset, 60 * 16 * 0.1 / 16.666666666666668, 1e-9);
  g.at(961, 400);  // no second bump is tried
  // Once a bump was refused, bumpMouseIsWorking stays false and the scroller alone carries on.
  EXPECT_EQ(g.bumps().size(), 1u);
  g.at(500, 400);  // inward: the scroller stops
  EXPECT_FALSE(g.canvas().edgeScrollFallback()->isRunning());
  g.canvas().disableEdgeScroll();
  EXPECT_EQ(g.canvas().edgeScrollState, EdgeScrollState::inactive);
}

TEST(GeometryTest, LocalPointsMapToTheDisplaysAndTheVisibleRect) {
  Geometry g;
  g.canvas().x = -100;
  g.canvas().y = 0;
  g.canvas().scale = 0.5;
  g.cursor().displayOriginX = 1920;
  g.ffi->ffiModel().rect = Rect{1920, 0, 3840, 1080};
  const Vec2 p = g.cursor()._getNewPos(50, 10, 0);
  // The canvas offset is taken off, the scale divided out and the display's origin added: (50 +
  // 100) / 0.5 + 1920 = 2220, and 10 / 0.5 = 20.
  EXPECT_EQ(p, (Vec2{2220, 20}));
  g.canvas().size = QSizeF(1600, 900);
  const Rect visible = g.cursor().getVisibleRect();
  // The canvas's corners go through the same mapping: left 100 / 0.5 + 1920 = 2120, width 1600 /
  // 0.5 = 3200 and height 900 / 0.5 = 1800. The result is not cut to the display, which ends at
  // 3840 x 1080.
  EXPECT_EQ(visible, (Rect{2120, 0, 5320, 1800}));
  EXPECT_TRUE(g.cursor().isInRemoteRect({50, 10}));
  // 1500 maps to 1600 / 0.5 + 1920 = 5120, past the right edge at 3840.
  EXPECT_FALSE(g.cursor().isInRemoteRect({1500, 10}));  // in the canvas, beyond the last display
}

TEST(GeometryTest, PointsNearTheDisplaysSnapAndFartherOnesAreRefused) {
  const Rect r{0, 0, 1920, 1080};
  // In pointer mode a mouse point 3 or 4 outside snaps to the edge and one 6 outside is refused.
  // The right edge is 1920 for Windows but 1919, the last pixel, for Linux. A button release
  // passes unchanged, so a button pressed inside can still be let go outside, and so does touch.
  // Without pointer mode a point outside on one axis is pulled in however far it is, but one
  // outside on both is refused.
  struct Row {
    const char* platform;
    const char* kind;
    const char* type;
    int buttons;
    bool pointerMode;
    double x, y;
    std::optional<Vec2> expected;
  } rows[] = {
      {"Windows", "mouse", "", 0, true, 1923, 10, Vec2{1920, 10}},
      {"Linux", "mouse", "", 0, true, 1923, 10, Vec2{1919, 10}},
      {"Windows", "mouse", "", 1, true, 1926, 10, std::nullopt},
      {"Windows", "mouse", "up", 1, true, 1926, 10, Vec2{1926, 10}},
      {"Windows", "touch", "", 1, true, 3000, 10, Vec2{3000, 10}},
      {"Windows", "mouse", "", 1, false, 2500, 10, Vec2{1920, 10}},
      {"Windows", "mouse", "", 1, false, 2500, 2000, std::nullopt},
      {"Windows", "mouse", "", 1, true, -4, -3, Vec2{0, 0}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(InputModel::getPointInRemoteRect(row.pointerMode, row.platform, row.kind, row.type, r, row.buttons, row.x, row.y),
              row.expected)
        << row.platform << " " << row.x << "," << row.y << " " << row.type;
}

TEST(GeometryTest, WindowRecordsRoundTripAndRefuseIntegers) {
  RemoteWindowCoords c;
  c.windowRect = Rect{100, 50, 1380, 770};
  c.canvas.scrollStyle = ScrollStyle::scrollbar;
  c.canvas.size = QSizeF(800, 600);
  c.cursor.offset = {12.5, 3};
  c.remoteRect = Rect{0, 0, 1920, 1080};
  c.relativeOffset = {5, 5};
  const base::Json j = c.toJson();
  // A rect is written as left, top, width and height, not as right and bottom: 1380 - 100 = 1280
  // and 770 - 50 = 720. Whole numbers keep their ".0", which the reader needs to see them as
  // doubles.
  EXPECT_EQ(RemoteWindowCoords::rectToJson(c.windowRect).dump(), R"({"l":100.0,"t":50.0,"w":1280.0,"h":720.0})");
  EXPECT_EQ(j.dump().substr(0, 10), R"({"canvas":)");
  // Going through the text, not the object, also shows that the written numbers come back with the
  // type the reader asks for.
  auto back = RemoteWindowCoords::fromJson(base::Json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->windowRect, c.windowRect);
  EXPECT_EQ(back->canvas.scrollStyle, ScrollStyle::scrollbar);
  EXPECT_EQ(back->cursor.offset, c.cursor.offset);
  EXPECT_EQ(back->relativeOffset, Vec2{});  // filled by the receiver
  base::Json unknown = j;
  unknown["canvas"]["scrollStyle"] = "sideways";
  // An unknown style falls back to scrollauto, while a number of the wrong type or a missing field
  // below refuses the whole record.
  EXPECT_EQ(RemoteWindowCoords::fromJson(unknown)->canvas.scrollStyle, ScrollStyle::scrollauto);
  base::Json integer = j;
  integer["windowRect"]["l"] = 100;
  EXPECT_FALSE(RemoteWindowCoords::fromJson(integer));
  base::Json missing = j;
  missing["cursor"].erase("offset_y");
  EXPECT_FALSE(RemoteWindowCoords::fromJson(missing));
}

TEST(GeometryTest, AFrameIsInsideTheWindowInLogicalPixels) {
  Geometry g;
  g.canvas().devicePixelRatio = 2;
  // The frame is in physical pixels: at a ratio of 2 its 2000 x 1000 is 1000 x 500 in logical
  // ones, so 450 is inside and 501 is below it.
  g.cursor().windowRect = Rect{0, 0, 2000, 1000};
  EXPECT_TRUE(g.cursor()._isInCurrentWindow(900, 450));
  EXPECT_FALSE(g.cursor()._isInCurrentWindow(900, 501));
}

TEST(GeometryTest, PeerControlIsProtectedForASecondAfterThePeerMoves) {
  Geometry g;
  EXPECT_FALSE(g.cursor().isPeerControlProtected());
  const auto move = [&](const char* x) { g.cursor().updateCursorPosition(base::Json{{"x", x}, {"y", "5"}}, "peer-1"); };
  move("1");  // the first 2 s of a connection leave the activity time alone
  // This makes the second move fall 1.5 s after the first, still within the starting period, so
  // the position is taken over but no protection begins.
  g.advance(std::chrono::milliseconds(1500));
  move("2");
  EXPECT_FALSE(g.cursor().isPeerControlProtected());
  EXPECT_EQ(g.cursor().x, 2);
  // The third move comes 2.1 s after the first, so it is the first one to count as the peer's
  // activity.
  g.advance(std::chrono::milliseconds(600));
  move("3");
  g.advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(g.cursor().isPeerControlProtected());
  EXPECT_FALSE(g.cursor().takenBack);
  // The limit is exclusive: at 999 ms control is still protected, at exactly 1000 ms it is not.
  g.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(g.cursor().isPeerControlProtected());
}

TEST(GeometryTest, ATouchPadPanWalksTheCursorThenScrollsTheView) {
  Geometry g;
  g.ffi->ffiModel().waitingForFirstImage.set(false);
  g.ffi->ffiModel().rect = Rect{0, 0, 3000, 1000};
  g.canvas().size = QSizeF(1000, 1000);
  // The height is the canvas's 1000 plus the 28-pixel tab bar, so the window agrees with the size
  // set above.
  g.windowSize = QSizeF(1000, 1028);
  g.canvas().scale = 1;
  g.cursor().x = 100;
  g.cursor().y = 500;
  // The cursor goes from 100 to 300, short of the centre at 500, so the view has no reason to
  // move.
  QCoro::waitFor(g.cursor().updatePan({200, 0}, {0, 0}, false));  // left of the centre: only the cursor
  EXPECT_EQ(g.cursor().x, 300);
  EXPECT_EQ(g.canvas().x, 0);
  g.cursor().x = 600;
  QCoro::waitFor(g.cursor().updatePan({100, 0}, {0, 0}, false));  // past the centre: the view pans
  EXPECT_EQ(g.cursor().x, 700);
  // From 600 on, the cursor and the view both move by 100, so the cursor keeps its place on the
  // screen while the image slides below it.
  EXPECT_EQ(g.canvas().x, -100);
  EXPECT_FALSE(g.callsOf("session_send_mouse").empty());
}

// ---- Cursor shapes.

std::vector<uint8_t> pixels(int w, int h) { return std::vector<uint8_t>(size_t(w) * h * 4, 0x80); }

TEST(GeometryTest, The65thKeptShapeDropsTheOldestPixels) {
  Geometry g;
  // The current id matches none of the keys added below, so none of them is the cursor being
  // shown.
  g.cursor().setId("current");
  for (int i = 0; i < 65; ++i) QCoro::waitFor(g.cursor().updateCursorData("k" + std::to_string(i), 0, 0, 4, 4, pixels(4, 4)));
  EXPECT_EQ(g.cursor().keptIdsForTesting().size(), 64u);
  EXPECT_EQ(g.cursor().keptIdsForTesting().front(), "k1");
  // The oldest record stays in the map and gives up just its pixels, so the key is still known
  // after its shape is dropped.
  EXPECT_TRUE(g.cursor().dataForTesting().at("k0")->pixels.empty());
  EXPECT_FALSE(g.cursor().dataForTesting().at("k1")->pixels.empty());
  EXPECT_EQ(g.cursor().imageCountForTesting(), 1u);  // the remote cursor is hidden: one image
}

TEST(GeometryTest, ScalesAreLimitedAndABadOneWarnsOnce) {
  std::vector<std::string> log;
  const CursorLog sink = [&](const std::string& l) { log.push_back(l); };
  QImage big(1024, 256, QImage::Format_RGBA8888);
  big.fill(Qt::red);
  auto wide = makeCursorData("peer-1", "7", big, 0, 0);
  // The longer side decides: 1024 has to come down to 512, so the scale is 0.5 and the height
  // follows from 256 to 128.
  EXPECT_DOUBLE_EQ(checkUpdateScale(*wide, 1.0, sink), 0.5);
  EXPECT_EQ(wide->rasterWidth, 512);
  EXPECT_EQ(wide->rasterHeight, 128);
  QImage tiny(4, 4, QImage::Format_RGBA8888);
  tiny.fill(Qt::blue);
  auto small = makeCursorData("peer-1", "8", tiny, 2, 2);
  // A scaled 4 x 4 shape is raised to a side of 12, so 2.0 and 0.5 both become 3.0, and the hot
  // spot moves with it from 2 to 6. A scale of exactly 1 is left alone.
  EXPECT_DOUBLE_EQ(checkUpdateScale(*small, 2.0, sink), 3.0);
  EXPECT_EQ(small->rasterWidth, 12);
  EXPECT_DOUBLE_EQ(small->scaledHotx, 6);
  EXPECT_DOUBLE_EQ(checkUpdateScale(*small, 0.5, sink), 3.0);
  EXPECT_DOUBLE_EQ(checkUpdateScale(*small, 1.0, sink), 1.0);
  log.clear();
  for (double bad : {0.0, -1.0, double(INFINITY)}) EXPECT_DOUBLE_EQ(checkUpdateScale(*small, bad, sink), 1.0);
  EXPECT_EQ(log.size(), 1u);
  // Three bad scales in a row give one line, which names the first of them, 0.
  EXPECT_EQ(log[0], "Cursor 8: rejected scale 0 for 4x4; using 1 (maximum raster side 512).");
  checkUpdateScale(*small, 1.0, sink);
  checkUpdateScale(*small, -2.0, sink);
  EXPECT_EQ(log.size(), 2u);  // an accepted scale re-arms the warning
}

TEST(GeometryTest, NativeCursorsCarryThePeerIdWithoutTheLinkSecrets) {
  Geometry g;
  // The peer id may be a whole link with its key and password, so what follows the "?" must not
  // reach cursor names or log lines.
  g.cursor().peerId = "123456789?key=KEY&password=SECRET";
  g.cursor().setId("7");
  QCoro::waitFor(g.cursor().updateCursorData("7", 1, 1, 4, 4, pixels(4, 4)));
  ASSERT_TRUE(g.cursor().currentData());
  std::vector<std::string> debug;
  const std::string name = g.cursor().nativeKey(*g.cursor().currentData(), 1.0);
  // The instance number comes first in the name, which keeps two cursor models that show the same
  // shape from sharing a key.
  EXPECT_EQ(name, std::to_string(g.cursor().instanceNumber()) + "_123456789_7_40000000_40000000_4_4");
  buildCursorOfCache(g.cursor(), *g.cursor().customCursors(), g.cursor().currentData(), 1.0,
                     [&](const std::string& l) { debug.push_back(l); });
  for (const auto& l : debug) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  EXPECT_EQ(g.cursor().lastShownKey(), name);
}

TEST(GeometryTest, ADroppedShapeIsFetchedOnceAndAForgottenOneBecomesUnavailable) {
  Geometry g;
  g.pumpUntil([] { return true; });
  // A null value is the core's answer for a shape it no longer keeps.
  g.standin().script("session_get_cursor_shape", R"({"value": null})", 1);
  g.cursor().updateCursorId(base::Json{{"id", "9"}});
  g.cursor().updateCursorId(base::Json{{"id", "9"}});  // one fetch per key while one is in flight
  // The key is marked unavailable only when the answer arrives, so the test has to wait before it
  // counts the fetches.
  EXPECT_TRUE(g.pumpUntil([&] { return g.cursor().unavailableKey() == std::optional<std::string>("9"); }));
  EXPECT_EQ(g.callsOf("session_get_cursor_shape").size(), 1u);
  EXPECT_TRUE(g.logged("Cursor 9 is not kept by the core"));
  EXPECT_EQ(g.cursor().image(), nullptr);
  g.cursor().updateCursorId(base::Json{{"id", "9"}});  // no further fetch for an unavailable key
  EXPECT_EQ(g.callsOf("session_get_cursor_shape").size(), 1u);
}

TEST(GeometryTest, AShapeAskedForBeforeTheCursorsWereClearedMarksNothing) {
  Geometry g;
  g.pumpUntil([] { return true; });
  g.standin().script("session_get_cursor_shape", R"({"value": null})", 2);
  g.cursor().updateCursorId(base::Json{{"id", "9"}});
  ASSERT_EQ(g.callsOf("session_get_cursor_shape").size(), 1u);
  // Clearing while the fetch is under way makes its answer out of date. If that answer still
  // marked the key, the shape could not be asked for again.
  g.cursor().clear();
  // Once the first answer is in, asking again fetches again: it did not mark the key unavailable.
  EXPECT_TRUE(g.pumpUntil([&] {
    // Asking on each turn adds no fetch while one is in flight, so the count reaches 2 only after
    // the first answer is in.
    g.cursor().updateCursorId(base::Json{{"id", "9"}});
    return g.callsOf("session_get_cursor_shape").size() == 2u;
  }));
}

TEST(GeometryTest, TheForbiddenCursorIsNeverRecordedAsShown) {
  Geometry g;
  auto* forbidden = PredefinedCursor::forbiddenCursor().data();
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(PredefinedCursor::defaultCursor().data()->hotx, 16);
  buildCursorOfCache(g.cursor(), *g.cursor().customCursors(), forbidden, 1.0);
  // The model must not take the forbidden cursor for one of the peer's shapes, so the key of the
  // last one shown stays unset.
  EXPECT_FALSE(g.cursor().lastShownKey());
}

}  // namespace
}  // namespace tarnwick::app::models
