/*
 * Pins the exact results of the shell's small helpers for sizes, durations, connection texts,
 * Windows builds, peer search, images, theme events and enum names. Most tests are direct calls
 * with values on either side of a boundary. Those that need a context build a ShellTestEnv, whose
 * core returns a name without a translation as T(name), and the image test collects log lines
 * through ctx.logSink. The code comes in three blocks with their own includes, but the tests share
 * one suite, so a test name must be unique across all of them.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/connection_text.h"
#include "app/shell/images.h"
#include "app/shell/peer_search.h"
#include "app/shell/text_format.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/toast.h"
#include "app/shell/windows_target.h"
#include "app/shell/consts.h"
#include "engine/testing/ui_harness.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

// The unit changes at powers of 1024: 1023 is still bytes and 1048576, which is 1024 * 1024, is
// the first megabyte. A negative size stays in bytes.
TEST(ShellHelpers, ReadableFileSizeUnits) {
  EXPECT_EQ(readableFileSize(1023), "1023.00 B");
  EXPECT_EQ(readableFileSize(1024), "1.00 KB");
  EXPECT_EQ(readableFileSize(1048576), "1.00 MB");
  EXPECT_EQ(readableFileSize(1073741824), "1.00 GB");
  EXPECT_EQ(readableFileSize(-5), "-5.00 B");
}

TEST(ShellHelpers, DurationsNamesAndTexts) {
  EXPECT_EQ(formatDurationToTime(std::chrono::seconds(59)), "00:00:59");
  // 3725 s is 1 * 3600 + 2 * 60 + 5. In the next case the hours are not folded into days and
  // simply grow to three digits.
  EXPECT_EQ(formatDurationToTime(std::chrono::seconds(3725)), "01:02:05");
  EXPECT_EQ(formatDurationToTime(std::chrono::hours(100)), "100:00:00");
  EXPECT_EQ(toCapitalized("google"), "Google");
  EXPECT_EQ(toCapitalized(""), "");
  // The first letter takes two bytes in UTF-8, so upper-casing a single byte would not pass.
  EXPECT_EQ(toCapitalized("élan"), "Élan");
  // Spaces are replaced one for one, so a double space keeps its width.
  EXPECT_EQ(nonBreaking("a b  c"), "a\u00A0b\u00A0\u00A0c");
  EXPECT_EQ(getIncomingOnlyHomeSize(), QSize(291, 338));
}

// The first flag means encrypted and the second direct. A "Relay" stream type is shown as TCP, an
// empty one adds no suffix, and "UDP" appears as it is.
TEST(ShellHelpers, ConnectionText) {
  ShellTestEnv env;
  EXPECT_EQ(getConnectionText(env.ctx, true, false, "Relay"), "T(Relayed and encrypted connection) (TCP)");
  EXPECT_EQ(getConnectionText(env.ctx, false, true, ""), "T(Direct and unencrypted connection)");
  EXPECT_EQ(getConnectionText(env.ctx, true, true, "UDP"), "T(Direct and encrypted connection) (UDP)");
}

// A release begins at a build number and runs up to the next one, so the table takes builds on
// both sides of a step: 9199 is still w7 and 9200 is w8, 21999 is w10 and 22000 is w11.
TEST(ShellHelpers, WindowsReleasesAndPointsInRects) {
  struct Case {
    int build;
    WindowsTarget target;
  } cases[] = {{6001, WindowsTarget::xp},   {6002, WindowsTarget::vista}, {7600, WindowsTarget::vista},
               {7601, WindowsTarget::w7},   {9199, WindowsTarget::w7},    {9200, WindowsTarget::w8},
               {9600, WindowsTarget::w8_1}, {10240, WindowsTarget::w10},  {21999, WindowsTarget::w10},
               {22000, WindowsTarget::w11}};
  for (const auto& c : cases) EXPECT_EQ(getWindowsTarget(c.build), c.target) << c.build;
  EXPECT_TRUE(useCompatibleUiMode(7601));
  EXPECT_FALSE(useCompatibleUiMode(22000));
  const RectD r{0, 0, 10, 10};
  // The far edges belong to the rectangle: x = 10 is inside and 10.01 is not. A NaN coordinate has
  // to count as outside.
  EXPECT_TRUE(isPointInRect({10, 0}, r));
  EXPECT_FALSE(isPointInRect({10.01, 5}, r));
  EXPECT_FALSE(isPointInRect({std::nan(""), 5}, r));
}

// An empty query matches, and case is ignored, so "office" finds "Office-PC". The last field is
// the note, and "spare" occurs nowhere else, so the flag alone decides that match.
TEST(ShellHelpers, MatchPeerSearchesTheNoteOnlyWhereAsked) {
  const PeerSearchFields peer{"123456", "Office-PC", "anna", "Front desk", "spare key"};
  EXPECT_TRUE(matchPeer("", peer, false));
  EXPECT_TRUE(matchPeer("office", peer, false));
  EXPECT_TRUE(matchPeer("front", peer, false));
  EXPECT_FALSE(matchPeer("spare", peer, false));
  EXPECT_TRUE(matchPeer("spare", peer, true));
}

TEST(ShellHelpers, ReplacingTextKeepsOnlyARangeSelection) {
  QLineEdit field("12345");
  // Selects "23". After the replacement the whole new text is selected rather than the old range;
  // with a bare cursor nothing is.
  field.setSelection(1, 2);
  updateTextAndPreserveSelection(field, "987654");
  EXPECT_EQ(field.selectedText(), "987654");
  field.deselect();
  field.setCursorPosition(2);
  updateTextAndPreserveSelection(field, "111");
  EXPECT_EQ(field.text(), "111");
  EXPECT_FALSE(field.hasSelectedText());
}

}  // namespace
}  // namespace tarnwick::app

#include <QPainter>

#include "app/shell/colors.h"
#include "app/shell/theme.h"

namespace tarnwick::app {
namespace {

TEST(ShellHelpers, PixelsBecomeImagesOnlyWhenTheSizesAgree) {
  testing::ShellTestEnv env;
  std::string logged;
  env.ctx.logSink = [&](const std::string& l) { logged = l; };
  // Two RGBA pixels of four bytes: opaque red, then green with alpha 0x80. Building the string
  // from a list keeps the zero bytes. At 2 x 1 the 8 bytes fit; at 2 x 2 there would have to be
  // 16, so that call returns nothing and logs.
  const std::string pixels = {'\xff', 0, 0, '\xff', 0, '\xff', 0, '\x80'};
  auto image = decodeImageFromPixels(env.ctx, pixels, 2, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelColor(0, 0), QColor(255, 0, 0, 255));
  EXPECT_EQ(image->pixelColor(1, 0).alpha(), 0x80);
  EXPECT_FALSE(decodeImageFromPixels(env.ctx, pixels, 2, 2));
  EXPECT_EQ(logged.rfind("ImageDescriptor.raw failed: ", 0), 0u);
}

TEST(ShellHelpers, IconTintDisabledTextAndThemeEvents) {
  QPixmap icon(4, 4);
  icon.fill(Qt::transparent);
  {
    // The extra scope ends the painter before the pixmap is read. Only the left two columns are
    // painted, so the tint has to recolour those and leave column 3 transparent.
    QPainter p(&icon);
    p.fillRect(0, 0, 2, 4, Qt::black);
  }
  const auto tinted = svgColor(icon, 0xFF0071FF).toImage();
  EXPECT_EQ(tinted.pixelColor(0, 0), QColor::fromRgba(0xFF0071FF));
  EXPECT_EQ(tinted.pixelColor(3, 0).alpha(), 0);
  EXPECT_EQ(disabledTextColor(0xDD000000, true), std::nullopt);
  EXPECT_EQ(disabledTextColor(std::nullopt, false), std::nullopt);
  // Disabled text keeps its colour and has its alpha lowered from 0xFF to 0x99. Enabled text, or
  // text without a colour, gives no override.
  EXPECT_EQ(disabledTextColor(0xFF000000, false), 0x99000000u);

  EXPECT_EQ(themeModeOfEvent(R"({"name":"theme","dark":"dark"})"), ThemeMode::dark);
  EXPECT_EQ(themeModeOfEvent(R"({"name":"theme","dark":"light"})"), ThemeMode::light);
  EXPECT_EQ(themeModeOfEvent(R"({"name":"theme","dark":"system"})"), ThemeMode::system);
  // A missing field or unreadable text gives no mode at all, rather than falling back to system.
  EXPECT_EQ(themeModeOfEvent(R"({"name":"theme"})"), std::nullopt);
  EXPECT_EQ(themeModeOfEvent("not json"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/utils/http_service.h"

namespace tarnwick::app {
namespace {

TEST(ShellHelpers, EnumTextForms) {
  EXPECT_TRUE(isInputSourceUi("Input source 2"));
  EXPECT_FALSE(isInputSourceUi("Input source 1"));
  EXPECT_EQ(enumName(DesktopType::portForward), "DesktopType.portForward");
  EXPECT_EQ(enumName(WindowsTarget::w8_1), "WindowsTarget.w8_1");
  // The enumerator has a trailing underscore because delete is a C++ keyword; the text form leaves
  // it out.
  EXPECT_EQ(enumName(HttpMethod::delete_), "HttpMethod.delete");
  // Keeps what follows the dot; a text without one comes back unchanged.
  EXPECT_EQ(toShortString(enumName(ThemeMode::system)), "system");
  EXPECT_EQ(toShortString("plain"), "plain");
}

TEST(ShellHelpers, CopyingAFingerprintToastsEitherWay) {
  testing::ShellTestEnv env;
  env.makeWindow();
  onCopyFingerprint(env.ctx, "ab:cd");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab:cd");
  EXPECT_TRUE(engine::testing::findByText(env.window.get(), "ab:cd\nT(Copied)"));
  // A known text is put there first, so that an empty fingerprint overwriting the clipboard would
  // be noticed.
  QGuiApplication::clipboard()->setText("kept");
  onCopyFingerprint(env.ctx, "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  EXPECT_TRUE(engine::testing::findByText(env.window.get(), "T(no fingerprints)"));
}

}  // namespace
}  // namespace tarnwick::app
