// The line pictures of the file-transfer window and of the shared fields come from the
// module's shipped files, in the colour asked for, and the window shows them in both themes.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <map>

#include "app/shell/images.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"
#include "app/pages/session/file_manager_icons.h"
#include "app/pages/session/file_manager_view.h"
#include "app/frame/menu_button.h"
#include "app/pages/session/tests/file_transfer_fixture.h"

namespace tarnwick::app {
namespace {

constexpr std::uint32_t kInk = 0xFF2E7DD2;  // no file draws in it: only the tint can

QImage argb(const QPixmap& pm) { return pm.toImage().convertToFormat(QImage::Format_ARGB32); }
QByteArray bytes(const QImage& image) { return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()); }

// A picture of 24 × 24 in kInk that draws something, is a shipped file and draws unlike the rest.
void expectShippedAndTinted(const std::string& name, const QImage& image, std::map<QByteArray, std::string>& drawings) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(moduleAssetsRoot() + "/assets/" + name + ".svg")));
  ASSERT_EQ(image.size(), QSize(24, 24));
  const auto [covered, offInk] = testing::inkCoverage(image, kInk);
  EXPECT_GT(covered, 24 * 24 / 25) << "next to nothing is drawn";
  EXPECT_EQ(offInk, 0);
  const auto [at, fresh] = drawings.emplace(bytes(image), name);
  EXPECT_TRUE(fresh) << "draws the same as " << at->second;
}

TEST(ShippedIconsTest, EveryLinePictureIsAShippedFileDrawnInTheColourAsked) {
  testing::ensureApplication();
  setModuleAssetsRoot(TARNWICK_ASSETS_DIR);
  std::map<QByteArray, std::string> drawings;
  for (int i = 0; i <= static_cast<int>(FileGlyph::transfer); ++i) {
    const auto glyph = static_cast<FileGlyph>(i);
    expectShippedAndTinted(fileGlyphAsset(glyph), argb(fileGlyphPixmap(glyph, QColor::fromRgba(kInk), 24)), drawings);
  }
  for (auto glyph : {Glyph::lockOutline, Glyph::visibility, Glyph::visibilityOff})
    expectShippedAndTinted(glyphAsset(glyph), argb(glyphIcon(glyph, kInk, 24).pixmap(24, 24)), drawings);

  // A turned arrow is the arrow turned: back points left, parent up.
  const QImage right = argb(fileGlyphPixmap(FileGlyph::arrow, QColor::fromRgba(kInk), 24));
  EXPECT_EQ(argb(fileGlyphPixmap(FileGlyph::arrow, QColor::fromRgba(kInk), 24, 2)), right.mirrored(true, true));
  EXPECT_EQ(argb(fileGlyphPixmap(FileGlyph::arrow, QColor::fromRgba(kInk), 24, 3)),
            right.transformed(QTransform().rotate(270)));
  // The colour's alpha carries over.
  const QImage faint = argb(fileGlyphPixmap(FileGlyph::computer, QColor(0x2E, 0x7D, 0xD2, 0x80), 24));
  int maxAlpha = 0;
  for (int y = 0; y < faint.height(); ++y)
    for (int x = 0; x < faint.width(); ++x) maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
  EXPECT_NEAR(maxAlpha, 0x80, 2);
}

// The pixels of `widget`, as the window shows it, that are drawn in `ink` over the ground at its
// corner: at least half the ink, the rest the ground (the edges of thin lines blend the two).
int inkSeen(QWidget* window, QWidget* widget, const QColor& ink) {
  const QImage shot = window->grab().toImage();
  const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
  const QColor ground = shot.pixelColor(area.topLeft() + QPoint(1, 1));
  const double dr = ink.red() - ground.red(), dg = ink.green() - ground.green(), db = ink.blue() - ground.blue();
  const double span = dr * dr + dg * dg + db * db;
  if (span < 30 * 30) return 0;  // the ink would not show on this ground
  int seen = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor px = shot.pixelColor(x, y);
      const double pr = px.red() - ground.red(), pg = px.green() - ground.green(), pb = px.blue() - ground.blue();
      const double share = (pr * dr + pg * dg + pb * db) / span;
      const double offR = pr - share * dr, offG = pg - share * dg, offB = pb - share * db;
      if (share >= 0.5 && share <= 1.1 && offR * offR + offG * offG + offB * offB < 12 * 12) ++seen;
    }
  return seen;
}

TEST(ShippedIconsTest, TheFileTransferWindowShowsItsPicturesInBothThemes) {
  const char* kButtons[] = {"Back", "Parent directory", "Search", "Refresh File", "Home", "Create Folder", "More"};
  for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(theme == ThemeMode::dark ? "dark" : "light");
    testing::FileTransferWindow t(base::Json{{"type", 2}, {"id", testing::kPeer}, {"windowId", 1}}, nullptr, theme);
    ASSERT_TRUE(t.ready());
    QWidget* window = t.w.host.rootWidget();
    FileManagerView& pane = *t.page()->remoteView();
    // The toolbar's icons are drawn in the theme's icon ink, which may be translucent: as it
    // shows on the page's ground.
    const ThemeData& look = t.w.shell().theme().current();
    const QColor drawn = themeIconColour(look), page = QColor::fromRgba(look.scaffoldBackground);
    const double a = drawn.alphaF();
    const QColor ink = QColor::fromRgbF(drawn.redF() * a + page.redF() * (1 - a), drawn.greenF() * a + page.greenF() * (1 - a),
                                        drawn.blueF() * a + page.blueF() * (1 - a));
    for (const char* name : kButtons) {
      SCOPED_TRACE(name);
      auto* button = pane.findChild<MenuButton*>(name);
      ASSERT_TRUE(button);
      ASSERT_TRUE(button->isVisible());
      EXPECT_TRUE(window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())));
      EXPECT_GT(inkSeen(window, button, ink), 8) << "its icon is not seen";
    }

    // The create-folder question opens from its button with the accent folder before its title.
    auto* create = pane.findChild<MenuButton*>("Create Folder");
    QTest::mouseClick(create, Qt::LeftButton, {}, create->rect().center());
    ASSERT_TRUE(t.w.pumpUntil([&] { return t.dialogButton("Ok") != nullptr; }));
    QWidget* title = nullptr;
    for (auto* row : window->findChildren<QWidget*>("dialogTitle"))
      if (row->isVisible()) title = row;
    ASSERT_TRUE(title);
    auto* text = title->findChild<QLabel*>("titleText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "Create Folder");
    EXPECT_GE(text->width(), text->sizeHint().width()) << "the title is cut";
    EXPECT_GT(inkSeen(window, title, widget_helpers::kAccent), 20) << "the folder is not seen";
    t.dialogButton("Cancel")->click();
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace tarnwick::app
