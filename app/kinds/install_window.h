#pragma once
// The install window: the install page in a window of its own size, centred.

namespace tarnwick::app {

class WindowPages;
class InstallCore;

// Sizes, centres and fills the install window, then shows it.
void buildInstallWindow(WindowPages& window, InstallCore& core);

}  // namespace tarnwick::app
