#pragma once
// The Printer, Account and About tabs.
#include <QWidget>

namespace tarnwick::app {

class ShellContext;
struct SettingsEnv;

QWidget* buildPrinterTab(ShellContext& ctx, SettingsEnv& env);
QWidget* buildAccountTab(ShellContext& ctx, SettingsEnv& env);
QWidget* buildAboutTab(ShellContext& ctx, SettingsEnv& env);

}  // namespace tarnwick::app
