// The settings window: which tabs a build shows, switching between them, and the block of its
// input while a remote user controls this computer.
#include <gtest/gtest.h>

#include "app/shell/theme.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/settings/tests/settings_fixture.h"

namespace tarnwick::app {
namespace {

using testing::SettingsFixture;
using K = SettingsTabKey;

struct VisibilityCase {
  const char* name;
  bool outgoingOnly, incomingOnly, disableSettings, disableAccount;
  std::vector<std::string> buildin;  // built-in options set to "Y"
  std::vector<K> expected;
};

TEST(SettingsPageTest, TheTabsFollowTheBuildFlagsAndBuiltInOptions) {
  const std::vector<VisibilityCase> cases = {
      {"standard", false, false, false, false, {}, {K::general, K::safety, K::network, K::display, K::account, K::printer, K::about}},
      {"settings disabled", false, false, true, false, {}, {K::general, K::display, K::account, K::about}},
      {"incoming-only without accounts", false, true, false, true, {}, {K::general, K::safety, K::network, K::printer, K::about}},
      {"outgoing-only", true, false, false, false, {}, {K::general, K::network, K::display, K::account, K::printer, K::about}},
      {"hidden by built-in options", false, false, false, false,
       {"hide-general-settings", "hide-security-settings", "hide-network-settings", "hide-remote-printer-settings"},
       {K::display, K::account, K::about}},
  };
  for (const auto& c : cases) {
    SettingsFixture f;
    f.core.outgoingOnly = c.outgoingOnly;
    f.core.incomingOnly = c.incomingOnly;
    f.core.disableSettings = c.disableSettings;
    f.core.disableAccount = c.disableAccount;
    for (const auto& key : c.buildin) f.options.buildinOptions[key] = "Y";
    EXPECT_EQ(settingsTabKeys(f.shell.ctx), c.expected) << c.name;
    // Computed once: a later change of the build's answers does not move the tabs.
    f.core.disableSettings = !c.disableSettings;
    EXPECT_EQ(settingsTabKeys(f.shell.ctx), c.expected) << c.name;
  }
}

TEST(SettingsPageTest, AHiddenInitialPageStartsOnTheFirstTab) {
  SettingsFixture f;
  f.core.outgoingOnly = true;
  DesktopSettingPage* page = f.open(K::safety);
  EXPECT_EQ(page->selectedTab(), K::general);
  EXPECT_TRUE(page->pageOf(K::general));
  auto* entry = f.find(page, "tab:general");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(f.find(page, "tab:safety"));
}

TEST(SettingsPageTest, SwitchingTabsRebuildsAllButSecurityAndNetwork) {
  SettingsFixture f;
  DesktopSettingPage* page = f.open(K::general);
  engine::testing::tap(f.find(page, "tab:display"));
  f.settle();
  EXPECT_EQ(page->selectedTab(), K::display);
  f.settle();
  EXPECT_EQ(page->pageOf(K::general), nullptr);  // built afresh when shown again
  engine::testing::tap(f.find(page, "tab:general"));
  f.settle();
  EXPECT_EQ(page->selectedTab(), K::general);
  EXPECT_TRUE(page->pageOf(K::general));
}

TEST(SettingsPageTest, Switch2pageMovesAnOpenPageAndIgnoresAHiddenTab) {
  SettingsFixture f;
  f.core.outgoingOnly = true;
  DesktopSettingPage* page = f.open(K::general);
  DesktopSettingPage::switch2page(f.shell.ctx, K::safety);
  EXPECT_TRUE(f.settings.openedTabs.empty()) << "a hidden tab opens nothing, not even the Settings tab";
  EXPECT_EQ(page->selectedTab(), K::general);
  DesktopSettingPage::switch2page(f.shell.ctx, K::about);
  f.settle();
  EXPECT_EQ(f.settings.openedTabs, std::vector<std::string>{"about"});
  EXPECT_EQ(page->selectedTab(), K::about);
}

TEST(SettingsPageTest, Switch2pageWithoutAnOpenPageOnlyOpensTheTab) {
  SettingsFixture f;
  DesktopSettingPage* page = f.open(K::general);
  delete page;
  EXPECT_FALSE(f.shell.ctx.registry.find<SettingsPageController>("settingPageController"));
  DesktopSettingPage::switch2page(f.shell.ctx, K::network);
  EXPECT_EQ(f.settings.openedTabs, std::vector<std::string>{"network"});
}

TEST(SettingsPageTest, ThePageIsBlockedWhileARemoteUserMayBeKeptOutAndWatches) {
  SettingsFixture f;
  f.options.options["access-mode"] = "view";  // a viewing peer may be kept out
  DesktopSettingPage* page = f.open(K::general);
  f.settle();
  EXPECT_FALSE(page->fullyBlocked());
  f.settings.env->videoConnCount->set(1);
  EXPECT_TRUE(page->fullyBlocked());
  EXPECT_TRUE(f.find(page, "settingsContent")->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(f.find(page, "fullBlockDim")->isVisible());
  // Full access lets the peer change settings: the next refresh lifts the block.
  f.options.options["access-mode"] = "full";
  f.advance(std::chrono::seconds(1));
  EXPECT_FALSE(page->fullyBlocked());
  EXPECT_FALSE(f.find(page, "settingsContent")->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(f.find(page, "fullBlockDim")->isVisible());
}

// A change of theme while a tab is shown draws its cards again in the new theme's colours:
// light cards left behind in the dark theme hold white text on a light ground.
TEST(SettingsPageTest, EveryTabsCardsFollowAChangeOfTheme) {
  for (K tab : {K::general, K::safety, K::network, K::display, K::account, K::printer, K::about}) {
    SettingsFixture f;
    f.shell.ctx.theme().mode().set(ThemeMode::light);
    RefreshWrapper styled(f.shell.ctx, f.shell.makeWindow(1100, 800));
    DesktopSettingPage* page = f.open(tab);
    QWidget* shown = page->pageOf(tab);
    ASSERT_TRUE(shown) << settingsTabName(tab);
    // The ground of the first card, beside its title.
    auto ground = [&] {
      f.settle();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (auto* w : page->pageOf(tab)->findChildren<QWidget*>())
        if (dynamic_cast<settings::Card*>(w) && w->isVisible()) return w->grab().toImage().pixel(6, w->height() / 2);
      return QRgb(0);
    };
    EXPECT_EQ(ground(), QColor::fromRgba(f.shell.ctx.theme().current().cardColor).rgb()) << settingsTabName(tab);
    QCoro::waitFor(f.shell.ctx.theme().changeDarkMode(ThemeMode::dark));
    EXPECT_EQ(ground(), QColor::fromRgba(f.shell.ctx.theme().current().cardColor).rgb()) << settingsTabName(tab) << " in dark";
  }
}

}  // namespace
}  // namespace tarnwick::app
