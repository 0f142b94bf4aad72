#pragma once
// The Security tab: who may connect and what a connected peer may do, behind the lock bar on an
// installed program.
#include <QWidget>

namespace tarnwick::app {

class ShellContext;
struct SettingsEnv;

// A whole number from 0 to 65535 without leading zeros (the port and the timeout fields).
inline constexpr const char* kPortPattern =
    R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)";

QWidget* buildSafetyTab(ShellContext& ctx, SettingsEnv& env);

}  // namespace tarnwick::app
