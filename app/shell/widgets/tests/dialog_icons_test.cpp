// The dialogs' line icons come from the module's shipped files, in the colour asked for.
#include "app/shell/widgets/dialog_icons.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>

#include "app/shell/images.h"
#include "app/shell/testing/drawn_icon.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

constexpr std::uint32_t kInk = 0xFF2E7DD2;  // no file draws in it: only the tint can

TEST(DialogIcons, EveryIconIsAShippedFileDrawnInTheColourAsked) {
  ASSERT_EQ(moduleAssetsRoot(), TARNWICK_ASSETS_DIR);
  std::map<QByteArray, int> drawings;  // each icon draws a picture of its own
  for (int i = 0; i <= static_cast<int>(DialogIcon::edit); ++i) {
    const auto icon = static_cast<DialogIcon>(i);
    const std::string name = dialogIconAsset(icon);
    SCOPED_TRACE(name);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(moduleAssetsRoot() + "/assets/" + name + ".svg")));
    const QImage image = dialogIconPixmap(icon, kInk, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(24, 24));
    if (image.size() != QSize(24, 24)) continue;
    const auto [covered, offInk] = testing::inkCoverage(image, kInk);
    EXPECT_GT(covered, 24 * 24 / 20) << "next to nothing is drawn";
    EXPECT_EQ(offInk, 0);
    const auto [at, fresh] = drawings.emplace(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()), i);
    EXPECT_TRUE(fresh) << "draws the same as icon " << at->second;
    // The alpha of the colour carries over.
    const QImage faint = dialogIconPixmap(icon, 0x802E7DD2, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    int maxAlpha = 0;
    for (int y = 0; y < faint.height(); ++y)
      for (int x = 0; x < faint.width(); ++x) maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
    EXPECT_NEAR(maxAlpha, 0x80, 2);
  }

  // Without the files the icons are empty, and nothing else goes wrong.
  QTemporaryDir empty;
  setModuleAssetsRoot(empty.path().toStdString());
  EXPECT_TRUE(dialogIconPixmap(DialogIcon::info, kInk, 24).isNull());
  EXPECT_TRUE(dialogIcon(DialogIcon::info, kInk).isNull());
  setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
}

}  // namespace
}  // namespace tarnwick::app
