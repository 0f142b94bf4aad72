/*
 * Picks the widget for a settings tab: the general tab is built here, the others come from
 * env.pendingTab, or null without that hook.
 */
#include "app/desktop/pages/settings/desktop_setting_page.h"
#include "app/desktop/pages/settings/settings_general.h"

namespace tarnwick::app {

QWidget* buildSettingsTab(ShellContext& ctx, SettingsEnv& env, SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return buildGeneralTab(ctx, env);
    default:
      return env.pendingTab ? env.pendingTab(key) : nullptr;
  }
}

}  // namespace tarnwick::app
