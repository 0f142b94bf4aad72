// The session picture: filtering by scale, the choice of layout, textures placed per display,
// the cross scroll views, the cursor over the picture and its scale, the painted remote
// cursor, the layout watcher and the relative-mouse badge, against the stand-in core on the
// virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPalette>
#include <QScrollBar>

#include "app/shell/shared_state.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/cursor_paint.h"
#include "app/frame/image_paint.h"
#include "app/frame/relative_mouse_mode_hint.h"
#include "app/pages/session/tests/remote_window_fixture.h"
#include "app/models/canvas_model.h"
#include "app/models/cursor_data.h"
#include "app/models/cursor_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/input_model.h"
#include "base/pixels/pixel_bands.h"
#include "app/models/relative_mouse_model.h"
#include "app/window/state_global.h"
#include "app/models/texture_model.h"
#include "app/native/corvexa_impl.h"
#include "app/models/tests/session_fixture.h"
#include "engine/bridge/texture_registry.h"
#include "engine/host_textures.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app::image_paint_test {
namespace {

using testing::SessionWindow;
using models::Display;
using models::Rect;
using models::ScrollStyle;
using Choice = ImagePaint::CursorChoice;

constexpr const char* kPaintPeer = "peer-1";

Rect bounds(const std::vector<Display>& displays) {
  Rect r{1e9, 1e9, -1e9, -1e9};
  for (const auto& d : displays) {
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + d.width);
    r.bottom = std::max(r.bottom, d.y + d.height);
  }
  return r;
}

struct Picture : SessionWindow {
  std::shared_ptr<models::FFI> ffi = openSession(kPaintPeer);
  std::shared_ptr<Reactive<bool>> zoom = std::make_shared<Reactive<bool>>(false);
  std::shared_ptr<Reactive<bool>> over = std::make_shared<Reactive<bool>>(false);
  std::shared_ptr<Reactive<bool>> keyboard = std::make_shared<Reactive<bool>>(true);
  std::shared_ptr<Reactive<bool>> moved = std::make_shared<Reactive<bool>>(false);
  double ratio = 1.0;
  std::unique_ptr<ImagePaint> view;

  explicit Picture(std::string platform = "Windows", std::vector<Display> displays = {Display{0, 0, 1920, 1080}}) {
    ffi->id = kPaintPeer;
    ffi->canvasModel().id = kPaintPeer;
    ffi->canvasModel().sessionId = ffi->sessionId();
    ffi->canvasModel().devicePixelRatioSource = [this] { return ratio; };
    auto& pi = *ffi->ffiModel().peerInfo;
    pi.platform = std::move(platform);
    pi.displays.set(std::move(displays));
    ffi->ffiModel().rect = bounds(pi.getCurDisplays());
  }
  ~Picture() { view.reset(); }
  ImagePaint& make(bool camera = false) {
    ImagePaintParams params;
    params.ffi = ffi;
    params.zoomCursor = zoom;
    params.cursorOverImage = over;
    params.keyboardEnabled = keyboard;
    params.remoteCursorMoved = moved;
    params.cameraView = camera;
    view = std::make_unique<ImagePaint>(std::move(params));
    view->resize(800, 600);
    return *view;
  }
  void canvas(double scale, std::string style = "adaptive", double x = 0, double y = 0) {
    auto& c = ffi->canvasModel();
    c.lastViewStyle.style = std::move(style);
    c.scale = scale;
    c.x = x;
    c.y = y;
    c.notifyListeners();
  }
  void showAll() {
    ffi->ffiModel().peerInfo->currentDisplay = -1;
    ffi->ffiModel().rect = bounds(ffi->ffiModel().peerInfo->getCurDisplays());
  }
  int cursorCalls(const std::string& method) const {
    int n = 0;
    for (const auto& call : host.recorderConst().calls) n += call.method == method;
    return n;
  }
};

TEST(ImagePaintTest, FilteringFollowsTheScale) {
  using Filter = ImagePainter::Filter;
  const struct {
    double scale;
    Filter filter;
  } cases[] = {{1.0, Filter::none},   {1.0005, Filter::none}, {0.9995, Filter::none}, {1.01, Filter::medium},
               {0.5, Filter::medium}, {10.0, Filter::medium}, {10.5, Filter::high}};
  for (const auto& c : cases) EXPECT_EQ(ImagePainter::filterFor(c.scale), c.filter) << c.scale;
}

TEST(ImagePaintTest, ThePainterDrawsAtTheTruncatedOffsetInScaledCoordinatesAndNothingForANaN) {
  QImage red(2, 2, QImage::Format_RGBA8888);
  red.fill(Qt::red);
  QImage canvas(20, 20, QImage::Format_RGBA8888);
  canvas.fill(Qt::black);
  {
    QPainter p(&canvas);
    ImagePainter(&red, 3.9, 1.2, 2.0).paint(p);  // drawn at (3, 1) scaled: (6..10, 2..6)
    ImagePainter(&red, std::nan(""), 0, 1.0).paint(p);
    ImagePainter(nullptr, 0, 0, 1.0).paint(p);
  }
  EXPECT_EQ(canvas.pixelColor(6, 2), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(9, 5), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(5, 2), QColor(Qt::black));
  EXPECT_EQ(canvas.pixelColor(10, 2), QColor(Qt::black));
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::black));
}

TEST(ImagePaintTest, TheScrollbarLayoutNeedsAnOverflowAndAStyleOtherThanScrollAuto) {
  Picture p;
  auto& view = p.make();
  auto& canvas = p.ffi->canvasModel();
  const struct {
    bool overflow;
    ScrollStyle style;
    ImagePaint::Layout layout;
  } cases[] = {{true, ScrollStyle::scrolledge, ImagePaint::Layout::scrollbar},
               {true, ScrollStyle::scrollbar, ImagePaint::Layout::scrollbar},
               {true, ScrollStyle::scrollauto, ImagePaint::Layout::scrollAuto},
               {false, ScrollStyle::scrollbar, ImagePaint::Layout::scrollAuto}};
  for (const auto& c : cases) {
    canvas.scrollStyle = c.style;
    canvas.imageOverflow.set(c.overflow);
    canvas.notifyListeners();
    EXPECT_EQ(view.layout(), c.layout) << c.overflow << " " << scrollStyleName(c.style);
    EXPECT_EQ(view.crossScrollbars() != nullptr, c.layout == ImagePaint::Layout::scrollbar);
  }
}

TEST(ImagePaintTest, AllDisplaysUseTexturesPlacedAgainstTheDisplaysRectangleAndDrawTheirFrames) {
  Picture p("Windows", {Display{0, 0, 1920, 1080}, Display{1920, 100, 1280, 1024}});
  p.showAll();
  ASSERT_FALSE(p.ffi->imageModel().useTextureRender());
  auto& view = p.make();
  p.canvas(0.25, "adaptive", 10, 20);
  EXPECT_TRUE(view.usesTextures());
  const auto rects = view.textureRectsForTesting();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], QRectF(10, 20, 480, 270));
  EXPECT_EQ(rects[1], QRectF(490, 45, 320, 256));

  // The second display's texture holds a green frame: it shows where that display lies.
  engine::TextureRegistry registry;
  engine::setTextureRegistryForTesting(p.host, &registry);
  const int64_t id = registry.registerTexture();
  std::vector<uint8_t> green(4 * 4 * 4);
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
  registry.find(id)->update(green, 4, 4);
  p.ffi->textureModel().ensureControl(1).setRgbaTextureId(id);
  p.ffi->textureModel().framesPresented.notifyListeners();
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(600, 150), QColor(0, 255, 0));
  EXPECT_EQ(shot.pixelColor(200, 150), QColor(Qt::black));  // the first display has no texture yet
  EXPECT_TRUE(p.ffi->textureModel().controls().contains(0));  // yet its control exists
  engine::setTextureRegistryForTesting(p.host, nullptr);
}

// The texture is written into the window without the black under it being painted first: a
// frame with see-through pixels still shows them as over black, not over the frame before, and
// the rest of the view stays black.
TEST(ImagePaintTest, AOneDisplayTextureShowsItsFrameAsOverBlackWithBlackAroundItFrameAfterFrame) {
  Picture p("Windows", {Display{0, 0, 4, 2}});
  p.showAll();
  auto& view = p.make();
  p.canvas(10.0, "original", 100, 50);
  ASSERT_EQ(view.textureRectsForTesting(), std::vector<QRectF>{QRectF(100, 50, 40, 20)});
  engine::TextureRegistry registry;
  engine::setTextureRegistryForTesting(p.host, &registry);
  const int64_t id = registry.registerTexture();
  p.ffi->textureModel().ensureControl(0).setRgbaTextureId(id);
  view.show();
  // The window's own pixels, as the paints left them: their colour as the screen shows it.
  auto shown = [&](int x, int y) {
    QBackingStore* store = view.window()->backingStore();
    if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image) return QColor();
    const auto& image = *static_cast<QImage*>(store->paintDevice());
    const QPoint at = view.paintedElement()->mapTo(view.window(), QPoint(x, y));
    return QColor(image.pixel(at) | 0xff000000u);
  };
  struct Frame {
    std::vector<uint8_t> rgba;  // 4 x 2 pixels
    std::vector<QColor> expected;
  };
  const std::vector<uint8_t> white(4 * 2 * 4, 255);
  const std::vector<Frame> frames = {
      {white, std::vector<QColor>(8, QColor(255, 255, 255))},
      // Opaque red, half see-through green, clear blue and then opaque colours again.
      {{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255,  //
        0, 0, 0, 255, 255, 255, 255, 255, 200, 100, 50, 255, 255, 0, 255, 64},
       {QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 0), QColor(10, 20, 30), QColor(0, 0, 0), QColor(255, 255, 255),
        QColor(200, 100, 50), QColor(64, 0, 64)}},
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    registry.find(id)->update(frames[f].rgba, 4, 2);
    p.ffi->textureModel().framesPresented.notifyListeners();
    QApplication::processEvents();
    for (int i = 0; i < 8; ++i) {
      const QColor got = shown(100 + (i % 4) * 10 + 5, 50 + (i / 4) * 10 + 5);
      EXPECT_EQ(got, frames[f].expected[static_cast<size_t>(i)]) << "frame " << f << " pixel " << i << ": " << got.name().toStdString();
    }
    for (const QPoint& outside : {QPoint(99, 60), QPoint(140, 60), QPoint(120, 49), QPoint(120, 70), QPoint(0, 0), QPoint(799, 599)})
      EXPECT_EQ(shown(outside.x(), outside.y()), QColor(Qt::black)) << "frame " << f << " at " << outside.x() << "," << outside.y();
  }
  view.hide();
  engine::setTextureRegistryForTesting(p.host, nullptr);
}

// Counts the paints of a widget and keeps the part each one drew.
class PaintRecorder final : public QObject {
 public:
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return QObject::eventFilter(watched, event);
  }
};

// At its own size a texture is written straight into the window: every pixel as the painter's
// own replacing paint writes it (see-through pixels premultiplied), and after the first frame
// only what a frame changed is painted again; a frame that lands between its notice and the
// paint still shows whole once the events are done.
TEST(ImagePaintTest, ATextureAtItsOwnSizeShowsWhatThePainterWouldAndRepaintsOnlyWhatFramesChanged) {
  constexpr int kW = 45, kH = 20;
  const QPoint offset(7, 5);
  Picture p("Windows", {Display{0, 0, kW, kH}});
  // No frames of the peer's own: a frame of the image path would paint everything again.
  p.env.control().setFrameRate(0);
  p.env.control().flush();
  QApplication::processEvents();
  p.showAll();
  auto& view = p.make();
  p.canvas(1.0, "original", offset.x(), offset.y());
  engine::TextureRegistry registry;
  engine::setTextureRegistryForTesting(p.host, &registry);
  const int64_t id = registry.registerTexture();
  p.ffi->textureModel().ensureControl(0).setRgbaTextureId(id);
  PaintRecorder paints;
  view.paintedElement()->installEventFilter(&paints);
  view.show();
  QApplication::processEvents();
  std::vector<uint8_t> frame(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    const uint8_t alpha = i % 5 == 0 ? static_cast<uint8_t>(i * 7) : 255;
    const uint8_t bytes[4] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(90 + i), static_cast<uint8_t>(200 - i), alpha};
    std::copy(bytes, bytes + 4, frame.begin() + i * 4);
  }
  // The window's pixels at the picture, and what the painter draws there over black.
  auto shown = [&] {
    QBackingStore* store = view.window()->backingStore();
    EXPECT_TRUE(store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image);
    const auto& image = *static_cast<QImage*>(store->paintDevice());
    return image.copy(QRect(view.paintedElement()->mapTo(view.window(), offset), QSize(kW, kH)));
  };
  auto drawn = [&](const QImage& like) {
    QImage out(kW, kH, like.format());
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), QImage(frame.data(), kW, kH, kW * 4, QImage::Format_RGBA8888));
    return out;
  };
  // The first pixel where two pictures differ, or none.
  auto firstDifference = [](const QImage& a, const QImage& b) -> std::string {
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y))
          return std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) + " for " + std::to_string(b.pixel(x, y));
    return a.size() == b.size() ? "none" : "the size";
  };
  auto present = [&] {
    registry.find(id)->update(frame, kW, kH);
    p.ffi->textureModel().framesPresented.notifyListeners();
  };
  auto pixel = [&](int x, int y) { return frame.data() + (y * kW + x) * 4; };
  struct Step {
    const char* what;
    std::function<void()> change;
    QRegion painted;  // in the picture's pixels
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}, QRegion(0, 0, kW, kH)},
      {"a block of see-through and opaque pixels", [&] {
         for (int y = 3; y < 5; ++y)
           for (int x = 10; x < 13; ++x) pixel(x, y)[0] = 1, pixel(x, y)[3] = static_cast<uint8_t>(x * 20);
       },
       QRegion(10, 3, 3, 2)},
      {"the same frame", [] {}, QRegion()},
      {"the last pixel", [&] { pixel(kW - 1, kH - 1)[2] = 0; }, QRegion(kW - 1, kH - 1, 1, 1)},
  };
  for (const auto& step : steps) {
    step.change();
    paints.regions.clear();
    present();
    QApplication::processEvents();
    const QImage shot = shown();
    EXPECT_EQ(firstDifference(shot, drawn(shot)), "none") << step.what;
    QRegion painted;
    for (const QRegion& r : paints.regions) painted += r.translated(-offset);
    EXPECT_EQ(painted, step.painted) << step.what;
  }
  // Two frames before a paint, the second after its notice asked for the first's part only.
  pixel(2, 2)[1] = 3;
  present();
  pixel(40, 15)[1] = 3;
  registry.find(id)->update(frame, kW, kH);
  // The rest comes by the window's own updates, no timer: a few turns of the loop (the canvas
  // would be laid out again on the virtual clock, so it stays still).
  bool whole = false;
  for (int turn = 0; turn < 10 && !whole; ++turn) {
    QApplication::processEvents();
    const QImage shot = shown();
    whole = firstDifference(shot, drawn(shot)) == "none";
  }
  EXPECT_TRUE(whole) << "the later frame whole";
  // Another texture in the display's place, its frame drawn already elsewhere (so unchanged
  // since), is all new to the window: the core switched the display's kind.
  const int64_t other = registry.registerTexture();
  for (size_t i = 0; i < frame.size(); i += 4) frame[i + 1] = 250, frame[i + 3] = 255;
  registry.find(other)->update(frame, kW, kH);
  registry.find(other)->readFrame([](const uint8_t*, int32_t, int32_t, engine::PixelTexture::Area) { return true; });
  p.ffi->textureModel().ensureControl(0).setRgbaTextureId(other);
  p.ffi->textureModel().framesPresented.notifyListeners();
  QApplication::processEvents();
  const QImage switched = shown();
  EXPECT_EQ(firstDifference(switched, drawn(switched)), "none") << "the other texture";
  view.hide();
  engine::setTextureRegistryForTesting(p.host, nullptr);
}

TEST(ImagePaintTest, ALinuxDisplayOfScaleTwoIsDrawnAtHalfSizeAndTracksTheCursorScale) {
  Picture p("Linux", {Display{0, 0, 1920, 1080, false, -1, -1, 1.0}, Display{1920, 0, 2560, 1440, false, -1, -1, 2.0}});
  p.showAll();
  auto& view = p.make();
  p.canvas(0.25, "adaptive");
  const auto rects = view.textureRectsForTesting();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[1], QRectF(480, 0, 320, 180));
  EXPECT_DOUBLE_EQ(view.cursorScale(), 1.0);
  QMouseEvent move(QEvent::MouseMove, QPointF(600, 50), QPointF(600, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.paintedElement(), &move);
  EXPECT_DOUBLE_EQ(view.trackedDisplayScale(), 2.0);
  EXPECT_DOUBLE_EQ(view.cursorScale(), 0.5);  // zoom off, all displays shown: 1 / 2
  p.zoom->set(true);
  EXPECT_DOUBLE_EQ(view.cursorScale(), 0.25 / 2);

  // The camera view leaves the sizes as they are and tracks nothing.
  Picture camera("Linux", {Display{0, 0, 1920, 1080, false, -1, -1, 1.0}, Display{1920, 0, 2560, 1440, false, -1, -1, 2.0}});
  camera.showAll();
  auto& plain = camera.make(true);
  camera.canvas(0.25, "adaptive");
  EXPECT_EQ(plain.textureRectsForTesting()[1], QRectF(480, 0, 640, 360));
  QCoreApplication::sendEvent(plain.paintedElement(), &move);
  EXPECT_DOUBLE_EQ(plain.trackedDisplayScale(), 1.0);
}

TEST(ImagePaintTest, TheCursorScaleTable) {
  const struct {
    const char* platform;
    double displayScale;
    bool zoom;
    const char* style;
    double scale, ratio, expected;
  } cases[] = {
      {"Windows", 1, true, "adaptive", 0.5, 1.5, 0.75},
      {"Windows", 1, false, "adaptive", 0.5, 1.5, 1.0},
      {"Windows", 1, true, "original", 0.5, 1.5, 1.0},
      {"Mac OS", 2, false, "adaptive", 0.5, 2.0, 2.0},
      {"Mac OS", 2, false, "custom", 0.5, 2.0, 2.0},
      {"Mac OS", 2, true, "adaptive", 0.5, 2.0, 0.5 * 2 * 2},
      {"Mac OS", 2, false, "original", 1.0, 2.0, 2.0},
      {"Linux", 2, true, "adaptive", 1.0, 1.0, 0.5},
      {"Linux", 2, false, "original", 1.0, 1.0, 0.5},
  };
  for (const auto& c : cases) {
    Picture p(c.platform, {Display{0, 0, 1920, 1080, false, -1, -1, c.displayScale}});
    auto& view = p.make();
    p.ratio = c.ratio;
    p.zoom->set(c.zoom);
    p.canvas(c.scale, c.style);
    EXPECT_DOUBLE_EQ(view.cursorScale(), c.expected) << c.platform << " " << c.style << " zoom " << c.zoom;
  }
}

TEST(ImagePaintTest, TheCursorOverThePictureFollowsTheFirstRuleThatApplies) {
  Picture p;
  auto& view = p.make();
  EXPECT_EQ(view.cursorChoice(), Choice::none);
  p.over->set(true);
  EXPECT_EQ(view.cursorChoice(), Choice::custom);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  EXPECT_GE(p.cursorCalls("setCursor"), 1);  // the default shape, there being no remote one yet

  p.moved->set(true);  // the peer's own pointer moved last
  EXPECT_EQ(view.cursorChoice(), Choice::hidden);
  EXPECT_EQ(view.cursor().shape(), Qt::BlankCursor);
  p.moved->set(false);
  EXPECT_EQ(view.cursorChoice(), Choice::custom);

  p.keyboard->set(false);
  EXPECT_EQ(view.cursorChoice(), Choice::forbidden);
  p.ffi->inputModel().relativeMouseMode.set(true);
  EXPECT_EQ(view.cursorChoice(), Choice::hidden);  // whatever the keyboard
  p.ffi->inputModel().relativeMouseMode.set(false);
  p.keyboard->set(true);

  auto& pi = *p.ffi->ffiModel().peerInfo;
  pi.displays.set({Display{0, 0, 1920, 1080, true}});
  p.ffi->canvasModel().notifyListeners();
  EXPECT_EQ(view.cursorChoice(), Choice::hidden);  // the peer paints its cursor into the frames

  const int unsets = p.cursorCalls("unsetCursor");
  pi.displays.set({Display{0, 0, 1920, 1080}});
  p.ffi->canvasModel().notifyListeners();
  p.over->set(false);
  EXPECT_EQ(view.cursorChoice(), Choice::none);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(p.cursorCalls("unsetCursor"), unsets + 1);  // the window's view gets its own cursor back
}

TEST(ImagePaintTest, CrossScrollbarsCentreWhatFitsAndScrollWhatOverflows) {
  Picture p("Windows", {Display{0, 0, 50, 2000}});
  auto& view = p.make();
  view.resize(101, 300);
  auto& canvas = p.ffi->canvasModel();
  canvas.scrollStyle = ScrollStyle::scrollbar;
  canvas.imageOverflow.set(true);
  p.canvas(1.0, "original");
  ASSERT_EQ(view.layout(), ImagePaint::Layout::scrollbar);
  CrossScrollbars* bars = view.crossScrollbars();
  EXPECT_EQ(bars->spacers(), QPoint(25, 0));
  EXPECT_EQ(bars->size(), QSize(101, 300));
  EXPECT_TRUE(bars->horizontalBar()->isHidden());
  EXPECT_FALSE(bars->verticalBar()->isHidden());
  EXPECT_EQ(bars->verticalBar()->width(), 12);
  EXPECT_FALSE(canvas.horizontal.position.has_value());
  ASSERT_TRUE(canvas.vertical.position.has_value());
  EXPECT_DOUBLE_EQ(canvas.vertical.position->maxOffset, 1700);

  // The canvas moves the view through its controller; a scroll updates its fractions.
  canvas.pushScrollPositionToUI(0, 850);
  EXPECT_EQ(bars->verticalBar()->value(), 850);
  EXPECT_DOUBLE_EQ(canvas.scrollY, 850.0 / 2000);  // the canvas's fraction of the whole content
  EXPECT_EQ(view.paintedElement()->mapTo(&view, QPoint(0, 0)), QPoint(25, -850));

  // Back to scroll-auto: the controllers are let go.
  canvas.scrollStyle = ScrollStyle::scrollauto;
  canvas.notifyListeners();
  EXPECT_EQ(view.crossScrollbars(), nullptr);
  EXPECT_FALSE(canvas.vertical.position.has_value());
}

TEST(ImagePaintTest, LayoutChangesWithinOneFrameCauseOneUpdate) {
  Picture p;
  auto& view = p.make();
  view.show();  // 800 x 600: one update
  ASSERT_TRUE(p.pumpUntil([&] { return p.callsOf("session_get_view_style").size() == 1; }));
  ASSERT_TRUE(p.pumpUntil([&] { return p.ffi->inputModel().relativeMouse().imageViewSize == QSizeF(800, 600); }));
  view.resize(640, 480);
  view.resize(700, 500);
  view.resize(710, 510);
  ASSERT_TRUE(p.pumpUntil([&] { return p.ffi->inputModel().relativeMouse().imageViewSize == QSizeF(710, 510); }));
  EXPECT_EQ(p.callsOf("session_get_view_style").size(), 2u);
  view.resize(700, 500);
  view.resize(710, 510);  // back where it was within the turn: still one update, of the last size
  ASSERT_TRUE(p.pumpUntil([&] { return p.callsOf("session_get_view_style").size() == 3; }));
}

TEST(ImagePaintTest, ThePaintedRemoteCursorSitsAtThePeerPointMinusTheHotSpot) {
  Picture p;
  auto zoom = std::make_shared<Reactive<bool>>(false);
  CursorPaint paint(p.ffi, zoom);
  auto& cursor = p.ffi->cursorModel();
  cursor.x = 100;
  cursor.y = 50;
  p.canvas(0.5, "adaptive", 20, 10);
  const QImage& fallback = models::PredefinedCursor::defaultCursor().image();
  const double hx = fallback.width() / 2.0, hy = fallback.height() / 2.0;
  auto at = paint.placement();
  ASSERT_TRUE(at);
  EXPECT_DOUBLE_EQ(at->x, (100 - hx) * 0.5 + 20);
  EXPECT_DOUBLE_EQ(at->y, (50 - hy) * 0.5 + 10);
  EXPECT_DOUBLE_EQ(at->scale, 1);
  zoom->set(true);
  at = paint.placement();
  EXPECT_DOUBLE_EQ(at->x, 100 - hx + 20 / 0.5);
  EXPECT_DOUBLE_EQ(at->scale, 0.5);

  // "original" with scrollbars: a negative offset comes from the scroll fraction.
  zoom->set(false);
  p.ffi->canvasModel().scrollStyle = ScrollStyle::scrollbar;
  p.ffi->canvasModel().scrollX = 0.5;
  p.canvas(1.0, "original", -300, 0);
  at = paint.placement();
  EXPECT_DOUBLE_EQ(at->x, 100 - hx - 1920 * 0.5);
  p.ffi->ffiModel().rect.reset();
  EXPECT_FALSE(paint.placement());
  EXPECT_TRUE(p.logged("unreachable! The displays rect is null."));
}

TEST(ImagePaintTest, TheRelativeMouseBadgeShowsOnlyForTheSelectedSessionInRelativeMode) {
  SessionWindow w;
  DesktopTabController tabs(DesktopTabType::remoteScreen, w.shell().timers());
  for (const char* key : {"peer-1", "settings"}) {
    TabInfo tab;
    tab.key = key;
    tabs.add(std::move(tab), false);
  }
  RelativeMouseModeHint hint(*w.window, tabs, [&tabs]() -> std::optional<std::string> {
    const auto& key = tabs.state().tabs[tabs.state().selected].key;
    if (key.rfind("peer-", 0) == 0) return key;
    return std::nullopt;
  });
  EXPECT_FALSE(hint.shown());
  w.window->stateGlobal().relativeMouseActive.set({{"peer-1", true}});
  EXPECT_TRUE(hint.shown());
  tabs.jumpTo(1);
  EXPECT_FALSE(hint.shown());
  tabs.jumpTo(0);
  EXPECT_TRUE(hint.shown());
  tabs.clear();
  EXPECT_FALSE(hint.shown());
}

TEST(ImagePaintTest, ScreenshotsOfTheRemotePageInBothLayouts) {
  testing::RemoteWindow t(base::Json{{"type", 0}, {"id", "peer-3"}, {"windowId", 1}}, QSize(1000, 628));
  QWidget* root = t.w.host.rootWidget();
  ASSERT_TRUE(t.described("peer-3"));
  RemotePage* page = t.page("peer-3");
  auto ffi = page->ffi();
  CorvexaImpl* core = ffi->core();
  ASSERT_TRUE(core);
  // Core answers come back through the window's loop, as they do in the viewer.
  auto adaptive = core->sessionSetViewStyle(ffi->sessionId(), "adaptive");
  ASSERT_TRUE(t.w.pumpUntil([&] { return adaptive.isReady(); }));
  t.w.standin().pushFrame(ffi->sessionId().c_str(), 0);
  // The first picture sets the view up: the adaptive style fits the display into the view.
  ASSERT_TRUE(t.w.pumpUntil([&] { return ffi->imageModel().image() && !ffi->ffiModel().waitingForFirstImage.get(); }));
  ASSERT_TRUE(t.w.pumpUntil([&] { return ffi->canvasModel().lastViewStyle.style == "adaptive"; }));
  EXPECT_EQ(page->imagePaint()->layout(), ImagePaint::Layout::scrollAuto);
  const QString dir = TARNWICK_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  t.w.pumpUntil([] { return true; });
  QApplication::processEvents();
  QImage shot = root->grab().toImage();
  EXPECT_TRUE(shot.save(dir + "/session_picture.png"));
  // The stand-in's test picture is not black where the image lies.
  const QPoint middle = page->mapTo(root, page->rect().center());
  EXPECT_NE(shot.pixelColor(middle), QColor(Qt::black));

  auto original = core->sessionSetViewStyle(ffi->sessionId(), "original");
  auto scrollbar = core->sessionSetScrollStyle(ffi->sessionId(), "scrollbar");
  ASSERT_TRUE(t.w.pumpUntil([&] { return original.isReady() && scrollbar.isReady(); }));
  auto scrollStyle = ffi->canvasModel().updateScrollStyle();
  ASSERT_TRUE(t.w.pumpUntil([&] { return scrollStyle.isReady(); }));
  auto viewStyle = ffi->canvasModel().updateViewStyle();
  ASSERT_TRUE(t.w.pumpUntil([&] { return viewStyle.isReady(); }));
  EXPECT_EQ(page->imagePaint()->layout(), ImagePaint::Layout::scrollbar);
  ffi->canvasModel().pushScrollPositionToUI(200, 100);
  QApplication::processEvents();
  EXPECT_TRUE(root->grab().save(dir + "/session_picture_scrollbars.png"));
}



// The stand-in's test picture away from its moving box: eight colour bars, darker down each
// band of 64 rows.
QColor standinBackground(int x, int y, int width) {
  static const int bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const auto& c = bars[(x * 8) / width];
  const int shade = 255 - (y & 63);
  return QColor(c[0] * shade / 255, c[1] * shade / 255, c[2] * shade / 255);
}

// The box is red at full strength with green and blue making up 255 between them.
bool isStandinBox(QColor c) { return c.red() == 255 && c.green() + c.blue() == 255; }

TEST(ImagePaintTest, AFrameBecomesAnOpaqueImageOfTheSameColoursAtAnyWidth) {
  // 13 pixels a row: the wide steps, the narrow step and the single pixels all take part.
  constexpr int kW = 13, kH = 3;
  Picture t("Windows", {Display{0, 0, kW, kH}});
  std::vector<uint8_t> rgba;
  for (int i = 0; i < kW * kH; ++i) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(250 - i * 3),
                              static_cast<uint8_t>(i % 2 ? 0 : 128)};
    rgba.insert(rgba.end(), bytes, bytes + 4);
  }
  auto decoding = t.ffi->imageModel().decodeAndUpdate(0, rgba);
  ASSERT_TRUE(t.pumpUntil([&] { return decoding.isReady(); }));
  const QImage* image = t.ffi->imageModel().image();
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), QSize(kW, kH));
  EXPECT_FALSE(image->hasAlphaChannel());
  for (int i = 0; i < kW * kH; ++i) {
    const QRgb expected = qRgb(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
    EXPECT_EQ(image->pixel(i % kW, i / kW), expected) << "pixel " << i;
    // The stored word itself is opaque, whatever alpha the core's bytes carried.
    EXPECT_EQ(reinterpret_cast<const QRgb*>(image->constScanLine(i / kW))[i % kW], expected) << "pixel " << i;
  }
}

TEST(ImagePaintTest, AFrameOverThePictureOfItsSizeChangesOnlyWhatDiffersAndSaysWhere) {
  // 21 pixels a row: an eight-pixel block, a four-pixel block and single pixels on each side.
  constexpr int kW = 21, kH = 4;
  Picture t("Windows", {Display{0, 0, kW, kH}});
  auto& model = t.ffi->imageModel();
  auto frameOf = [](uint8_t seed) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < kW * kH; ++i) {
      const uint8_t bytes[4] = {static_cast<uint8_t>(seed + i * 3), static_cast<uint8_t>(seed + 40 + i), static_cast<uint8_t>(200 - i), 255};
      rgba.insert(rgba.end(), bytes, bytes + 4);
    }
    return rgba;
  };
  auto set = [](std::vector<uint8_t>& rgba, int x, int y, uint8_t r) { rgba[static_cast<size_t>(y * kW + x) * 4] = r; };
  std::vector<std::optional<QRect>> heard;
  model.addListener([&] { heard.push_back(model.changedArea()); });
  auto show = [&](const std::vector<uint8_t>& rgba) {
    auto decoding = model.decodeAndUpdate(0, rgba);
    ASSERT_TRUE(t.pumpUntil([&] { return decoding.isReady(); }));
  };
  const std::vector<uint8_t> base = frameOf(10);
  show(base);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard.back().has_value()) << "a first picture is new everywhere";

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    QRect area;
  } cases[] = {
      {"the same picture", [](auto&) {}, QRect()},
      {"only the alpha bytes", [](auto& f) { for (size_t i = 3; i < f.size(); i += 4) f[i] = 7; }, QRect()},
      {"the first pixel", [&](auto& f) { set(f, 0, 0, 1); }, QRect(0, 0, 1, 1)},
      {"the last pixel", [&](auto& f) { set(f, kW - 1, kH - 1, 1); }, QRect(kW - 1, kH - 1, 1, 1)},
      {"a pixel past the blocks", [&](auto& f) { set(f, 19, 2, 1); }, QRect(19, 2, 1, 1)},
      {"a pixel inside a block", [&](auto& f) { set(f, 10, 1, 1); }, QRect(10, 1, 1, 1)},
      {"two pixels in two rows", [&](auto& f) { set(f, 3, 1, 1); set(f, 15, 3, 1); }, QRect(3, 1, 13, 3)},
      {"everything", [&](auto& f) { f = frameOf(99); }, QRect(0, 0, kW, kH)},
  };
  std::vector<uint8_t> shown = base;
  for (const auto& c : cases) {
    std::vector<uint8_t> next = shown;
    c.change(next);
    const size_t before = heard.size();
    show(next);
    ASSERT_EQ(heard.size(), before + 1) << c.what;
    ASSERT_TRUE(heard.back().has_value()) << c.what;
    EXPECT_EQ(*heard.back(), c.area) << c.what;
    const QImage* image = model.image();
    ASSERT_TRUE(image);
    for (int i = 0; i < kW * kH; ++i)
      ASSERT_EQ(image->pixel(i % kW, i / kW), qRgb(next[i * 4], next[i * 4 + 1], next[i * 4 + 2])) << c.what << ", pixel " << i;
    shown = next;
  }
  EXPECT_FALSE(model.changedArea().has_value()) << "the area is told only while the listeners hear of the frame";

  // A picture held elsewhere keeps its pixels when the next frame is written.
  const QImage held = *model.image();
  std::vector<uint8_t> next = shown;
  set(next, 5, 0, 123);
  show(next);
  EXPECT_EQ(QColor(held.pixel(5, 0)).red(), shown[5 * 4]);
  EXPECT_EQ(QColor(model.image()->pixel(5, 0)).red(), 123);
}

TEST(ImagePaintTest, AFrameAt1To1IsPaintedWhileLentAndTheWindowKeepsItAfterTheCoreMovesOn) {
  // 45 pixels a row: eight-pixel steps and single pixels; the picture sits 7, 5 into the view.
  constexpr int kW = 45, kH = 20;
  const QPoint offset(7, 5);
  Picture t("Windows", {Display{0, 0, kW, kH}});
  auto& model = t.ffi->imageModel();
  auto frameOf = [](uint8_t seed) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < kW * kH; ++i) {
      const uint8_t bytes[4] = {static_cast<uint8_t>(seed + i * 3), static_cast<uint8_t>(seed * 7 + i), static_cast<uint8_t>(200 - i), 9};
      rgba.insert(rgba.end(), bytes, bytes + 4);
    }
    return rgba;
  };
  // Whoever reads the image while a frame is heard of reads that whole frame.
  const std::vector<uint8_t>* expected = nullptr;
  int reads = 0, readsWrong = 0;
  model.addListener([&] {
    if (!expected) return;
    const QImage* image = model.image();
    ++reads;
    for (int i = 0; i < kW * kH; ++i)
      readsWrong += !image || image->pixel(i % kW, i / kW) != qRgb((*expected)[i * 4], (*expected)[i * 4 + 1], (*expected)[i * 4 + 2]);
  });
  ImagePaint& view = t.make();
  view.show();
  QWidget* element = view.paintedElement();
  auto shown = [&] {
    QBackingStore* store = view.backingStore();
    EXPECT_TRUE(store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image);
    return static_cast<QImage*>(store->paintDevice())->copy();
  };
  // The frame's pixels in the window at the picture's place, black around them, and the image
  // the same.
  QPoint pictureAt = offset;  // in the painted element
  bool blackAround = true;
  auto expectPicture = [&](const std::vector<uint8_t>& frame, const char* what) {
    const QImage shot = shown();
    const QPoint at = element->mapTo(&view, pictureAt);
    int wrong = 0, imageWrong = 0;
    for (int i = 0; i < kW * kH; ++i) {
      const QRgb pixel = qRgb(frame[i * 4], frame[i * 4 + 1], frame[i * 4 + 2]);
      wrong += shot.pixel(at + QPoint(i % kW, i / kW)) != pixel;
      imageWrong += model.image()->pixel(i % kW, i / kW) != pixel;
    }
    EXPECT_EQ(wrong, 0) << what;
    EXPECT_EQ(imageWrong, 0) << what;
    if (!blackAround) return;
    for (const QPoint& around : {at + QPoint(-1, 0), at + QPoint(kW, kH - 1), at + QPoint(0, -1), at + QPoint(kW - 1, kH)})
      EXPECT_EQ(shot.pixelColor(around), QColor(Qt::black)) << what;
  };
  // The core's buffer for the display: each frame is lent while the model takes it, and the
  // core then writes into the same buffer again.
  std::vector<uint8_t> buffer = frameOf(1);
  auto give = [&](const std::vector<uint8_t>& frame, bool readDuring = false) {
    buffer = frame;
    expected = readDuring ? &frame : nullptr;
    auto taking = model.decodeAndUpdate(0, buffer);
    EXPECT_TRUE(t.pumpUntil([&] { return taking.isReady(); }));
    expected = nullptr;
  };
  const std::vector<uint8_t> first = frameOf(1);
  give(first);
  t.canvas(1.0, "original", offset.x(), offset.y());
  QApplication::processEvents();
  expectPicture(first, "the first picture");

  std::vector<uint8_t> everything = frameOf(90);
  std::vector<uint8_t> corners = everything;
  corners[0] ^= 0xff;
  corners[static_cast<size_t>(kW * kH - 1) * 4 + 1] ^= 0xff;
  struct Case {
    const char* what;
    const std::vector<uint8_t>& frame;
    bool readDuring;  // a listener reads the image before the view paints
  } cases[] = {{"every pixel changed", everything, false},
               {"the two far corners changed", corners, true},
               {"nothing changed", corners, false},
               {"every pixel changed back", first, false}};
  for (const auto& c : cases) {
    give(c.frame, c.readDuring);
    // In the window before the frame went back, then the core moves on in its buffer.
    expectPicture(c.frame, c.what);
    std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
    QApplication::processEvents();
    expectPicture(c.frame, c.what);
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(readsWrong, 0);
  // Repainted whole, as after an expose or a resize: the picture comes from the image.
  view.resize(view.width() + 10, view.height() + 6);
  element->repaint();
  QApplication::processEvents();
  expectPicture(first, "repainted after the core moved on");

  // A frame whose changed part lies in part under an opaque widget: the window shows the
  // widget there, and the picture under it once the widget goes.
  auto* cover = new QWidget(element);
  cover->setAutoFillBackground(true);
  cover->setPalette(QPalette(Qt::white));
  cover->setGeometry(QRect(offset + QPoint(10, 4), QSize(20, 8)));
  cover->show();
  QApplication::processEvents();
  give(everything);
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
  QApplication::processEvents();
  EXPECT_EQ(shown().pixelColor(cover->mapTo(&view, QPoint(5, 5))), QColor(Qt::white));
  delete cover;
  QApplication::processEvents();
  expectPicture(everything, "uncovered after the core moved on");

  // A frame while the view is hidden: nothing paints it, and it shows once the view does.
  view.hide();
  give(first);
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
  view.show();
  QApplication::processEvents();
  expectPicture(first, "shown after the core moved on");

  // In the scroll views of the scrollbar layout, centred by their spacers.
  auto& canvas = t.ffi->canvasModel();
  canvas.scrollStyle = ScrollStyle::scrollbar;
  canvas.imageOverflow.set(true);
  canvas.notifyListeners();
  ASSERT_EQ(view.layout(), ImagePaint::Layout::scrollbar);
  QApplication::processEvents();
  pictureAt = QPoint(0, 0);
  blackAround = false;
  for (const auto* frame : {&everything, &corners}) {
    give(*frame);
    expectPicture(*frame, "in the scroll views");
    std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
    QApplication::processEvents();
    expectPicture(*frame, "in the scroll views after the core moved on");
  }
  EXPECT_FALSE(model.hasLentFrame());
}

TEST(ImagePaintTest, ALargeChangeAt1To1StartingOffTheRowsAlignmentIsPaintedAndKeptWhole) {
  // Over a megabyte changes, from the fourth pixel of each row to the last: the image takes it
  // past the caches, from a start that is not on a 32-byte boundary, to an odd end.
  constexpr int kW = 1031, kH = 300;
  Picture t("Windows", {Display{0, 0, kW, kH}});
  auto& model = t.ffi->imageModel();
  auto frameOf = [](uint8_t seed) {
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(seed + i * 7 + i / 4093);
    return rgba;
  };
  ImagePaint& view = t.make();
  view.resize(kW + 40, kH + 40);
  view.show();
  std::vector<uint8_t> buffer = frameOf(3);
  auto give = [&] {
    auto taking = model.decodeAndUpdate(0, buffer);
    EXPECT_TRUE(t.pumpUntil([&] { return taking.isReady(); }));
  };
  give();
  t.canvas(1.0, "original", 20, 20);
  QApplication::processEvents();
  std::vector<uint8_t> next = frameOf(101);
  for (int y = 0; y < kH; ++y)
    std::copy_n(buffer.begin() + static_cast<ptrdiff_t>(y) * kW * 4, 3 * 4, next.begin() + static_cast<ptrdiff_t>(y) * kW * 4);
  buffer = next;
  give();
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
  QApplication::processEvents();
  const QImage shot = static_cast<QImage*>(view.backingStore()->paintDevice())->copy();
  const QPoint at = view.paintedElement()->mapTo(&view, QPoint(20, 20));
  int wrong = 0, imageWrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = next.data() + (static_cast<size_t>(y) * kW + x) * 4;
      wrong += shot.pixel(at + QPoint(x, y)) != qRgb(p[0], p[1], p[2]);
      imageWrong += model.image()->pixel(x, y) != qRgb(p[0], p[1], p[2]);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(imageWrong, 0);
}

TEST(ImagePaintTest, AFrameComparedAndWrittenInBandsOfRowsChangesExactlyWhatDiffersAcrossTheBandsEdges) {
  // Large enough to be cut into bands of rows; odd widths, so that rows end off the blocks.
  int w = 1027, h = 640;
  size_t bands = 0;
  const auto edge = [&](size_t band) { return static_cast<int>(static_cast<size_t>(h) * band / bands); };
  Picture t("Windows", {Display{0, 0, w, h}});
  auto& model = t.ffi->imageModel();
  auto frameOf = [&](uint8_t seed) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(seed + i * 5 + i / 3001);
    return rgba;
  };
  auto flip = [&](std::vector<uint8_t>& f, int x, int y) { f[(static_cast<size_t>(y) * w + x) * 4 + 1] ^= 0x40; };
  std::optional<QRect> heard;
  model.addListener([&] { heard = model.changedArea(); });
  std::vector<uint8_t> buffer;
  auto give = [&] {
    heard.reset();
    auto taking = model.decodeAndUpdate(0, buffer);
    ASSERT_TRUE(t.pumpUntil([&] { return taking.isReady(); }));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::function<QRect()> area;
  } cases[] = {
      {"the last row of the first band and the first of the second",
       [&](auto& f) { flip(f, w - 1, edge(1) - 1); flip(f, 0, edge(1)); }, [&] { return QRect(0, edge(1) - 1, w, 2); }},
      {"one pixel in the last band only", [&](auto& f) { flip(f, 500, h - 1); }, [&] { return QRect(500, h - 1, 1, 1); }},
      {"a pixel in each band, further right in each",
       [&](auto& f) { for (size_t b = 0; b < bands; ++b) flip(f, 100 + static_cast<int>(b) * 200, edge(b) + 1); },
       [&] { return QRect(100, 1, static_cast<int>(bands - 1) * 200 + 1, edge(bands - 1) + 1); }},
      {"33 pixels up to the odd end of a row", [&](auto& f) { for (int x = w - 33; x < w; ++x) flip(f, x, edge(bands - 1)); },
       [&] { return QRect(w - 33, edge(bands - 1), 33, 1); }},
      {"nothing", [](auto&) {}, [] { return QRect(); }},
      {"every pixel", [&](auto& f) { f = frameOf(f[0] == 77 ? 141 : 77); }, [&] { return QRect(0, 0, w, h); }},
  };
  // The model alone (the image brought up to the frame after its listeners), then the view at
  // 1:1 (the frame painted at once while lent, into the window and the image), then the same
  // after the peer's display changed size under the shown view.
  const struct Round {
    const char* what;
    int width, height;
    bool painted;
  } rounds[] = {{"model", 1027, 640, false}, {"painted", 1027, 640, true}, {"painted after a resize", 1283, 701, true}};
  const QPoint at(20, 20);
  for (const auto& round : rounds) {
    if (round.width != w || round.height != h || buffer.empty()) {
      w = round.width;
      h = round.height;
      bands = std::min(base::pixelBandLimit(), static_cast<size_t>(h) / base::minimumRowsPerPixelBand(static_cast<size_t>(w) * 4));
      auto& pi = *t.ffi->ffiModel().peerInfo;
      pi.displays.set({Display{0, 0, w, h}});
      t.ffi->ffiModel().rect = bounds(pi.getCurDisplays());
      buffer = frameOf(3);
      give();
      EXPECT_FALSE(heard.value_or(QRect(0, 0, 1, 1)).isEmpty()) << round.what << ": a new size is a new picture";
    }
    if (round.painted && !t.view) {
      ImagePaint& view = t.make();
      view.resize(1400, 800);
      view.show();
      t.canvas(1.0, "original", at.x(), at.y());
    }
    QApplication::processEvents();
    for (const auto& c : cases) {
      std::vector<uint8_t> next = buffer;
      c.change(next);
      buffer = next;
      give();
      ASSERT_TRUE(heard.has_value()) << round.what << ", " << c.what;
      EXPECT_EQ(*heard, c.area()) << round.what << ", " << c.what;
      // The core moves on in its buffer: what shows now is what was taken.
      std::fill(buffer.begin(), buffer.end(), uint8_t{0x5a});
      QApplication::processEvents();
      const QImage* image = model.image();
      ASSERT_TRUE(image);
      ASSERT_EQ(image->size(), QSize(w, h));
      QImage shot;
      QPoint shotAt;
      if (round.painted) {
        shot = static_cast<QImage*>(t.view->backingStore()->paintDevice())->copy();
        shotAt = t.view->paintedElement()->mapTo(t.view.get(), at);
      }
      int wrong = 0, shownWrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = next.data() + (static_cast<size_t>(y) * w + x) * 4;
          wrong += image->pixel(x, y) != qRgb(p[0], p[1], p[2]);
          if (round.painted) shownWrong += shot.pixel(shotAt + QPoint(x, y)) != qRgb(p[0], p[1], p[2]);
        }
      EXPECT_EQ(wrong, 0) << round.what << ", " << c.what;
      EXPECT_EQ(shownWrong, 0) << round.what << ", " << c.what;
      buffer = next;
    }
  }
}

TEST(ImagePaintTest, ThePaintedPictureIsTheFrameWithBlackAroundItFrameAfterFrame) {
  constexpr int kW = 640, kH = 360;
  testing::RemoteWindow t(base::Json{{"type", 0}, {"id", "peer-4"}, {"windowId", 1}}, QSize(900, 560),
                          R"({"version":"1.4.0","platform":"Windows","displays":[{"x":0,"y":0,"width":640,"height":360}]})");
  // What the window shows: its backing store as the paints of the frames left it.
  QWidget* root = t.w.host.rootWidget()->window();
  ASSERT_TRUE(t.described("peer-4"));
  RemotePage* page = t.page("peer-4");
  auto ffi = page->ffi();
  CorvexaImpl* core = ffi->core();
  ASSERT_TRUE(core);
  auto original = core->sessionSetViewStyle(ffi->sessionId(), "original");
  ASSERT_TRUE(t.w.pumpUntil([&] { return original.isReady(); }));
  for (int frame = 0; frame < 6; ++frame) {
    int64_t handbacks = 0, notices = 0;
    t.w.standin().frameCounts(ffi->sessionId().c_str(), 0, &notices, &handbacks);
    t.w.standin().pushFrame(ffi->sessionId().c_str(), 0);
    ASSERT_TRUE(t.w.pumpUntil([&] {
      int64_t n = 0, h = 0;
      t.w.standin().frameCounts(ffi->sessionId().c_str(), 0, &n, &h);
      return h > handbacks && ffi->imageModel().image() && !ffi->ffiModel().waitingForFirstImage.get();
    }));
    if (frame == 0) {
      auto style = ffi->canvasModel().updateViewStyle();
      ASSERT_TRUE(t.w.pumpUntil([&] { return style.isReady(); }));
      ASSERT_EQ(ffi->canvasModel().lastViewStyle.style, "original");
    }
    QApplication::processEvents();
    QBackingStore* store = root->backingStore();
    ASSERT_TRUE(store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image);
    const QImage shot = static_cast<QImage*>(store->paintDevice())->copy();
    ImagePaint* view = page->imagePaint();
    ASSERT_DOUBLE_EQ(ffi->canvasModel().scale, 1.0);
    const QPoint at = view->paintedElement()->mapTo(root, QPoint(static_cast<int>(ffi->canvasModel().x),
                                                                 static_cast<int>(ffi->canvasModel().y)));
    // The picture lies inside the view with room around it on every side.
    const QRect element(view->paintedElement()->mapTo(root, QPoint(0, 0)), view->paintedElement()->size());
    ASSERT_TRUE(element.contains(QRect(at, QSize(kW, kH)).adjusted(-2, -2, 2, 2))) << at.x() << "," << at.y();
    // Every pixel is this frame's: the bars, and the box in one place only (a picture torn
    // between two frames would show the box twice or cut). Left out: the painted remote
    // cursor at the peer's point (0, 0) and the peer's panel of received input at the bottom.
    int wrong = 0;
    QRect box;
    for (int y = 0; y < kH / 2; y += 3)
      for (int x = 0; x < kW; x += 3) {
        if (x < 32 && y < 48) continue;
        const QColor shown = shot.pixelColor(at + QPoint(x, y));
        if (isStandinBox(shown)) box |= QRect(x, y, 1, 1);
        else if (shown != standinBackground(x, y, kW)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "frame " << frame;
    // The whole picture, the peer's panel at the bottom included, is the frame's pixel for pixel.
    const QImage* image = ffi->imageModel().image();
    ASSERT_TRUE(image);
    int differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (!(x < 32 && y < 48) && shot.pixel(at + QPoint(x, y)) != image->pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << "frame " << frame;
    EXPECT_FALSE(box.isEmpty()) << "frame " << frame;
    EXPECT_LE(box.width(), 96) << "frame " << frame;
    EXPECT_LE(box.height(), 96) << "frame " << frame;
    // Black in the margins, right up to the picture's edges.
    for (const QPoint& outside : {at + QPoint(-1, kH / 2), at + QPoint(kW, kH / 2), at + QPoint(kW / 2, -1), at + QPoint(kW / 2, kH),
                                  element.topLeft(), element.bottomRight()})
      EXPECT_EQ(shot.pixelColor(outside), QColor(Qt::black)) << outside.x() << "," << outside.y() << " frame " << frame;
  }
}

TEST(ImagePaintTest, AScaledPictureRepaintedWhereFramesChangedIsTheWholePaintedAgain) {
  testing::RemoteWindow t(base::Json{{"type", 0}, {"id", "peer-5"}, {"windowId", 1}}, QSize(1000, 628));
  QWidget* root = t.w.host.rootWidget()->window();
  ASSERT_TRUE(t.described("peer-5"));
  RemotePage* page = t.page("peer-5");
  auto ffi = page->ffi();
  CorvexaImpl* core = ffi->core();
  ASSERT_TRUE(core);
  auto adaptive = core->sessionSetViewStyle(ffi->sessionId(), "adaptive");
  ASSERT_TRUE(t.w.pumpUntil([&] { return adaptive.isReady(); }));
  for (int frame = 0; frame < 5; ++frame) {
    int64_t handbacks = 0, notices = 0;
    t.w.standin().frameCounts(ffi->sessionId().c_str(), 0, &notices, &handbacks);
    t.w.standin().pushFrame(ffi->sessionId().c_str(), 0);
    ASSERT_TRUE(t.w.pumpUntil([&] {
      int64_t n = 0, h = 0;
      t.w.standin().frameCounts(ffi->sessionId().c_str(), 0, &n, &h);
      return h > handbacks && ffi->imageModel().image() && !ffi->ffiModel().waitingForFirstImage.get();
    }));
    if (frame == 0) {
      // The first frame lays the view out.
      ASSERT_TRUE(t.w.pumpUntil([&] { return ffi->canvasModel().lastViewStyle.style == "adaptive"; }));
      QApplication::processEvents();
      continue;
    }
    QApplication::processEvents();
    const double scale = ffi->canvasModel().scale;
    ASSERT_LT(scale, 1.0) << "the 1920 x 1080 display fits a smaller view";
    ImagePaint* view = page->imagePaint();
    QWidget* element = view->paintedElement();
    QBackingStore* store = root->backingStore();
    ASSERT_TRUE(store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image);
    const QImage& shown = *static_cast<QImage*>(store->paintDevice());
    // The element painted whole, the way the frames' partial paints should have left it.
    const QImage whole = element->grab().toImage();
    const QPoint at = element->mapTo(root, QPoint(0, 0));
    // Compared where the view (with the input regions around the element) shows, not under the
    // session's toolbar.
    int differing = 0, compared = 0;
    for (int y = 0; y < whole.height(); ++y)
      for (int x = 0; x < whole.width(); ++x) {
        const QWidget* top = root->childAt(at + QPoint(x, y));
        if (!top || (top != view && !view->isAncestorOf(top))) continue;
        ++compared;
        if ((whole.pixel(x, y) | 0xff000000u) != (shown.pixel(at + QPoint(x, y)) | 0xff000000u)) ++differing;
      }
    EXPECT_GT(compared, whole.width() * whole.height() * 9 / 10);
    EXPECT_EQ(differing, 0) << "frame " << frame << " at scale " << scale;
  }
}

}  // namespace
}  // namespace tarnwick::app::image_paint_test
