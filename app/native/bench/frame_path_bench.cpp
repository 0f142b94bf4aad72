// The frame path: the stand-in core renders 1920 x 1080 RGBA frames, the window binding reads
// each in place and hands it to a texture (the one copy of its pixels on our side), then
// hands the buffer back, which lets the core deliver the next frame. Figures: frames a
// second, and the time per frame against one memcpy of the same 8,294,400 bytes measured
// in the same run (target: 1.5 or less).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include "app/native/platform_ffi.h"
#include "app/native/tests/bridge_fixture.h"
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
