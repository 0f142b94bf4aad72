// The home tab by app name, its one-second refresh, the classic page's boards and cards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/pages/home/classic_home_page.h"
#include "app/pages/home/desktop_home_page.h"
#include "app/pages/home/tests/home_fixture.h"
#include "app/pages/settings/settings_env.h"
#include "app/shell/testing/drawn_icon.h"
#include "app/shell/theme.h"
#include "app/models/server_model.h"
#include "app/window/state_global.h"

namespace tarnwick::app {
namespace {

using testing::HomeWindow;

TEST(HomeTabTest, AppNameChoosesThePage) {
  EXPECT_EQ(homeVariantFor("TarnwickHost"), HomeVariant::host);
  EXPECT_EQ(homeVariantFor("TarnwickTechnician"), HomeVariant::technician);
  EXPECT_EQ(homeVariantFor("CorvexaDesk"), HomeVariant::classic);
  EXPECT_EQ(homeVariantFor(""), HomeVariant::classic);
  EXPECT_EQ(homeVariantFor("tarnwickhost"), HomeVariant::classic);  // names match exactly
}

TEST(HomeTabTest, ClassicPageUnderAnotherAppNameWithItsRefresh) {
  HomeWindow w("CorvexaDesk");
  auto* home = w.show(new DesktopHomePage(*w.window));
  ASSERT_EQ(home->variant(), HomeVariant::classic);
  ASSERT_NE(w.find("ClassicHomePage"), nullptr);
  // The stop-service flag is in the registry for the status line.
  ASSERT_NE(w.shell().registry.find<ServiceStoppedFlag>("stop-service"), nullptr);

  // The refresh shows this computer's ID and the core's start-up error, and drops it again.
  w.standin().answer("main_get_error", {{"value", "the service cannot start"}});
  w.advance(std::chrono::seconds(1));
  EXPECT_TRUE(w.pumpUntil([&] { return home->state().systemError.get() == "the service cannot start"; }));
  EXPECT_TRUE(w.pumpUntil([&] { return w.textOf("cardText") == "the service cannot start"; }));
  auto* id = dynamic_cast<QLineEdit*>(w.find("serverId"));
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(w.pumpUntil([&] { return id->text().count(' ') == 2 && id->text().size() == 11; }))
      << id->text().toStdString();
  w.advance(std::chrono::seconds(1));
  EXPECT_TRUE(w.pumpUntil([&] { return home->state().systemError.get().empty(); }));

  // The stopped service follows the option.
  ASSERT_TRUE(w.standin().setState("options", R"({"stop-service":"Y"})"));
  w.advance(std::chrono::seconds(1));
  EXPECT_TRUE(w.pumpUntil([&] { return home->state().stopService->stopped.get(); }));
}

TEST(HomeTabTest, HelpCardRules) {
  HelpCardFacts f;
  f.appName = "CorvexaDesk";
  f.uriPrefix = "corvexa://";
  f.updateUrl = "https://corvexa.example/releases/2.0";
  f.newVersion = "2.0";
  f.installed = true;
  HelpCard c = chooseHelpCard(f);
  EXPECT_EQ(c.kind, HelpCard::Kind::update);
  EXPECT_EQ(c.title, "Status");
  EXPECT_EQ(c.text, "new-version-of-{CorvexaDesk}-tip");
  EXPECT_EQ(c.button, "Update");
  EXPECT_EQ(c.help, "Changelog");
  EXPECT_EQ(c.link, projectReleaseNotesUrl("2.0"));
  EXPECT_TRUE(c.closeButton);

  f.installed = false;
  c = chooseHelpCard(f);
  EXPECT_EQ(c.button, "Download");
  EXPECT_EQ(c.help, "");

  // The update card wins over the system error; closed, the next rule gives its card.
  f.systemError = "boom";
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::update);
  f.updateCardClosed = true;
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::systemError);
  f.systemError.clear();
  c = chooseHelpCard(f);
  EXPECT_EQ(c.kind, HelpCard::Kind::install);
  EXPECT_EQ(c.text, "install_tip");
  EXPECT_EQ(c.button, "Install");

  // A system error hides the install and upgrade cards.
  f.systemError = "boom";
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::systemError);
  f.systemError.clear();
  f.installed = true;
  f.installedLowerVersion = true;
  c = chooseHelpCard(f);
  EXPECT_EQ(c.kind, HelpCard::Kind::upgrade);
  EXPECT_EQ(c.button, "Click to upgrade");

  // No update card for a custom client or a prefix of another project.
  f.updateCardClosed = false;
  f.installedLowerVersion = false;
  f.customClient = true;
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::none);
  f.customClient = false;
  f.uriPrefix = "tarnwicktechnician://";
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::none);
  f.incomingOnly = true;
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::quit);
  f.disableInstallation = true;
  f.installed = false;
  EXPECT_EQ(chooseHelpCard(f).kind, HelpCard::Kind::quit);
  f.incomingOnly = false;
  f.outgoingOnly = true;
  f.disableInstallation = false;
  EXPECT_EQ(chooseHelpCard(f).text, "");  // the install card of an outgoing-only build has no text
}

TEST(HomeTabTest, InstallCardAndHiddenHelpCards) {
  {
    HomeWindow w;
    w.show(new DesktopHomePage(*w.window));
    EXPECT_TRUE(w.pumpUntil([&] { return w.shown("cardButton"); }));
    // The core's English text of the card's key.
    EXPECT_TRUE(w.pumpUntil([&] { return w.textOf("cardText").startsWith("Install the program to use every feature"); }))
        << w.textOf("cardText").toStdString();
  }
  {
    HomeWindow w;
    w.standin().setBuildinOption("hide-help-cards", "Y");
    w.show(new DesktopHomePage(*w.window));
    w.advance(std::chrono::milliseconds(10));
    EXPECT_FALSE(w.shown("helpCard"));
    EXPECT_FALSE(w.shown("quit"));
  }
}

TEST(HomeTabTest, PasswordBoardFollowsApproveMode) {
  HomeWindow w;
  w.show(new DesktopHomePage(*w.window));
  // The board is built once the core's answers are in: wait for them, not for a number of turns.
  EXPECT_TRUE(w.pumpUntil([&] { return w.shown("refreshPassword"); }));
  EXPECT_TRUE(w.shown("changePassword"));
  // Approval by click, stored as the settings store it: no one-time password to refresh or
  // copy once the model's poll has read it. (Setting the model's field alone raced a poll
  // already under way, which wrote back the stored mode.)
  ASSERT_TRUE(QCoro::waitFor(w.global().serverModel().setApproveMode("click")));
  EXPECT_TRUE(w.pumpUntil([&] {
    w.advance(std::chrono::milliseconds(500));
    return !w.shown("refreshPassword");
  }));
  EXPECT_EQ(w.global().serverModel().approveMode, "click");
  EXPECT_TRUE(w.shown("changePassword"));
}

// The board's small icons (refresh and change password) read on the left pane in either theme,
// resting and hovered: their ink is the theme's, not one grey for both grounds.
TEST(HomeTabTest, BoardIconsReadInBothThemes) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode));
    HomeWindow w;
    QCoro::waitFor(w.shell().theme().changeDarkMode(mode));
    applyThemePalette(w.shell().theme().current());
    w.show(new DesktopHomePage(*w.window));
    ASSERT_TRUE(w.pumpUntil([&] { return w.shown("refreshPassword") && w.shown("changePassword"); }));
    for (const char* key : {"refreshPassword", "changePassword"}) {
      SCOPED_TRACE(key);
      QWidget* icon = w.find(key);
      const QRect area(icon->mapTo(w.host.rootWidget(), QPoint(0, 0)), icon->size());
      EXPECT_GE(testing::drawnContrast(w.host.rootWidget()->grab().toImage(), area), 3.0) << "resting";
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), icon->mapToGlobal(QPointF(2, 2)));
      QApplication::sendEvent(icon, &enter);
      EXPECT_GE(testing::drawnContrast(w.host.rootWidget()->grab().toImage(), area), 3.0) << "hovered";
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(icon, &leave);
    }
  }
}

}  // namespace
}  // namespace tarnwick::app
