// The home page's line icons come from the module's shipped files, in the colour asked for.
#include "app/pages/home/home_icons.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <cstdlib>
#include <map>

#include "app/shell/images.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/native/tests/bridge_fixture.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

constexpr std::uint32_t kInk = 0xFF2E7DD2;  // no file draws in it: only the tint can

TEST(HomeIcons, EveryIconIsAShippedFileDrawnSharpInTheColourAsked) {
  testing::ensureApplication();
  setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
  std::map<QByteArray, int> drawings;  // each icon draws a picture of its own
  for (int i = 0; i <= static_cast<int>(HomeIcon::help); ++i) {
    const auto icon = static_cast<HomeIcon>(i);
    const std::string name = homeIconAsset(icon);
    SCOPED_TRACE(name);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(moduleAssetsRoot() + "/assets/" + name + ".svg")));
    // Drawn for a screen of two pixels a point.
    const QImage image = homeIcon(icon, kInk, 18).pixmap(QSize(18, 18), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(36, 36));
    if (image.size() != QSize(36, 36)) continue;
    const auto [covered, offInk] = testing::inkCoverage(image, kInk);
    EXPECT_GT(covered, 36 * 36 / 25) << "next to nothing is drawn";
    EXPECT_EQ(offInk, 0);
    const auto [at, fresh] = drawings.emplace(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()), i);
    EXPECT_TRUE(fresh) << "draws the same as icon " << at->second;
  }
}

}  // namespace
}  // namespace tarnwick::app
