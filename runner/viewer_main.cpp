#include "runner/viewer_main.h"

#include <algorithm>
#include <cstdio>

#include "platform/gui/ui_thread.h"
#include "platform/gui/window_class.h"
#include "runner/core_library.h"
#include "runner/engine_window.h"
#include "runner/program_version.h"
#include "runner/single_instance.h"
#include "runner/text_conversion.h"
#include "runner/win32_window.h"
#include "runner/window_placement.h"

namespace tarnwick::runner {

int ViewerMain(int argc, const char* const* argv) {
  auto core = loadCoreLibrary();
  if (!core) {
    std::printf("%s\n", coreLoadMessage(core.error()).c_str());
    std::fflush(stdout);
    return 1;
  }
  auto arguments = ReadCommandLineArguments(argc, argv);
  auto coreStrings = takeCoreStrings(*core);
  if (!coreStrings) return 0;  // the core served a service or command-line mode

  if (installationDisabled(*core)) std::erase(arguments, std::string("--install"));
  const std::string appName = applicationName(*core);

  if (settleSingleInstance(appName, arguments) != InstanceDecision::StartNew) return 1;

  // The process already writes to its parent's standard streams, so there is no
  // console to attach. The window thread starts here.
  platform::gui::UiThread uiThread;
  announceProgramVersion();
  // Every window of the program shows its icon, the sub-windows' frames included.
  platform::gui::setProgramIcon(LoadAppIcon());

  UiProject project("data");
  const WindowMode mode = windowModeFor(arguments);
  std::vector<std::string> entryArguments = arguments;
  entryArguments.insert(entryArguments.end(), coreStrings->begin(), coreStrings->end());
  project.setEntryArguments(std::move(entryArguments));

  EngineWindow window(project);
  const WindowGeometry geometry = initialWindowGeometry();
  if (!window.Launch(windowTitleFor(appName, mode), geometry.x, geometry.y, geometry.width, geometry.height,
                     showsInTaskbar(mode)))
    return 1;
  window.QuitWhenClosed(true);
  uiThread.runMessageLoop();
  return 0;
}

}  // namespace tarnwick::runner
