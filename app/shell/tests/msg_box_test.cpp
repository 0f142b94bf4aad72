/*
 * Drives message boxes through real widgets and compares buttons, icon, keys, countdowns and links
 * with what the type words and options ask for. A typical test builds a ShellTestEnv with a
 * window, puts an OverlayDialogManager on its context, calls msgBox() and finds the open box again
 * by the tag that tagOf() rebuilds from the same arguments. Taps and key presses follow, and their
 * effects are read from lists the environment keeps: closed connections, core calls and launched
 * addresses. The tests move env.clock by hand, so countdowns need no real waiting.
 */
#include "app/shell/widgets/msg_box.h"

#include <gtest/gtest.h>

#include "app/shell/testing/drawn_icon.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/shell/testing/shell_test_env.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/countdown_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "engine/testing/ui_harness.h"
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using testing::ShellTestEnv;

constexpr const char* kSession = "4b0d7e1c-2f6a-4c1e-9d7b-1a2b3c4d5e6f";

// Must give the same string as the tag msgBox() opens its dialog under, or the lookups find
// nothing. An empty link still leaves its dash: "error", "E", "t" and "" end in "-error-E-t-".
std::string tagOf(const std::string& type, const std::string& title, const std::string& text, const std::string& link) {
  return std::string(kSession) + "-" + type + "-" + title + "-" + text + "-" + link;
}

QWidget* dialogOf(ShellTestEnv& env, const std::string& tag) {
  return engine::testing::findByKey(env.window.get(), QString::fromStdString("dialog-" + tag));
}

// The labels of the box's buttons from the left.
std::vector<std::string> buttonsOf(QWidget* dialog) {
  // Lets pending layout work run first; the sort below depends on the final positions.
  QApplication::processEvents();
  std::vector<QPushButton*> buttons;
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->isVisible()) buttons.push_back(b);
  // Positions are mapped to the dialog, because x values relative to different parents could not
  // be compared.
  std::sort(buttons.begin(), buttons.end(), [dialog](QPushButton* a, QPushButton* b) {
    return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
  });
  std::vector<std::string> names;
  // Object names are read, not the shown text, so a translated or counting button such as
  // "Reconnect (2s)" still gives "Reconnect".
  for (auto* b : buttons) names.push_back(b->objectName().mid(7).toStdString());  // after "button-"
  return names;
}

// One row of expectations for a type string. Escape is tried first and ends the round if it closes
// the box, so the two Enter fields count only in rows where escapeCloses is false.
struct TypeCase {
  std::string type;
  std::string link;
  std::vector<std::string> buttons;
  // Empty means that the box must contain no icon widget at all, not merely a hidden one.
  std::optional<DialogIcon> icon;
  Argb colour;
  bool enterCloses;         // Enter closes the box
  bool enterClosesSession;  // ... and the session tab
  bool escapeCloses;
};

TEST(ShellMsgBox, TypeWordsChooseButtonsIconColourAndKeys) {
  // The words in a type combine: "custom-nook-nocancel-hasclose-error" drops OK and Cancel, adds
  // Close, and still takes the icon and colour of an error. A link adds JumpLink at the far left.
  const std::vector<TypeCase> cases = {
      {"error", "", {"OK"}, DialogIcon::cancel, 0xFFE04F5F, true, true, false},
      {"custom-nocancel-nook-hasclose", "", {"Close"}, std::nullopt, 0xFF2C8CFF, false, false, false},
      {"custom-nook-nocancel-hasclose-error", "", {"Close"}, DialogIcon::cancel, 0xFFE04F5F, false, false, false},
      {"custom-nook-nocancel-hasclose-info", "", {"Close"}, DialogIcon::info, 0xFF2C8CFF, false, false, false},
      {"custom-nocancel", "", {"OK"}, std::nullopt, 0xFF2C8CFF, true, false, false},
      {"input-password", "", {"Cancel", "OK"}, std::nullopt, 0xFFAD448E, true, true, true},
      {"re-input-password", "", {"Cancel", "OK"}, DialogIcon::cancel, 0xFFE04F5F, true, true, true},
      {"success", "", {"Cancel"}, DialogIcon::checkCircle, 0xFF32BEA6, false, false, true},
      {"restarting", "", {"OK"}, std::nullopt, 0xFF2C8CFF, true, true, false},
      {"wait-uac", "", {"Cancel", "OK"}, DialogIcon::hourglass, 0xFF2C8CFF, true, true, true},
      {"on-uac", "", {"Cancel", "OK"}, DialogIcon::adminShield, 0xFF2C8CFF, true, true, true},
      {"info-hasclose",
       "https://example.com/help",
       {"JumpLink", "Close", "Cancel", "OK"},
       DialogIcon::info,
       0xFF2C8CFF,
       true,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ShellTestEnv env;
    env.makeWindow();
    OverlayDialogManager m(env.ctx);
    msgBox(kSession, c.type, "Title", "Some text", c.link, m);
    auto* dialog = dialogOf(env, tagOf(c.type, "Title", "Some text", c.link));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(buttonsOf(dialog), c.buttons);
    // Icon and colour are asked from the free functions directly; the widget lookup after them
    // checks that the box itself agrees about having an icon.
    EXPECT_EQ(msgboxIcon(c.type), c.icon);
    EXPECT_EQ(msgboxColor(c.type, Brightness::dark), c.colour);
    auto* icon = engine::testing::findByKey(dialog, "msgboxIcon");
    EXPECT_EQ(icon != nullptr, c.icon.has_value());

    auto* frame = engine::testing::findByKey(dialog, "dialogFrame");
    engine::testing::pressKey(frame, Qt::Key_Escape);
    env.clock.flush();
    EXPECT_EQ(m.openTags().empty(), c.escapeCloses);
    if (c.escapeCloses) {
      // Escape dismisses the box only; the session behind it must stay connected.
      EXPECT_TRUE(env.closedConnections.empty());
      continue;
    }
    engine::testing::pressKey(frame, Qt::Key_Return);
    env.clock.flush();
    EXPECT_EQ(m.openTags().empty(), c.enterCloses);
    EXPECT_EQ(env.closedConnections.size(), c.enterClosesSession ? 1u : 0u);
  }
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright the eye sees it. The weights add up to 1, so black gives 0 and white gives 1.
double luminance(QColor c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

TEST(ShellMsgBox, TheIconShowsInItsColourInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark})
    for (const char* type : {"error", "success", "wait-uac", "on-uac", "custom-nook-nocancel-hasclose-info"}) {
      SCOPED_TRACE(toShortString(mode) + " " + type);
      ShellTestEnv env;
      // Waits until the theme has changed before the window and the box are built, so both are
      // made in the mode under test.
      QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
      QWidget* window = env.makeWindow(640, 400);
      OverlayDialogManager m(env.ctx);
      msgBox(kSession, type, "Title", "Some text", "", m);
      auto* dialog = dialogOf(env, tagOf(type, "Title", "Some text", ""));
      ASSERT_TRUE(dialog);
      auto* icon = engine::testing::findByKey(dialog, "msgboxIcon");
      ASSERT_TRUE(icon);
      QApplication::processEvents();
      EXPECT_TRUE(icon->isVisible());
      // The grab below covers the whole window, so the icon's rectangle is needed in window
      // coordinates.
      const QRect at(icon->mapTo(window, QPoint()), icon->size());
      EXPECT_TRUE(QRect(dialog->mapTo(window, QPoint()), dialog->size()).contains(at)) << "the icon leaves its box";
      // What the window shows there: the icon's strokes in its colour over the box's background.
      const QImage shot = window->grab().toImage();
      const QColor ink =
          QColor::fromRgba(msgboxColor(type, mode == ThemeMode::dark ? Brightness::dark : Brightness::light));
      // The corner pixel stands for the box's background, which holds as long as no stroke of the
      // icon reaches that corner.
      const QColor background = shot.pixelColor(at.topLeft());
      const int inked = testing::inkedPixels(shot, at, ink);
      // At least a twentieth of the area must carry the ink colour: an icon of 40 by 40 has 1600
      // pixels and needs more than 80.
      EXPECT_GT(inked, at.width() * at.height() / 20) << "the icon is not drawn";
      const double la = luminance(ink), lb = luminance(background);
      // An icon that says something needs 3:1 against what is around it.
      EXPECT_GE((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05), 3.0) << "the icon fades into the background";
    }
}

TEST(ShellMsgBox, EveryBoxClosesTheOpenDialogsFirstAndPortForwardKeepsItsTab) {
  ShellTestEnv env;
  env.makeWindow();
  env.ctx.desktopType = DesktopType::portForward;
  OverlayDialogManager m(env.ctx);
  m.showLoading("Connecting...");
  msgBox(kSession, "error", "Connection Error", "Timeout", "", m);
  // The loading dialog was open a moment ago; only the new box may remain.
  EXPECT_EQ(m.openTags(), std::vector<std::string>{tagOf("error", "Connection Error", "Timeout", "")});
  int submitted = 0;
  MsgBoxOptions counting;
  counting.onSubmit = [&] { ++submitted; };
  msgBox(kSession, "error", "E", "t", "", m, counting);
  engine::testing::tap(engine::testing::findByKey(dialogOf(env, tagOf("error", "E", "t", "")), "button-OK"));
  env.clock.flush();
  EXPECT_EQ(submitted, 1);
  // The same box again, now without onSubmit, so OK takes its default action. For the "error" type
  // that would otherwise close the session tab.
  msgBox(kSession, "error", "E", "t", "", m);
  engine::testing::tap(engine::testing::findByKey(dialogOf(env, tagOf("error", "E", "t", "")), "button-OK"));
  env.clock.flush();
  EXPECT_TRUE(env.closedConnections.empty());  // a port forward has no session tab to close
  EXPECT_TRUE(m.openTags().empty());
}

TEST(ShellMsgBox, ReconnectCountsDownWithoutPressingItselfAndOkPressesItself) {
  ShellTestEnv env;
  env.makeWindow();
  OverlayDialogManager m(env.ctx);
  std::vector<bool> reconnects;
  MsgBoxOptions o;
  o.reconnect = [&](DialogStack&, const std::string& id, bool relay) {
    EXPECT_EQ(id, kSession);
    reconnects.push_back(relay);
  };
  o.reconnectTimeout = 5;
  msgBox(kSession, "error", "Connection Error", "Reset", "", m, o);
  auto* dialog = dialogOf(env, tagOf("error", "Connection Error", "Reset", ""));
  EXPECT_EQ(buttonsOf(dialog), (std::vector<std::string>{"Reconnect", "OK"}));
  auto* reconnect = engine::testing::findByKey(dialog, "button-Reconnect");
  // The test core wraps a text without a translation as "T(...)"; mapping the word to itself keeps
  // the label readable for the comparisons below.
  env.core.translations = {{"Reconnect", "Reconnect"}};
  env.clock.advance(std::chrono::seconds(3));
  // 5 seconds to start with, less the 3 that passed.
  EXPECT_EQ(static_cast<QPushButton*>(reconnect)->text(), "Reconnect (2s)");
  env.clock.advance(std::chrono::seconds(10));
  // 13 seconds have passed by now: the count stops at 0 instead of going negative, and the box
  // stays open without having called reconnect.
  EXPECT_EQ(static_cast<QPushButton*>(reconnect)->text(), "Reconnect (0s)");
  EXPECT_TRUE(reconnects.empty());
  ASSERT_TRUE(m.existing(tagOf("error", "Connection Error", "Reset", "")));
  engine::testing::tap(reconnect);
  engine::testing::tap(reconnect);
  // The first tap disables the button, so the second adds no call. The recorded false is the relay
  // argument.
  EXPECT_EQ(reconnects, std::vector<bool>{false});
  EXPECT_FALSE(reconnect->isEnabled());

  // Without "Connection Error" as the title there is no Reconnect.
  msgBox(kSession, "error", "Other", "Reset", "", m, o);
  EXPECT_EQ(buttonsOf(dialogOf(env, tagOf("error", "Other", "Reset", ""))), std::vector<std::string>{"OK"});

  int submitted = 0;
  MsgBoxOptions selfPressing;
  selfPressing.onSubmit = [&] { ++submitted; };
  selfPressing.submitTimeout = 5;
  msgBox(kSession, "info", "Done", "t", "", m, selfPressing);
  env.clock.advance(std::chrono::seconds(5));
  // After exactly 5 seconds the box has not yet pressed itself; that takes one more second, so a
  // timeout of 5 fires at 6.
  EXPECT_EQ(submitted, 0);
  EXPECT_TRUE(m.existing(tagOf("info", "Done", "t", "")));
  env.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(submitted, 1);
  EXPECT_FALSE(m.existing(tagOf("info", "Done", "t", "")));
  env.clock.advance(std::chrono::seconds(10));
  // The box is gone, and no leftover timer may submit a second time.
  EXPECT_EQ(submitted, 1);
}

TEST(ShellMsgBox, InsecureConnectionAsksTheCoreToGoOnOrStop) {
  ShellTestEnv env;
  env.makeWindow();
  OverlayDialogManager m(env.ctx);
  const std::string type = "insecure-connection";
  msgBox(kSession, type, "Insecure", "The peer's key changed", "", m);
  auto* dialog = dialogOf(env, tagOf(type, "Insecure", "The peer's key changed", ""));
  EXPECT_EQ(buttonsOf(dialog), (std::vector<std::string>{"Continue", "Disconnect"}));
  engine::testing::tap(engine::testing::findByKey(dialog, "button-Continue"));
  env.clock.flush();
  // Continue answers the core with Y and leaves the session open, while every other way out tried
  // below answers N.
  EXPECT_EQ(env.dialogs.calls, std::vector<std::string>{"sessionSetCommon(" + std::string(kSession) + ",Y)"});
  EXPECT_TRUE(env.closedConnections.empty());

  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    // Only the core calls are cleared for each key. The closed connections add up over both
    // rounds, which is why 2 are expected after the loop.
    env.dialogs.calls.clear();
    msgBox(kSession, type, "Insecure", "x", "", m);
    engine::testing::pressKey(engine::testing::findByKey(dialogOf(env, tagOf(type, "Insecure", "x", "")), "dialogFrame"), key);
    env.clock.flush();
    EXPECT_EQ(env.dialogs.calls, std::vector<std::string>{"sessionSetCommon(" + std::string(kSession) + ",N)"});
    EXPECT_TRUE(m.openTags().empty());
  }
  EXPECT_EQ(env.closedConnections.size(), 2u);
}

TEST(ShellMsgBox, TextsAreTranslatedInPieces) {
  ShellTestEnv env;
  // A text that is missing from this table comes back from the test core as "T(...)", so the
  // expected results show which pieces were looked up, and where the text was cut.
  env.core.translations = {
      {"Failed", "Échec"}, {"reason", "raison"}, {"hello_tip", "Bonjour"}, {"to all of you", "à tous"}};
  struct {
    std::string in, out;
  } cases[] = {
      {"Failed: reason: detail", "Échec: raison: T(detail)"},
      {"hello_tip to all of you", "Bonjour à tous"},
      {"hello_tip", "Bonjour"},
      {"plain words here", "T(plain words here)"},
      {"Failed", "Échec"},
  };
  env.core.translations["Failed"] = "Échec";
  for (const auto& c : cases) EXPECT_EQ(translateText(env.ctx, c.in), c.out) << c.in;
}

TEST(ShellMsgBox, ALinkOpensWithoutItsTrailingFullStop) {
  ShellTestEnv env;
  env.makeWindow();
  // Two addresses, each followed by punctuation that belongs to the sentence and not to the link.
  auto* label = static_cast<QLabel*>(createDialogContent(env.ctx, "See https://example.com/help. Or http://a.b/c?!"));
  label->setParent(env.window.get());
  // The full stop stays in the visible text; it is removed only from the address that is opened.
  EXPECT_TRUE(label->text().contains(">https://example.com/help.</a>"));
  emit label->linkActivated("0");
  emit label->linkActivated("1");
  // A link's href is its index in the text. There are only links 0 and 1, so 7 must open nothing.
  emit label->linkActivated("7");
  EXPECT_EQ(env.launchedUrls, (std::vector<std::string>{"https://example.com/help", "http://a.b/c"}));
  auto* plain = static_cast<QLabel*>(createDialogContent(env.ctx, "no <b>link</b> here"));
  // Without an address the content is shown as plain text, so "<b>" appears literally instead of
  // being read as markup.
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  delete plain;
  EXPECT_EQ(linkTarget("https://x.y/z.,;!?"), "https://x.y/z");
}

TEST(ShellMsgBox, JumpLinkOpensOnlyWebAddresses) {
  ShellTestEnv env;
  env.makeWindow();
  OverlayDialogManager m(env.ctx);
  // The button is offered for this link too; the scheme is checked only on the tap, which launches
  // nothing.
  msgBox(kSession, "info", "T", "t", "ftp://x", m);
  engine::testing::tap(engine::testing::findByKey(dialogOf(env, tagOf("info", "T", "t", "ftp://x")), "button-JumpLink"));
  msgBox(kSession, "info", "T", "t", "https://x", m);
  engine::testing::tap(engine::testing::findByKey(dialogOf(env, tagOf("info", "T", "t", "https://x")), "button-JumpLink"));
  EXPECT_EQ(env.launchedUrls, std::vector<std::string>{"https://x"});
}

TEST(ShellMsgBox, CommonBoxHasTheTitleAndClosesOnEscape) {
  ShellTestEnv env;
  env.makeWindow();
  OverlayDialogManager m(env.ctx);
  auto closed = msgBoxCommon(m, "Custom Image Quality", new QLabel("body"), {new QPushButton("Close")});
  auto* title = static_cast<QLabel*>(engine::testing::findByKey(env.window.get(), "dialogTitle"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "T(Custom Image Quality)");
  engine::testing::pressKey(engine::testing::findByKey(env.window.get(), "dialogFrame"), Qt::Key_Return);
  // Enter leaves a common box open. The returned future is done only once Escape has closed it.
  EXPECT_FALSE(closed.isDone());
  engine::testing::pressKey(engine::testing::findByKey(env.window.get(), "dialogFrame"), Qt::Key_Escape);
  EXPECT_TRUE(closed.isDone());
}

TEST(ShellScreenshot, ErrorBoxInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    ShellTestEnv env;
    // These texts would otherwise be drawn as "T(...)" in the picture.
    env.core.translations = {
        {"Connection Error", "Connection Error"}, {"OK", "OK"}, {"Reconnect", "Reconnect"}, {"JumpLink", "Open help"}};
    QCoro::waitFor(env.ctx.theme().changeDarkMode(mode));
    auto* window = env.makeWindow(640, 400);
    const auto& theme = env.ctx.theme().current();
    // The mask drops the alpha byte, and the value is padded to six hex digits: 0xFF0000FF becomes
    // "0000ff", where an unpadded "ff" would not be a valid colour.
    window->setStyleSheet(QStringLiteral("QWidget#window { background: #%1; }")
                              .arg(theme.scaffoldBackground & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    OverlayDialogManager m(env.ctx);
    MsgBoxOptions o;
    o.reconnect = [](DialogStack&, const std::string&, bool) {};
    o.reconnectTimeout = 5;
    env.core.translations["Failed to connect"] = "Failed to connect";
    env.core.translations["the remote computer did not answer"] =
        "the remote computer did not answer; see https://help.tarnwick.example/connect.";
    msgBox(kSession, "error", "Connection Error", "Failed to connect: the remote computer did not answer",
           "https://help.tarnwick.example/connect", m, o);
    // Moves the countdown on by one second, so the picture shows it running, with 5 - 1 = 4
    // seconds left.
    env.clock.advance(std::chrono::seconds(1));
    // The theme's name is part of the file name, so the second round does not overwrite the first
    // picture.
    const QString path =
        (QString::fromUtf8(TARNWICK_SHELL_PNG_DIR) + QStringLiteral("/msgbox_error_%1.png")).arg(QString::fromStdString(toShortString(mode)));
    ASSERT_TRUE(engine::testing::savePng(window, path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace tarnwick::app
