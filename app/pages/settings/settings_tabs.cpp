/*
 * Maps a tab key to the widget of that tab by passing the shell context and the settings
 * environment to the matching builder. The switch holds the whole mapping and nothing is kept
 * between calls.
 */
#include "app/pages/settings/desktop_setting_page.h"
#include "app/pages/settings/settings_display.h"
#include "app/pages/settings/settings_general.h"
#include "app/pages/settings/settings_network.h"
#include "app/pages/settings/settings_printer_account_about.h"
#include "app/pages/settings/settings_safety.h"

namespace tarnwick::app {

QWidget* buildSettingsTab(ShellContext& ctx, SettingsEnv& env, SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return buildGeneralTab(ctx, env);
    case SettingsTabKey::safety:
      return buildSafetyTab(ctx, env);
    case SettingsTabKey::network:
      return buildNetworkTab(ctx, env);
    case SettingsTabKey::display:
      return buildDisplayTab(ctx, env);
    case SettingsTabKey::account:
      return buildAccountTab(ctx, env);
    case SettingsTabKey::printer:
      return buildPrinterTab(ctx, env);
    case SettingsTabKey::about:
      return buildAboutTab(ctx, env);
  }
  // Reached only when the key holds a value outside the cases above, so null means no tab was
  // built.
  return nullptr;
}

}  // namespace tarnwick::app
