#include "runner/single_instance.h"

#include <algorithm>

#include "engine/plugins/link.h"
#include "platform/gui/foreground.h"
#include "platform/gui/instance_search.h"
#include "runner/win32_window.h"

namespace tarnwick::runner {

namespace gui = platform::gui;

InstanceDecision settleSingleInstance(const std::string& appName, const std::vector<std::string>& arguments) {
  auto running = gui::findTopLevelWindow(Win32Window::WindowClassName(), appName);
  if (!running) return InstanceDecision::StartNew;
  const bool asksForSecond = std::any_of(arguments.begin(), arguments.end(), [](const std::string& arg) {
    return std::find(SecondInstanceArguments.begin(), SecondInstanceArguments.end(), arg) != SecondInstanceArguments.end();
  });
  if (asksForSecond) return InstanceDecision::StartNew;
  if (arguments.empty()) {
    gui::showFoundWindow(*running);
    gui::bringFoundWindowToForeground(*running);
    return InstanceDecision::Raised;
  }
  if (auto pid = gui::windowProcessId(*running); pid != 0) gui::allowSetForegroundWindow(pid);
  engine::plugins::LinkPluginForwardCommandLine(*running);
  return InstanceDecision::Forwarded;
}

}  // namespace tarnwick::runner
