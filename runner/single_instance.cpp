/*
 * Decides whether this process goes on to open its own window or hands over to one already
 * running, by raising that window or passing it the command line.
 */
#include "runner/single_instance.h"

#include <algorithm>

#include "engine/plugins/link.h"
#include "platform/gui/foreground.h"
#include "platform/gui/instance_search.h"
#include "runner/win32_window.h"

namespace tarnwick::runner {


InstanceDecision settleSingleInstance(const std::string& appName, const std::vector<std::string>& arguments) {
  auto running = platform::gui::findTopLevelWindow(Win32Window::WindowClassName(), appName);
  if (!running) return InstanceDecision::StartNew;
  const bool asksForSecond = std::any_of(arguments.begin(), arguments.end(), [](const std::string& arg) {
    return std::find(SecondInstanceArguments.begin(), SecondInstanceArguments.end(), arg) != SecondInstanceArguments.end();
  });
  if (asksForSecond) return InstanceDecision::StartNew;
  if (arguments.empty()) {
    platform::gui::showFoundWindow(*running);
    platform::gui::bringFoundWindowToForeground(*running);
    return InstanceDecision::Raised;
  }
  // The permission is granted before the command line is forwarded, so that the running process
  // may already take the foreground when it handles it.
  if (auto pid = platform::gui::windowProcessId(*running); pid != 0) platform::gui::allowSetForegroundWindow(pid);
  engine::plugins::LinkPluginForwardCommandLine(*running);
  return InstanceDecision::Forwarded;
}

}  // namespace tarnwick::runner
