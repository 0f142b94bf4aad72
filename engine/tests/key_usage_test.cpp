// The physical-key table: X11 key codes to HID usages and back, and the key that the harness
// sends for a usage.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "engine/key_usage.h"
#include "engine/tests/engine_test_support.h"

namespace tarnwick::engine {
namespace {

TEST(KeyUsageTest, KnownX11KeyCodesNameTheirHidUsages) {
  struct Row {
    uint32_t x11;
    uint32_t usage;
  } rows[] = {{38, 0x70004} /* a */, {52, 0x7001D} /* z */, {10, 0x7001E} /* 1 */, {19, 0x70027} /* 0 */,
              {36, 0x70028} /* Return */, {104, 0x70058} /* keypad Enter */, {9, 0x70029} /* Escape */,
              {71, 0x7003E} /* F5 */, {191, 0x70068} /* F13 */, {113, 0x70050} /* Left */,
              {37, 0x700E0} /* left Control */, {108, 0x700E6} /* right Alt */, {134, 0x700E7} /* right system key */};
  for (const auto& r : rows) {
    EXPECT_EQ(hidUsageForNativeScanCode(r.x11), r.usage) << r.x11;
    EXPECT_EQ(nativeScanCodeForHidUsage(r.usage), r.x11) << std::hex << r.usage;
    EXPECT_EQ(nativeScanCodeForHidUsage(r.usage & 0xFF), r.x11) << "bare usage " << std::hex << r.usage;
  }
  EXPECT_EQ(hidUsageForNativeScanCode(0), 0u);
  EXPECT_EQ(hidUsageForNativeScanCode(7), 0u);
  EXPECT_EQ(hidUsageForNativeScanCode(255), 0u);
  EXPECT_EQ(nativeScanCodeForHidUsage(0x90004), 0u);  // another usage page
}

TEST(KeyUsageTest, EveryUsageRoundTripsAndModifiersAreTheEightKeys) {
  // Key events come with an application, which owns the keyboard device they name.
  testing::application();
  int rows = 0;
  for (uint32_t usage = 0x70000; usage <= 0x700FF; ++usage) {
    const uint32_t code = nativeScanCodeForHidUsage(usage);
    if (!code) continue;
    ++rows;
    EXPECT_EQ(hidUsageForNativeScanCode(code), usage) << std::hex << usage;
    EXPECT_NE(qtKeyForHidUsage(usage), 0) << std::hex << usage;
    QKeyEvent e(QEvent::KeyPress, qtKeyForHidUsage(usage), Qt::NoModifier, code, 0, 0);
    EXPECT_EQ(hidUsageOf(e), usage);
  }
  EXPECT_GT(rows, 100);
  EXPECT_FALSE(isHidModifierUsage(0x700DF));
  EXPECT_TRUE(isHidModifierUsage(0x700E0));
  EXPECT_TRUE(isHidModifierUsage(0x700E7));
  EXPECT_FALSE(isHidModifierUsage(0x700E8));
}

}  // namespace
}  // namespace tarnwick::engine
