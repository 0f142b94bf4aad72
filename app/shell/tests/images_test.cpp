/*
 * Checks how avatars, logos, icons and platform images are chosen and drawn. pngBytes makes real
 * single-colour pictures, which reach the code as data texts, as files in a temporary assets root
 * or as replies from a local web fixture. showsPicture then tells whether an avatar shows its
 * picture or still its fallback. Web avatars load in the background, so that test waits for the
 * requests and the thread pool before it looks at the result.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "app/shell/images.h"
#include "base/http/http_client.h"
#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "engine/testing/ui_harness.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// One solid colour, so that reading any single pixel tells which picture was loaded.
QByteArray pngBytes(QColor c) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(c);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A failed ASSERT returns from this helper only; the calling test carries on with the file
  // missing.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// False as well for a null widget or one without a stacked layout, such as a bare fallback label.
bool showsPicture(QWidget* w) {
  auto* stack = w ? w->findChild<QStackedLayout*>() : nullptr;
  return stack && stack->currentWidget() && stack->currentWidget()->objectName() == "avatar-image";
}

// For an unusable text the builder returns the fallback widget itself, not a wrapper around it, so
// the unique_ptr owns that label. The list includes a data text without a comma, one with invalid
// base64, and the ftp and file schemes.
TEST(ShellAvatar, UnusableTextsShowTheFallback) {
  ShellTestEnv env;
  for (const char* text : {"", "   ", "data:image/png;base64", "data:image/png;base64,@@@", "ftp://x/a.png",
                           "file:///etc/passwd"}) {
    auto* fallback = new QLabel("A");
    std::unique_ptr<QWidget> shown(buildAvatarWidget(env.ctx, text, 44, std::nullopt, fallback));
    EXPECT_EQ(shown.get(), fallback) << text;
  }
  const std::string data = "data:image/png;base64," + pngBytes(Qt::red).toBase64().toStdString();
  // The spaces around the text are deliberate: they have to be trimmed before the scheme is
  // recognised.
  std::unique_ptr<QWidget> avatar(buildAvatarWidget(env.ctx, "  " + data + " ", 44, 15, new QLabel("A")));
  EXPECT_TRUE(showsPicture(avatar.get()));
  EXPECT_EQ(avatar->size(), QSize(44, 44));
  // Bytes that are no picture keep the fallback.
  std::unique_ptr<QWidget> broken(
      buildAvatarWidget(env.ctx, "data:image/png;base64," + QByteArray("nope").toBase64().toStdString(), 44));
  EXPECT_FALSE(showsPicture(broken.get()));
}

TEST(ShellAvatar, WebAddressesAreFetchedWithoutFollowingRedirects) {
  webservice::Fixture fixture;
  // This setting is shared by the whole process, so the end of the test resets it for the tests
  // that follow.
  base::http::setDefaultCaFile(fixture.caFile().string());
  fixture.reply("GET", "/a.png", webservice::Reply(200, pngBytes(Qt::blue).toStdString(), "image/png"));
  fixture.reply("GET", "/moved.png", webservice::Reply::redirect(fixture.origin() + "/a.png"));
  ShellTestEnv env;
  std::unique_ptr<QWidget> ok(buildAvatarWidget(env.ctx, fixture.origin() + "/a.png", 70));
  std::unique_ptr<QWidget> moved(buildAvatarWidget(env.ctx, fixture.origin() + "/moved.png", 70));
  // Waits for the loopback fetches themselves, not for a timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return showsPicture(ok.get()); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.requestsTo("/moved.png").size() == 1; }, 10000));
  // Needed for the negative check below. Without waiting for both fetches and then handling their
  // queued events, the moved avatar might lack a picture merely because its reply was still on the
  // way.
  QThreadPool::globalInstance()->waitForDone(10000);  // both fetches over
  QCoreApplication::processEvents();
  EXPECT_FALSE(showsPicture(moved.get()));
  // The one request belongs to the first avatar; following the redirect would have made a second.
  EXPECT_EQ(fixture.requestsTo("/a.png").size(), 1u);
  base::http::setDefaultCaFile({});
}

TEST(ShellImages, LogoIconAndPlatformAssets) {
  ShellTestEnv env;
  QTemporaryDir dir;
  env.ctx.assetsRoot = dir.path().toStdString();
  // The call itself succeeds and holds nullopt, since neither logo file exists yet.
  EXPECT_EQ(resolveLogoAsset(env.ctx, Brightness::dark).value(), std::nullopt);
  writeFile(dir.path() + "/assets/logo.png", pngBytes(Qt::black));
  EXPECT_EQ(resolveLogoAsset(env.ctx, Brightness::dark).value(), "assets/logo.png");
  writeFile(dir.path() + "/assets/logo_dark.png", pngBytes(Qt::black));
  // The dark file wins as soon as it exists; before that, dark mode fell back to logo.png. Light
  // mode keeps using logo.png.
  EXPECT_EQ(resolveLogoAsset(env.ctx, Brightness::dark).value(), "assets/logo_dark.png");
  EXPECT_EQ(resolveLogoAsset(env.ctx, Brightness::light).value(), "assets/logo.png");

  // With no icon file in the assets root the result is a null pixmap. The SVG added next is scaled
  // from 10 to the requested 30 pixels.
  EXPECT_TRUE(loadIcon(env.ctx, 16).isNull());
  writeFile(dir.path() + "/assets/icon.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
  EXPECT_EQ(loadIcon(env.ctx, 30).size(), QSize(30, 30));
  writeFile(dir.path() + "/assets/icon.png", pngBytes(Qt::green));
  // With both files present the PNG is preferred: the SVG's rectangle has no fill set and would
  // give black here, not green.
  EXPECT_EQ(loadIcon(env.ctx, 16).toImage().pixelColor(8, 8), QColor(Qt::green));

  EXPECT_EQ(platformImageWord("Windows"), "win");
  // iOS gets the same word as Windows.
  EXPECT_EQ(platformImageWord("iOS"), "win");
  EXPECT_EQ(platformImageWord("Mac OS"), "mac");
  EXPECT_EQ(platformImageWord("Linux"), "linux");
  // An empty platform name still gives a widget of the requested size, so the layout around it
  // does not shift.
  std::unique_ptr<QWidget> empty(getPlatformImage(env.ctx, "", 24));
  EXPECT_EQ(empty->objectName(), "platform-empty");
  EXPECT_EQ(empty->size(), QSize(24, 24));
  EXPECT_EQ(iconHardDrive(env.ctx).size(), QSize(200, 200));
  // Comparing addresses shows that the pixmap is kept and handed out by reference, not drawn again
  // on the second call.
  EXPECT_EQ(&iconHardDrive(env.ctx), &iconHardDrive(env.ctx));
}

}  // namespace
}  // namespace tarnwick::app
