// The frame path: the stand-in core renders 1920 x 1080 RGBA frames, the window binding reads
// each in place and hands it to a texture (the one copy of its pixels on our side), then
// hands the buffer back, which lets the core deliver the next frame. Figures: frames a
// second, and the time per frame against one memcpy of the same 8,294,400 bytes measured
// in the same run (target: 1.5 or less).
//
// The whole session path as a window runs it: the session stream, the session aggregate's
// routing, then either the image model (image path: the frame read in place and copied once
// into the image the view draws) or the pixel-buffer texture (texture path: the core draws
// into the engine's texture, the aggregate switches the display's control). The painted path
// goes on to the picture a user sees: the session's image view in a shown 1920 x 1080 window,
// a frame counted once the view has painted it into the window's backing store (at 1:1 the
// view paints the changed part at once, straight from the core's buffer while it is lent,
// writing the image in the same pass). The stand-in's frames change in part (a moving box
// over still colour bars), so a frame is copied and painted only where it changed; the "every pixel changing" road blackens the shown image
// before each frame (outside the timing), which makes each frame a whole new picture. The
// painted texture road goes on from the texture to the view that draws it whole after each
// notice, the texture found by its id as a window's engine finds it. Each
// runs five repeats and prints the median and range of frames a second and of the ratio to
// one memcpy, by the clock and by the CPU time of the window's thread (our side of the road;
// a loaded machine disturbs it less than the clock) and by the CPU time of all the process's
// threads (the pixel workers that share the window thread's large passes included); the painted roads then check the
// picture in the window's backing store against the frame.
#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QApplication>
#include <QBackingStore>
#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include <algorithm>
#include <map>

#include "app/shell/shared_state.h"
#include "app/frame/image_paint.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/texture_model.h"
#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "app/entry/tests/window_fixture.h"
#include "app/window/window_context.h"
#include "app/entry/window_root.h"
#include "engine/bridge/texture_registry.h"
#include "engine/host_textures.h"

namespace tarnwick::app::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

struct FramePath {
  BridgeEnvironmentForTesting env;
  PlatformFFI ffi{makeSystemBridgeEnvironment(), [](const std::string&) {}};
  std::shared_ptr<tarnwick::engine::PixelTexture> texture = std::make_shared<tarnwick::engine::PixelTexture>();
  StreamSubscription subscription;
  uint64_t frames = 0;
  bool broken = false;

  FramePath() {
    env.control().setDisplaySize(kWidth, kHeight);
    env.control().setFrameRate(-1);  // the next frame as soon as one is handed back
    if (!QCoro::waitFor(ffi.init({"remote", 1})) || !ffi.ffiBind()) {
      broken = true;
      return;
    }
    auto* impl = ffi.ffiBind();
    (void)impl->sessionAddSync(kSessionId, "bench-peer", false, false, false, false, false, "", false, "", false, std::nullopt);
    subscription = impl->sessionStart(kSessionId, "bench-peer").listen([this](EventToUI item) { onItem(item); });
    env.control().pushFrame(kSessionId, 0);
  }

  void onItem(const EventToUI& item) {
    auto* rgba = std::get_if<EventToUI::Rgba>(&item.value);
    if (!rgba) return;
    const auto display = static_cast<uintptr_t>(rgba->field0);
    auto size = ffi.getRgbaSize(kSessionId, display);
    if (size && *size > 0) {
      if (auto view = ffi.getRgba(kSessionId, static_cast<int32_t>(display), *size)) texture->update(*view, kWidth, kHeight);
    }
    (void)ffi.nextRgba(kSessionId, display);
    ++frames;
  }

  void waitForFrame() {
    const auto target = frames + 1;
    while (frames < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

// The CPU time of the calling thread, in seconds: on the window's thread, our side of the
// road (the stand-in core draws its frames on a thread of its own).
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time of every thread of the process, in seconds: the window's, the pixel workers'
// that share its large passes, and the stand-in core's.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The clock time of one memcpy of a frame, and in `cpuSeconds` its CPU time; the buffers are
// made and touched outside both.
double memcpySeconds(int rounds, double* cpuSeconds = nullptr) {
  std::vector<uint8_t> from(kFrameBytes, 7), to(kFrameBytes);
  std::memcpy(to.data(), from.data(), kFrameBytes);  // both buffers touched before timing
  const double cpuStart = threadCpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
  if (cpuSeconds) *cpuSeconds = (threadCpuSeconds() - cpuStart) / rounds;
  return wall;
}

void BM_FramePath1080p(benchmark::State& state) {
  ensureApplication();
  static FramePath path;
  if (path.broken) {
    state.SkipWithError("the stand-in core could not be bound");
    return;
  }
  // The first frames paint the whole picture and size the texture; they are not measured.
  for (int i = 0; i < 5; ++i) path.waitForFrame();
  const auto start = Clock::now();
  uint64_t measured = 0;
  for (auto _ : state) {
    path.waitForFrame();
    ++measured;
  }
  const double perFrame = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(measured);
  const double copy = memcpySeconds(20);
  state.counters["fps"] = 1.0 / perFrame;
  state.counters["memcpy_ms"] = copy * 1e3;
  state.counters["frame_ms"] = perFrame * 1e3;
  state.counters["ratio_to_memcpy"] = perFrame / copy;
  state.SetBytesProcessed(static_cast<int64_t>(measured * kFrameBytes));
  std::cout << "frame path 1920x1080: " << 1.0 / perFrame << " frames/s, " << perFrame * 1e3 << " ms a frame, memcpy "
            << copy * 1e3 << " ms, ratio " << perFrame / copy << " (target <= 1.5)\n";
}
BENCHMARK(BM_FramePath1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

enum class Road { image, texture, painted, paintedWhole, paintedTexture };

// Apart from the binding-only path's session, which keeps running beside it, and one for each
// road: a closed session's last frame stays lent to it, so an id is never used twice.
const char* sessionIdOf(Road road) {
  switch (road) {
    case Road::image: return "5e55f0a1-0000-4000-8000-00000000be01";
    case Road::texture: return "5e55f0a1-0000-4000-8000-00000000be02";
    case Road::painted: return "5e55f0a1-0000-4000-8000-00000000be03";
    case Road::paintedWhole: return "5e55f0a1-0000-4000-8000-00000000be04";
    case Road::paintedTexture: break;
  }
  return "5e55f0a1-0000-4000-8000-00000000be05";
}

// Counts the paints of the picture; a paint is done before the event loop comes back.
class PaintCounter final : public QObject {
 public:
  uint64_t paints = 0;
  Clock::time_point lastPaint;  // when the last paint began
  double lastPaintCpu = 0;      // and the CPU time of the window's thread then

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      lastPaint = Clock::now();
      lastPaintCpu = threadCpuSeconds();
    }
    return QObject::eventFilter(watched, event);
  }
};

// A window bound to the stand-in with one remote-desktop session in it.
struct SessionPath {
  BridgeEnvironmentForTesting env;
  testing::TestUiHost host;
  // The window's owner, and its context for short.
  std::unique_ptr<WindowRoot> root;
  WindowContext* window = nullptr;
  std::shared_ptr<models::FFI> ffi;
  std::map<int64_t, std::shared_ptr<tarnwick::engine::PixelTexture>> textures;
  // The painted texture road's textures, where the view finds them by id.
  tarnwick::engine::TextureRegistry registry;
  uint64_t imageFrames = 0;
  uint64_t textureNotices = 0;
  Clock::time_point lastNotice;  // when the last texture notice reached the session
  uint64_t paintsAtNotice = 0;    // the paints done when it did
  // The painted texture road's phases, in seconds a frame: from the push to the notice, and
  // from the notice to the start of the paint, and from there until the paint is done and flushed.
  std::vector<double> toNotice, noticeToPaint, paintToShown, paintCpu;
  // The painted image roads' phases, in seconds a frame: from the frame asked for (the last one
  // handed back) until it reaches the image, and from there until it is painted, by the clock
  // and by the CPU time of the window's thread.
  Clock::time_point frameArrived;
  double frameArrivedCpu = 0;
  std::vector<double> toFrame, frameToPainted, frameToPaintedCpu;
  bool lastFrameChanged = true;  // whether the last frame changed the picture (and so repaints)
  bool broken = false;
  // The painted road: the session's image view filling a shown window.
  std::unique_ptr<QWidget> screen;
  ImagePaint* view = nullptr;
  PaintCounter counter;
  uint64_t paintsAtFrame = 0;  // the paints done when the last frame reached the image

  const char* sessionId;

  explicit SessionPath(Road road) : sessionId(sessionIdOf(road)) {
    const bool texturePath = road == Road::texture || road == Road::paintedTexture;
    const bool paintedRoad = road == Road::painted || road == Road::paintedWhole || road == Road::paintedTexture;
    env.control().setDisplaySize(kWidth, kHeight);
    root = std::make_unique<WindowRoot>(host, makeSystemBridgeEnvironment(), [](const std::string&) {});
    window = &root->instance();
    window->windowId = 1;
    if (texturePath) {
      // The core draws into textures only while the user has texture rendering on.
      if (!env.control().setState("local", R"({"use-texture-render": "Y"})")) broken = true;
      auto key = [](const tarnwick::engine::EncodableValue& args) {
        return *args.getIf<tarnwick::engine::EncodableMap>()->at(tarnwick::engine::EncodableValue("key")).getIf<int64_t>();
      };
      host.recorder().answers["createTexture"] = [this, key, road](const tarnwick::engine::EncodableValue& args) {
        if (road != Road::paintedTexture) {
          textures[key(args)] = std::make_shared<tarnwick::engine::PixelTexture>();
          return tarnwick::engine::EncodableValue(key(args));
        }
        const int64_t id = registry.registerTexture();
        textures[key(args)] = registry.find(id);
        return tarnwick::engine::EncodableValue(id);
      };
      host.recorder().answers["getTexturePtr"] = [this, key](const tarnwick::engine::EncodableValue& args) {
        return tarnwick::engine::EncodableValue(static_cast<int64_t>(reinterpret_cast<intptr_t>(textures.at(key(args))->output())));
      };
    }
    if (!QCoro::waitFor(window->bind({"remote", 1})) || !window->shell()) {
      broken = true;
      return;
    }
    window->shell()->desktopType = DesktopType::remote;
    initSharedStates(*window->shell(), "bench-peer");
    ffi = models::FFI::create(*window, std::string(sessionId));
    ffi->imageModel().addListener([this] {
      ++imageFrames;
      paintsAtFrame = counter.paints;
      frameArrived = Clock::now();
      frameArrivedCpu = threadCpuSeconds();
      const auto& area = ffi->imageModel().changedArea();
      lastFrameChanged = !area || !area->isEmpty();
    });
    ffi->textureModel().framesPresented.addListener([this] {
      ++textureNotices;
      lastNotice = Clock::now();
      paintsAtNotice = counter.paints;
    });
    // The image roads: the next frame as soon as one is handed back; the texture roads: a frame
    // only when one is pushed, so that no frame of the peer's own clock is counted as pushed.
    env.control().setFrameRate(texturePath ? 0 : -1);
    if (road == Road::paintedTexture) tarnwick::engine::setTextureRegistryForTesting(host, &registry);
    if (paintedRoad) {
      screen = std::make_unique<QWidget>();
      ImagePaintParams params;
      params.ffi = ffi;
      view = new ImagePaint(std::move(params), screen.get());
      view->setGeometry(0, 0, kWidth, kHeight);
      view->paintedElement()->installEventFilter(&counter);
      // The canvas lies in the view, as the session page sets it: the picture fits at scale 1.
      auto& canvas = ffi->canvasModel();
      canvas.windowSizeSource = [this, &canvas] {
        return QSizeF(view->width() + canvas.leftToEdge() + canvas.rightToEdge(),
                      view->height() + canvas.topToEdge() + canvas.bottomToEdge());
      };
      screen->resize(kWidth, kHeight);
      screen->show();
    }
    ffi->start("bench-peer");
    env.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get() && (!texturePath || !textures.empty()); });
    if (texturePath) env.pumpUntil([&] { return textureRegistered(); });
  }
  ~SessionPath() {
    screen.reset();
    tarnwick::engine::setTextureRegistryForTesting(host, nullptr);
    if (ffi) QCoro::waitFor(ffi->close());
    ffi.reset();
    window = nullptr;
    root.reset();
    host.shutdown();
  }
  bool textureRegistered() {
    for (auto& c : env.control().calls())
      if (c["call"] == "session_register_pixelbuffer_texture") return true;
    return false;
  }
  // One frame through the image path: the stand-in sends the next on each hand-back.
  void nextImage() {
    const auto target = imageFrames + 1;
    if (imageFrames == 0) env.control().pushFrame(sessionId, 0);
    while (imageFrames < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // One frame through to the painted picture: the next frame reaches the image, then the view
  // paints it.
  void nextPainted() {
    const auto asked = Clock::now();
    nextImage();
    if (!lastFrameChanged) return;
    while (counter.paints <= paintsAtFrame) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    toFrame.push_back(std::chrono::duration<double>(frameArrived - asked).count());
    frameToPainted.push_back(std::chrono::duration<double>(Clock::now() - frameArrived).count());
    frameToPaintedCpu.push_back(threadCpuSeconds() - frameArrivedCpu);
  }
  // Makes the next frame differ from the shown picture in every pixel, as a picture in full
  // motion does: the shown image goes black (outside the timing). The black is written past
  // the caches, as a frame leaves the image: a plain fill leaves 8 MB of changed lines in the
  // caches, whose write-back the next frame's timed writes would pay for.
  void blackenShownPicture() {
    const QImage* image = ffi->imageModel().image();
    if (!image) return;
    uchar* bits = const_cast<QImage*>(image)->bits();
    const auto bytes = static_cast<size_t>(image->sizeInBytes());
    size_t i = 0;
#if defined(__SSE2__)
    for (; i < bytes && (reinterpret_cast<uintptr_t>(bits + i) & 15) != 0; i += 4) std::memcpy(bits + i, &kBlack, 4);
    const __m128i black = _mm_set1_epi32(static_cast<int>(kBlack));
    for (; i + 16 <= bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(bits + i), black);
    _mm_sfence();
#endif
    for (; i + 4 <= bytes; i += 4) std::memcpy(bits + i, &kBlack, 4);
  }
  static constexpr uint32_t kBlack = 0xff000000u;
  // Whether the window shows the image model's picture pixel for pixel, read back from the
  // window's backing store as the frames' own paints left it.
  bool paintedPictureIsRight() {
    const QImage* image = ffi->imageModel().image();
    if (!image || !view) return false;
    const QImage frame = image->copy();
    QBackingStore* store = screen->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    const QImage& shown = *static_cast<QImage*>(device);
    const QPoint at = view->paintedElement()->mapTo(screen.get(), QPoint(0, 0));
    for (int y = 0; y < frame.height(); y += 7)
      for (int x = 0; x < frame.width(); x += 5)
        if (shown.pixel(at.x() + x, at.y() + y) != frame.pixel(x, y)) return false;
    return true;
  }
  // Whether the window shows the display's texture pixel for pixel where the view puts it.
  bool paintedTextureIsRight() {
    if (textures.empty() || !view) return false;
    const auto& texture = *textures.begin()->second;
    const auto info = texture.frameInfo();
    const std::vector<uint8_t> rgba = texture.pixelsCopy();
    const auto rects = view->textureRectsForTesting();
    QBackingStore* store = screen->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (rects.empty() || info.width <= 0 || !device || device->devType() != QInternal::Image) return false;
    const QImage& shown = *static_cast<QImage*>(device);
    const QPoint at = view->paintedElement()->mapTo(screen.get(), rects.front().topLeft().toPoint());
    for (int y = 0; y < info.height; y += 7)
      for (int x = 0; x < info.width; x += 5) {
        const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * info.width + x) * 4;
        if ((shown.pixel(at.x() + x, at.y() + y) | 0xff000000u) != qRgb(p[0], p[1], p[2])) return false;
      }
    return true;
  }
  // One frame through the texture path to the painted picture: the view paints the texture
  // after its notice.
  void nextPaintedTexture() {
    const auto pushed = Clock::now();
    nextTexture();
    // A paint of the window before the notice (a layout's, say) is not this frame's.
    while (counter.paints <= paintsAtNotice) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    toNotice.push_back(std::chrono::duration<double>(lastNotice - pushed).count());
    noticeToPaint.push_back(std::chrono::duration<double>(counter.lastPaint - lastNotice).count());
    paintToShown.push_back(std::chrono::duration<double>(Clock::now() - counter.lastPaint).count());
    paintCpu.push_back(threadCpuSeconds() - counter.lastPaintCpu);
  }
  // One frame through the texture path: drawn into the texture and its notice routed.
  void nextTexture() {
    const auto target = textureNotices + 1;
    env.control().pushFrame(sessionId, 0);
    while (textureNotices < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void runSessionPath(benchmark::State& state, Road road) {
  ensureApplication();
  SessionPath path(road);
  if (path.broken) {
    state.SkipWithError("the stand-in core could not be bound");
    return;
  }
  auto step = [&] {
    if (road == Road::texture) path.nextTexture();
    else if (road == Road::paintedTexture) path.nextPaintedTexture();
    else if (road == Road::painted || road == Road::paintedWhole) path.nextPainted();
    else path.nextImage();
  };
  for (int i = 0; i < 5; ++i) step();  // the first frames lay the view out and size the buffers
  path.toNotice.clear();
  path.noticeToPaint.clear();
  path.paintToShown.clear();
  path.paintCpu.clear();
  path.toFrame.clear();
  path.frameToPainted.clear();
  path.frameToPaintedCpu.clear();
  constexpr int kRepeats = 5;
  constexpr int kFramesPerRepeat = 30;
  constexpr int kCopies = 20;
  std::vector<double> fps, ratios, cpuRatios, processRatios;
  for (auto _ : state) {
    fps.clear();
    ratios.clear();
    cpuRatios.clear();
    processRatios.clear();
    for (int r = 0; r < kRepeats; ++r) {
      double wall = 0, cpu = 0, process = 0;
      for (int i = 0; i < kFramesPerRepeat; ++i) {
        if (road == Road::paintedWhole) path.blackenShownPicture();
        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        const double processStart = processCpuSeconds();
        step();
        cpu += threadCpuSeconds() - cpuStart;
        process += processCpuSeconds() - processStart;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
      }
      double copyCpu = 0;
      const double copy = memcpySeconds(kCopies, &copyCpu);
      fps.push_back(kFramesPerRepeat / wall);
      ratios.push_back(wall / kFramesPerRepeat / copy);
      cpuRatios.push_back(cpu / kFramesPerRepeat / copyCpu);
      processRatios.push_back(process / kFramesPerRepeat / copyCpu);
    }
  }
  const Spread f = spreadOf(fps), q = spreadOf(ratios), c = spreadOf(cpuRatios), p = spreadOf(processRatios);
  state.counters["fps_median"] = f.median;
  state.counters["ratio_median"] = q.median;
  state.counters["cpu_ratio_median"] = c.median;
  state.counters["process_cpu_ratio_median"] = p.median;
  const char* name = road == Road::texture        ? "texture path"
                     : road == Road::painted      ? "painted picture"
                     : road == Road::paintedWhole ? "painted picture, every pixel changing"
                     : road == Road::paintedTexture ? "painted picture, texture path"
                                                  : "image path";
  std::cout << "session " << name << " 1920x1080 over " << kRepeats << " repeats: " << f.median << " frames/s (range " << f.low
            << " .. " << f.high << "), ratio to one memcpy " << q.median << " (range " << q.low << " .. " << q.high
            << "; target <= 1.5, one copy of the pixels a frame on our side); CPU time of the window's thread to memcpy's "
            << c.median << " (range " << c.low << " .. " << c.high << "), of all the process's threads " << p.median << " (range "
            << p.low << " .. " << p.high << ")\n";
  if (road == Road::painted || road == Road::paintedWhole) {
    const bool right = path.paintedPictureIsRight();
    std::cout << "  painted picture matches the frame: " << (right ? "yes" : "NO") << "\n";
    if (!right) state.SkipWithError("the painted picture differs from the frame");
    if (!path.toFrame.empty()) {
      const Spread w = spreadOf(path.toFrame), o = spreadOf(path.frameToPainted), c = spreadOf(path.frameToPaintedCpu);
      std::cout << "  a frame from the hand-back of the last to its arrival " << w.median * 1e3 << " ms (range " << w.low * 1e3
                << " .. " << w.high * 1e3 << "), from its arrival to its paint " << o.median * 1e3 << " ms (range " << o.low * 1e3
                << " .. " << o.high * 1e3 << "), of which CPU time " << c.median * 1e3 << " ms (range " << c.low * 1e3 << " .. "
                << c.high * 1e3 << ")\n";
    }
  }
  if (road == Road::paintedTexture) {
    const bool right = path.paintedTextureIsRight();
    std::cout << "  painted picture matches the texture: " << (right ? "yes" : "NO") << "\n";
    if (!right) state.SkipWithError("the painted picture differs from the texture");
    const Spread n = spreadOf(path.toNotice), p = spreadOf(path.noticeToPaint), d = spreadOf(path.paintToShown),
                 u = spreadOf(path.paintCpu);
    std::cout << "  a frame from the push to its notice " << n.median * 1e3 << " ms (range " << n.low * 1e3 << " .. "
              << n.high * 1e3 << "), from the notice to its paint " << p.median * 1e3 << " ms (range " << p.low * 1e3 << " .. "
              << p.high * 1e3 << "), the paint and its flush " << d.median * 1e3 << " ms (range " << d.low * 1e3 << " .. "
              << d.high * 1e3 << "), of which CPU time " << u.median * 1e3 << " ms (range " << u.low * 1e3 << " .. "
              << u.high * 1e3 << ")\n";
  }
}

void BM_SessionPaintedPicture1080p(benchmark::State& state) { runSessionPath(state, Road::painted); }
BENCHMARK(BM_SessionPaintedPicture1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SessionPaintedWholePicture1080p(benchmark::State& state) { runSessionPath(state, Road::paintedWhole); }
BENCHMARK(BM_SessionPaintedWholePicture1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SessionPaintedTexture1080p(benchmark::State& state) { runSessionPath(state, Road::paintedTexture); }
BENCHMARK(BM_SessionPaintedTexture1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SessionImagePath1080p(benchmark::State& state) { runSessionPath(state, Road::image); }
BENCHMARK(BM_SessionImagePath1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SessionTexturePath1080p(benchmark::State& state) { runSessionPath(state, Road::texture); }
BENCHMARK(BM_SessionTexturePath1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Memcpy1080p(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameBytes, 7), to(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::app::testing

BENCHMARK_MAIN();
