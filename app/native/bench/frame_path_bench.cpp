// The frame path: the stand-in core renders 1920 x 1080 RGBA frames, the window binding reads
// each in place and hands it to a texture (the one copy of its pixels on our side), then
// hands the buffer back, which lets the core deliver the next frame. Figures: frames a
// second, and the time per frame against one memcpy of the same 8,294,400 bytes measured
// in the same run (target: 1.5 or less).
//
// The whole session path as a window runs it: the session stream, the session aggregate's
// routing, then either the image model (image path: the frame read in place and copied once
// into the image the view draws) or the pixel-buffer texture (texture path: the core draws
// into the engine's texture, the aggregate switches the display's control). Each runs five
// repeats and prints the median and range of frames a second and of the ratio to one memcpy.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include <algorithm>
#include <map>

#include "app/common/shared_state.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/image_model.h"
#include "app/models/texture_model.h"
#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
#include "app/tests/window_fixture.h"
#include "app/ui_instance.h"
#include "engine/bridge/texture_registry.h"

namespace {

using namespace tarnwick::app;
using namespace tarnwick::app::testing;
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

double memcpySeconds(int rounds) {
  std::vector<uint8_t> from(kFrameBytes, 7), to(kFrameBytes);
  std::memcpy(to.data(), from.data(), kFrameBytes);  // both buffers touched before timing
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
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

// Apart from the binding-only path's session, which keeps running beside it.
constexpr const char* kBenchSessionId = "5e55f0a1-0000-4000-8000-00000000be01";

// A window bound to the stand-in with one remote-desktop session in it.
struct SessionPath {
  BridgeEnvironmentForTesting env;
  testing::TestUiHost host;
  std::unique_ptr<UiInstance> window;
  std::shared_ptr<models::FFI> ffi;
  std::map<int64_t, std::shared_ptr<tarnwick::engine::PixelTexture>> textures;
  uint64_t imageFrames = 0;
  uint64_t textureNotices = 0;
  bool broken = false;

  explicit SessionPath(bool texturePath) {
    env.control().setDisplaySize(kWidth, kHeight);
    window = std::make_unique<UiInstance>(host, makeSystemBridgeEnvironment(), [](const std::string&) {});
    window->windowId = 1;
    if (texturePath) {
      // The core draws into textures only while the user has texture rendering on.
      if (!env.control().setState("local", R"({"use-texture-render": "Y"})")) broken = true;
      auto key = [](const tarnwick::engine::EncodableValue& args) {
        return *args.getIf<tarnwick::engine::EncodableMap>()->at(tarnwick::engine::EncodableValue("key")).getIf<int64_t>();
      };
      host.recorder().answers["createTexture"] = [this, key](const tarnwick::engine::EncodableValue& args) {
        textures[key(args)] = std::make_shared<tarnwick::engine::PixelTexture>();
        return tarnwick::engine::EncodableValue(key(args));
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
    ffi = models::FFI::create(*window, std::string(kBenchSessionId));
    ffi->imageModel().addListener([this] { ++imageFrames; });
    ffi->textureModel().framesPresented.addListener([this] { ++textureNotices; });
    if (!texturePath) env.control().setFrameRate(-1);  // the next frame as soon as one is handed back
    ffi->start("bench-peer");
    env.pumpUntil([&] { return ffi->ffiModel().peerInfo->received.get() && (!texturePath || !textures.empty()); });
    if (texturePath) env.pumpUntil([&] { return textureRegistered(); });
  }
  ~SessionPath() {
    if (ffi) QCoro::waitFor(ffi->close());
    ffi.reset();
    window.reset();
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
    if (imageFrames == 0) env.control().pushFrame(kBenchSessionId, 0);
    while (imageFrames < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // One frame through the texture path: drawn into the texture and its notice routed.
  void nextTexture() {
    const auto target = textureNotices + 1;
    env.control().pushFrame(kBenchSessionId, 0);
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

void runSessionPath(benchmark::State& state, bool texturePath) {
  ensureApplication();
  SessionPath path(texturePath);
  if (path.broken) {
    state.SkipWithError("the stand-in core could not be bound");
    return;
  }
  auto step = [&] { texturePath ? path.nextTexture() : path.nextImage(); };
  for (int i = 0; i < 5; ++i) step();  // the first frames lay the view out and size the buffers
  constexpr int kRepeats = 5;
  constexpr int kFramesPerRepeat = 30;
  std::vector<double> fps, ratios;
  for (auto _ : state) {
    fps.clear();
    ratios.clear();
    for (int r = 0; r < kRepeats; ++r) {
      const auto start = Clock::now();
      for (int i = 0; i < kFramesPerRepeat; ++i) step();
      const double perFrame = std::chrono::duration<double>(Clock::now() - start).count() / kFramesPerRepeat;
      const double copy = memcpySeconds(20);
      fps.push_back(1.0 / perFrame);
      ratios.push_back(perFrame / copy);
    }
  }
  const Spread f = spreadOf(fps), q = spreadOf(ratios);
  state.counters["fps_median"] = f.median;
  state.counters["ratio_median"] = q.median;
  const char* name = texturePath ? "texture path" : "image path";
  std::cout << "session " << name << " 1920x1080 over " << kRepeats << " repeats: " << f.median << " frames/s (range " << f.low
            << " .. " << f.high << "), ratio to one memcpy " << q.median << " (range " << q.low << " .. " << q.high
            << "; target <= 1.5, one copy of the pixels a frame on our side)\n";
}

void BM_SessionImagePath1080p(benchmark::State& state) { runSessionPath(state, false); }
BENCHMARK(BM_SessionImagePath1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SessionTexturePath1080p(benchmark::State& state) { runSessionPath(state, true); }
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

BENCHMARK_MAIN();
