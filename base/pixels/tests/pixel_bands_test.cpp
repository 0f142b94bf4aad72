// Large pixel passes cut into bands of rows: every row is run once, in bands that run side by
// side on the workers and the caller, pass after pass and from two callers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/pixels/pixel_bands.h"

namespace tarnwick::base::pixel_bands_test {
namespace {

using base::forEachPixelBand;
using base::minimumRowsPerPixelBand;
using base::pixelBandLimit;

// Runs one pass and checks that its bands cover [0, count) once, in order, numbered from 0.
void expectCovered(size_t count, size_t minimum, size_t expectedBands) {
  std::vector<std::atomic<int>> runs(count);
  std::mutex lock;
  std::vector<std::pair<size_t, size_t>> ranges(pixelBandLimit() + 1, {SIZE_MAX, SIZE_MAX});
  const size_t bands = forEachPixelBand(count, minimum, [&](size_t band, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) runs[i].fetch_add(1);
    std::lock_guard guard(lock);
    ASSERT_LT(band, ranges.size());
    ranges[band] = {first, last};
  });
  ASSERT_EQ(bands, expectedBands) << count << " items, " << minimum << " a band";
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
  size_t at = 0;
  for (size_t band = 0; band < bands; ++band) {
    EXPECT_EQ(ranges[band].first, at) << "band " << band;
    EXPECT_GE(ranges[band].second - ranges[band].first, minimum) << "band " << band;
    at = ranges[band].second;
  }
  EXPECT_EQ(at, count);
}

TEST(PixelBandsTest, EveryItemIsRunOnceInBandsOfAtLeastTheMinimum) {
  const size_t limit = pixelBandLimit();
  ASSERT_GE(limit, 1u);
  struct Case {
    size_t count, minimum, bands;
  } cases[] = {
      {0, 1, 0},                                // nothing to do
      {1, 1, 1},                                // one item
      {5, 3, 1},                                // under two bands' worth: the caller alone
      {6, 3, std::min<size_t>(limit, 2)},       // exactly two bands' worth
      {1080, 68, std::min<size_t>(limit, 15)},  // a full-HD picture's rows
      {7, 1, std::min<size_t>(limit, 7)},       // uneven bands
      {13, 0, std::min<size_t>(limit, 13)},     // a minimum of 0 counts as 1
  };
  for (const auto& c : cases) expectCovered(c.count, c.minimum, c.bands);
  // A megabyte and more of rows is worth cutting; less is not.
  EXPECT_EQ(minimumRowsPerPixelBand(1920 * 4), (size_t{1} << 19) / (1920 * 4));
  EXPECT_EQ(minimumRowsPerPixelBand(size_t{1} << 22), 1u);
  EXPECT_EQ(minimumRowsPerPixelBand(0), size_t{1} << 19);
}

TEST(PixelBandsTest, TheBandsOfAPassRunSideBySide) {
  const size_t limit = pixelBandLimit();
  if (limit < 2) GTEST_SKIP() << "one processor: every pass runs on the caller";
  // Each band waits until every band has begun: only bands on as many threads at once get by.
  std::mutex lock;
  std::condition_variable all;
  size_t begun = 0;
  bool together = true;
  std::vector<std::thread::id> threads;
  const size_t bands = forEachPixelBand(limit, 1, [&](size_t, size_t, size_t) {
    std::unique_lock guard(lock);
    threads.push_back(std::this_thread::get_id());
    ++begun;
    all.notify_all();
    if (!all.wait_for(guard, std::chrono::seconds(30), [&] { return begun == limit; })) together = false;
  });
  EXPECT_EQ(bands, limit);
  EXPECT_TRUE(together);
  ASSERT_EQ(threads.size(), limit);
  EXPECT_NE(std::find(threads.begin(), threads.end(), std::this_thread::get_id()), threads.end()) << "the caller takes a band too";
}

TEST(PixelBandsTest, PassAfterPassAndFromTwoCallersAtOnceEachPassIsWhole) {
  // Short passes one after another: a worker late for one pass must not run a band of the next
  // with the last one's work, nor keep a finished pass's caller waiting for ever.
  auto passes = [](int count, size_t items) {
    for (int p = 0; p < count; ++p) {
      std::vector<int> runs(items, 0);
      forEachPixelBand(items, 1, [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) ++runs[i];
      });
      for (size_t i = 0; i < items; ++i)
        if (runs[i] != 1) {
          ADD_FAILURE() << "pass " << p << ", item " << i << " ran " << runs[i] << " times";
          return;
        }
    }
  };
  passes(3000, 8);
  std::thread other(passes, 1500, 5);
  passes(1500, 11);
  other.join();
}

}  // namespace
}  // namespace tarnwick::base::pixel_bands_test
