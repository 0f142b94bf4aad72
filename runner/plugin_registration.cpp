#include "runner/plugin_registration.h"

#include "engine/plugins/custom_cursor.h"
#include "engine/plugins/file_drop.h"
#include "engine/plugins/file_selection.h"
#include "engine/plugins/link.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/screen_list.h"
#include "engine/plugins/texture_gpu.h"
#include "engine/plugins/texture_rgba.h"
#include "engine/plugins/url_launch.h"
#include "engine/plugins/window_management.h"
#include "engine/plugins/window_size.h"

namespace tarnwick::runner {

namespace plugins = engine::plugins;

void RegisterViewerPlugins(UiEngineRef engine) {
  if (!engine) return;
  RegisterFileDropPlugin(UiEngineGetPluginRegistrar(engine, plugins::kFileDropPluginName));
  RegisterMultiWindowPlugin(UiEngineGetPluginRegistrar(engine, plugins::kMultiWindowPluginName));
  RegisterFileSelectionPlugin(UiEngineGetPluginRegistrar(engine, plugins::kFileSelectionPluginName));
  RegisterCustomCursorPlugin(UiEngineGetPluginRegistrar(engine, plugins::kCustomCursorPluginName));
  RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(engine, plugins::kGpuTexturePluginName));
  RegisterScreenListPlugin(UiEngineGetPluginRegistrar(engine, plugins::kScreenListPluginName));
  RegisterRgbaTexturePlugin(UiEngineGetPluginRegistrar(engine, plugins::kRgbaTexturePluginName));
  RegisterLinkPlugin(UiEngineGetPluginRegistrar(engine, plugins::kLinkPluginName));
  RegisterUrlLaunchPlugin(UiEngineGetPluginRegistrar(engine, plugins::kUrlLaunchPluginName));
  RegisterWindowManagementPlugin(UiEngineGetPluginRegistrar(engine, plugins::kWindowManagementPluginName));
  RegisterWindowSizePlugin(UiEngineGetPluginRegistrar(engine, plugins::kWindowSizePluginName));
}

void RegisterSubWindowPlugins(UiEngineRef engine) {
  if (!engine) return;
  RegisterFileDropPlugin(UiEngineGetPluginRegistrar(engine, plugins::kFileDropPluginName));
  RegisterRgbaTexturePlugin(UiEngineGetPluginRegistrar(engine, plugins::kRgbaTexturePluginName));
  RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(engine, plugins::kGpuTexturePluginName));
}

void OnSubWindowCreated(UiEngineViewControllerRef controller) {
  RegisterSubWindowPlugins(UiEngineViewControllerGetEngine(controller));
}

}  // namespace tarnwick::runner
