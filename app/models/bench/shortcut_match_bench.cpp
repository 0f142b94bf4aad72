// What a key costs the local shortcut dispatch: matching one key against 55 bindings through
// the window's configuration with the platform filter (one synchronous read of the stored
// option, one text comparison, the walk over the bindings), against one synchronous read of
// the same option on the stand-in core in the same run. Target: 1.5 or less while the text
// is unchanged (no parse). One benchmark runs both, five repeats, and reports the median and
// range of the ratio; the two plain benchmarks show each side alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/models/shortcut_actions.h"
#include "app/models/shortcut_model.h"
#include "app/models/tests/session_fixture.h"

namespace tarnwick::app {
namespace {

using Clock = std::chrono::steady_clock;

// A bound window whose option holds a binding for every action of the catalogue.
struct Window {
  tarnwick::app::testing::SessionWindow window;
  CorvexaImpl* core = nullptr;
  Window() {
    core = window.window->platformFFI().ffiBind();
    tarnwick::base::Json bindings = tarnwick::base::Json::array();
    int i = 0;
    for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups)) {
      bindings.push_back({{"action", e.actionId}, {"key", "f" + std::to_string(1 + i % 12)},
                          {"mods", i % 2 ? tarnwick::base::Json::array({"primary", "alt"}) : tarnwick::base::Json::array({"primary", "shift"})}});
      ++i;
    }
    const tarnwick::base::Json stored{{"enabled", true}, {"bindings", bindings}};
    (void)QCoro::waitFor(window.shell().core().mainSetLocalOption("keyboard-shortcuts", stored.dump()));
  }
  // A key no binding has: the walk goes over all 55.
  bool matchOnce() {
    const auto config = models::ShortcutModel::config(window.shell(), /*active=*/true);
    return config.enabled && !config.passThrough && config.match("space", {"primary", "alt"}).has_value();
  }
  bool readOnce() { return core->mainGetLocalOption("keyboard-shortcuts").has_value(); }
};

// Kept to the end of the process: the window goes with it, not before the application.
Window& window() {
  static Window* w = new Window;
  return *w;
}

void BM_MatchThroughConfig(benchmark::State& state) {
  auto& w = window();
  for (auto _ : state) benchmark::DoNotOptimize(w.matchOnce());
}
BENCHMARK(BM_MatchThroughConfig)->Unit(benchmark::kMicrosecond);

void BM_SyncOptionRead(benchmark::State& state) {
  auto& w = window();
  for (auto _ : state) benchmark::DoNotOptimize(w.readOnce());
}
BENCHMARK(BM_SyncOptionRead)->Unit(benchmark::kMicrosecond);

// Five repeats of 2,000 of each, interleaved; the ratio of the time per match to the time
// per read, as median and range.
void BM_MatchToReadRatio(benchmark::State& state) {
  auto& w = window();
  constexpr int kRounds = 2000;
  for (auto _ : state) {
    std::vector<double> ratios;
    for (int repeat = 0; repeat < 5; ++repeat) {
      auto t0 = Clock::now();
      for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(w.readOnce());
      auto t1 = Clock::now();
      for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(w.matchOnce());
      auto t2 = Clock::now();
      ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
  }
}
BENCHMARK(BM_MatchToReadRatio)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tarnwick::app

BENCHMARK_MAIN();
