#include "engine/bridge/texture_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "base/pixels/pixel_bands.h"

namespace tarnwick::engine {
namespace {

TEST(TextureRegistryTest, CoreDrawsThroughTheOutputAddress) {
  TextureRegistry registry;
  const auto id = registry.registerTexture();
  const auto address = registry.outputAddress(id);
  ASSERT_NE(address, 0u);
  auto* output = reinterpret_cast<const tw_texture_output*>(address);
  // 2x2 frame with 4 bytes of row padding: the texture keeps the pixels tightly packed.
  const uint8_t frame[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  output->present(output->context, frame, sizeof frame, 2, 2, 12);
  auto texture = registry.find(id);
  EXPECT_EQ(texture->frameInfo().serial, 1u);
  EXPECT_EQ(texture->frameInfo().width, 2);
  EXPECT_EQ(texture->pixelsCopy(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(registry.unregisterTexture(id));
  EXPECT_FALSE(registry.unregisterTexture(id));
  EXPECT_EQ(registry.outputAddress(id), 0u);
}

TEST(TextureRegistryTest, ACoreStillDrawingIntoAReleasedTextureIsHarmless) {
  TextureRegistry registry;
  const auto id = registry.registerTexture();
  std::weak_ptr<PixelTexture> watched = registry.find(id);
  auto* output = reinterpret_cast<const tw_texture_output*>(registry.outputAddress(id));
  ASSERT_TRUE(registry.unregisterTexture(id));
  // The core has not heard of the release yet and draws another frame.
  const uint8_t frame[16] = {};
  output->present(output->context, frame, sizeof frame, 2, 2, 0);
  auto texture = watched.lock();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->frameInfo().serial, 0u);
  EXPECT_TRUE(texture->pixelsCopy().empty());
}

TEST(TextureRegistryTest, EachEngineReachesOnlyItsOwnTexturesAndReleasesThemWhenItEnds) {
  std::weak_ptr<PixelTexture> watched;
  const tw_texture_output* output = nullptr;
  TextureRegistry other;
  {
    TextureRegistry registry;
    const auto id = registry.registerTexture();
    EXPECT_FALSE(other.unregisterTexture(id));  // another window's id is unknown there
    EXPECT_EQ(other.find(id), nullptr);
    EXPECT_EQ(other.outputAddress(id), 0u);
    EXPECT_NE(other.registerTexture(), id);
    watched = registry.find(id);
    output = reinterpret_cast<const tw_texture_output*>(registry.outputAddress(id));
    const uint8_t frame[16] = {};
    output->present(output->context, frame, sizeof frame, 2, 2, 0);
    ASSERT_EQ(watched.lock()->pixelsCopy().size(), 16u);
  }
  // The engine has gone: its frame memory is released, and a late frame of the core lands nowhere.
  auto texture = watched.lock();
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->pixelsCopy().empty());
  const uint8_t frame[16] = {};
  output->present(output->context, frame, sizeof frame, 2, 2, 0);
  EXPECT_TRUE(texture->pixelsCopy().empty());
  EXPECT_EQ(other.sizeForTesting(), 1u);
}

TEST(TextureRegistryTest, RefusesFramesShorterThanTheirSize) {
  PixelTexture texture;
  const uint8_t tooShort[8] = {};
  texture.update(tooShort, 2, 2);
  EXPECT_EQ(texture.frameInfo().serial, 0u);
}

// The peer picks a frame's size and the core hands on its buffer: a size beyond any display,
// one the buffer does not hold, or a row shorter than its pixels is dropped on the core's
// thread, without an allocation of what the size claims and without touching the last frame.
TEST(TextureRegistryTest, HostileFrameSizesAreDroppedAndTheLastFrameStays) {
  TextureRegistry registry;
  const auto id = registry.registerTexture();
  auto* output = reinterpret_cast<const tw_texture_output*>(registry.outputAddress(id));
  auto texture = registry.find(id);
  const std::vector<uint8_t> first(16, 7);
  output->present(output->context, first.data(), first.size(), 2, 2, 0);
  ASSERT_EQ(texture->frameInfo().serial, 1u);
  // One buffer large enough for every hostile claim's first rows, far smaller than the claims.
  const std::vector<uint8_t> buffer(1 << 20, 1);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* what;
    int32_t width, height, stride;
    size_t length;
  } cases[] = {
      {"no width", 0, 2, 0, buffer.size()},
      {"no height", 2, 0, 0, buffer.size()},
      {"negative", kMin, 2, 0, buffer.size()},
      {"1 x 2^31-1", 1, kMax, 0, buffer.size()},
      {"2^31-1 x 1", kMax, 1, 0, buffer.size()},
      {"65536 x 65536", 65536, 65536, 0, buffer.size()},
      {"a side past the largest display", kMaxFrameSide + 1, 1, 0, buffer.size()},
      {"16384 x 16384, past the total", kMaxFrameSide, kMaxFrameSide, 0, buffer.size()},
      {"a stride shorter than the row", 64, 2, 255, buffer.size()},
      {"a buffer one byte short", 64, 64, 0, 64 * 64 * 4 - 1},
      {"a padded frame whose last row is short", 64, 64, 300, 300 * 63 + 255},
      {"a frame of a huge stride", 1, 2, kMax, buffer.size()},
  };
  for (const auto& c : cases) {
    output->present(output->context, buffer.data(), c.length, c.width, c.height, c.stride);
    EXPECT_EQ(texture->frameInfo().serial, 1u) << c.what;
    EXPECT_EQ(texture->frameInfo().width, 2) << c.what;
    EXPECT_EQ(texture->pixelsCopy(), first) << c.what;
  }
  // At the bounds a frame still lands, padded or not.
  output->present(output->context, buffer.data(), 64 * 64 * 4, 64, 64, 0);
  output->present(output->context, buffer.data(), 300 * 63 + 256, 64, 64, 300);
  EXPECT_EQ(texture->frameInfo().serial, 3u);
  std::vector<uint8_t> wide(static_cast<size_t>(kMaxFrameSide) * 4, 3);
  EXPECT_TRUE(texture->update(wide, kMaxFrameSide, 1));
}

// A frame is written only where it differs from the last, and where that was is kept until a
// read draws it: the first frame and a new size change all of it, a same frame nothing.
TEST(TextureRegistryTest, FramesChangeOnlyWhereTheyDifferAndTheChangedPartWaitsForTheReadThatDrawsIt) {
  constexpr int kW = 70, kH = 4;  // a row of 280 bytes: whole 64-byte steps and a tail
  using Area = PixelTexture::Area;
  auto same = [](const Area& a, const Area& b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; };
  PixelTexture texture;
  std::vector<uint8_t> frame(kW * kH * 4, 50);
  auto pixel = [&](int x, int y) { return frame.data() + (y * kW + x) * 4; };
  struct Step {
    const char* what;
    std::function<void()> change;
    int width = kW, height = kH;  // the frame's size
    Area expected;
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}, kW, kH, {0, 0, kW, kH}},
      {"the same frame", [] {}, kW, kH, {}},
      {"one byte of one pixel", [&] { pixel(33, 2)[1] = 7; }, kW, kH, {33, 2, 1, 1}},
      {"the alpha of the first and last pixels of two rows", [&] { pixel(0, 1)[3] = 1, pixel(kW - 1, 3)[3] = 2; }, kW, kH, {0, 1, kW, 3}},
      {"pixels inside one 64-byte step", [&] { pixel(17, 0)[0] = 1, pixel(18, 0)[2] = 1; }, kW, kH, {17, 0, 2, 1}},
      {"another size", [] {}, kW / 2, kH, {0, 0, kW / 2, kH}},
  };
  for (const auto& step : steps) {
    step.change();
    texture.update(std::span(frame).first(static_cast<size_t>(step.width) * step.height * 4), step.width, step.height);
    EXPECT_TRUE(same(texture.changedSinceRead(), step.expected)) << step.what;
    std::vector<uint8_t> expected(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(step.width) * step.height * 4);
    EXPECT_EQ(texture.pixelsCopy(), expected) << step.what;
    // A read that did not draw keeps the part for the next; one that drew it forgets it.
    Area seen;
    texture.readFrame([&](const uint8_t*, int32_t, int32_t, Area changed) {
      seen = changed;
      return false;
    });
    EXPECT_TRUE(same(seen, step.expected)) << step.what;
    texture.readFrame([](const uint8_t*, int32_t, int32_t, Area) { return true; });
    EXPECT_TRUE(texture.changedSinceRead().empty()) << step.what;
  }
  // Changes of several frames before a read add up.
  texture.update(std::span(frame).first(kW / 2 * kH * 4), kW / 2, kH);
  frame[4 * 3] = 9;
  texture.update(std::span(frame).first(kW / 2 * kH * 4), kW / 2, kH);
  frame[(kW / 2 * 3 + 10) * 4] = 9;
  texture.update(std::span(frame).first(kW / 2 * kH * 4), kW / 2, kH);
  EXPECT_TRUE(same(texture.changedSinceRead(), Area{3, 0, 8, 4}));
}

// A large frame is compared in bands of rows side by side: changes at the rows where one band
// ends and the next begins, at the ends of odd-length rows, in one band alone or in all of
// them give the same changed part and the same pixels as one pass over the frame would.
TEST(TextureRegistryTest, ALargeFrameComparedInBandsKeepsTheExactChangedPartAndPixels) {
  // Odd rows of 4012 bytes (no whole number of 64-byte steps), read from a frame with padded rows.
  constexpr int kW = 1003, kH = 1080;
  constexpr size_t kRowBytes = kW * 4, kPitch = kRowBytes + 20;
  using Area = PixelTexture::Area;
  auto same = [](const Area& a, const Area& b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; };
  // The rows where the bands begin, as the band runner cuts this frame.
  const size_t bands = std::min(base::pixelBandLimit(), kH / base::minimumRowsPerPixelBand(kRowBytes));
  std::vector<int> starts;
  for (size_t band = 0; band < bands; ++band) starts.push_back(static_cast<int>(kH * band / bands));
  if (bands < 2) GTEST_SKIP() << "one processor: the frame is compared in one pass";
  const int second = starts[1], last = starts.back();
  PixelTexture texture;
  std::vector<uint8_t> frame(kPitch * kH, 0);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 % 251);
  auto pixel = [&](int x, int y) { return frame.data() + y * kPitch + x * 4; };
  auto packed = [&] {
    std::vector<uint8_t> rows(kRowBytes * kH);
    for (int y = 0; y < kH; ++y) std::copy_n(frame.data() + y * kPitch, kRowBytes, rows.data() + y * kRowBytes);
    return rows;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    Area expected;
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}, {0, 0, kW, kH}},
      {"the same frame", [] {}, {}},
      {"the last row of the first band and the first of the second",
       [&] { pixel(500, second - 1)[0] ^= 1, pixel(20, second)[2] ^= 1; }, {20, second - 1, 481, 2}},
      {"the last byte of the last row and the first byte of the first",
       [&] { pixel(kW - 1, kH - 1)[3] ^= 1, pixel(0, 0)[0] ^= 1; }, {0, 0, kW, kH}},
      {"one pixel inside the last band alone", [&] { pixel(kW - 2, last + 1)[1] ^= 1; }, {kW - 2, last + 1, 1, 1}},
      {"the row ends on both sides of every band's first row",
       [&] {
         for (size_t band = 1; band < starts.size(); ++band) pixel(band % 2 ? 0 : kW - 1, starts[band] - 1)[3] ^= 1, pixel(kW - 1, starts[band])[0] ^= 1;
       },
       {0, second - 1, kW, last - second + 2}},
      {"every pixel", [&] { for (int y = 0; y < kH; ++y) for (int x = 0; x < kW; ++x) pixel(x, y)[1] ^= 0x80; }, {0, 0, kW, kH}},
  };
  for (const auto& step : steps) {
    step.change();
    texture.update(frame, kW, kH, static_cast<int32_t>(kPitch));
    EXPECT_TRUE(same(texture.changedSinceRead(), step.expected)) << step.what;
    EXPECT_TRUE(texture.pixelsCopy() == packed()) << step.what;
    texture.readFrame([](const uint8_t*, int32_t, int32_t, Area) { return true; });
  }
  // Changes in the first band and then in the last, before a read, add up.
  pixel(3, 1)[0] ^= 1;
  texture.update(frame, kW, kH, static_cast<int32_t>(kPitch));
  pixel(kW - 1, kH - 2)[0] ^= 1;
  texture.update(frame, kW, kH, static_cast<int32_t>(kPitch));
  EXPECT_TRUE(same(texture.changedSinceRead(), Area{3, 1, kW - 3, kH - 2}));
  EXPECT_TRUE(texture.pixelsCopy() == packed());
}

// The core presents large frames on its own thread while the window reads: a read sees one
// whole frame, never rows of two, though the bands of a frame are written by other threads.
TEST(TextureRegistryTest, AReadWhileLargeFramesArriveSeesOneWholeFrame) {
  constexpr int kW = 1920, kH = 1080;
  PixelTexture texture;
  std::atomic<bool> done{false};
  std::thread core([&] {
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(kW * kH * 4, 10), std::vector<uint8_t>(kW * kH * 4, 200)};
    // Frames at a pace, as a core sends them; back to back they would keep the reads from the lock.
    for (int i = 0; i < 200; ++i) {
      texture.update(frames[i % 2], kW, kH);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
  });
  // One read a frame, at a different moment of the next frame's arrival each time.
  int reads = 0, torn = 0;
  uint64_t seen = 0;
  while (!done || reads == 0) {
    const uint64_t serial = texture.frameInfo().serial;
    if (serial == seen) {
      std::this_thread::yield();
      continue;
    }
    seen = serial;
    std::this_thread::sleep_for(std::chrono::microseconds(serial * 97 % 700));
    texture.readFrame([&](const uint8_t* rgba, int32_t width, int32_t height, PixelTexture::Area) {
      // Every byte the same: each compared with the one after it.
      if (std::memcmp(rgba, rgba + 1, static_cast<size_t>(width) * height * 4 - 1) != 0) ++torn;
      ++reads;
      return true;
    });
  }
  core.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace tarnwick::engine
