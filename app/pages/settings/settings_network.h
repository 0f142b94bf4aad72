#pragma once
// The Network tab (the server tile, the proxy tile and the transport switches) and the proxy
// dialog.
#include <string>

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace tarnwick::app {

class SettingsCore;
class ShellContext;
struct SettingsEnv;

// The address the core tests for a proxy: the part after the first "://" (up to a further
// "://"), or the whole address without one.
std::string proxyAddressToTest(const std::string& address);

// Reads the proxy from the core and opens its dialog on the global dialogs; done once shown.
QCoro::Task<void> changeSocks5Proxy(ShellContext& ctx, SettingsCore& core);

QWidget* buildNetworkTab(ShellContext& ctx, SettingsEnv& env);

}  // namespace tarnwick::app
