/*
 * Attaches plugins to an engine, each through a registrar fetched from that engine under the
 * plugin's own name. The first window's engine gets the full set; a sub-window's engine gets three
 * of them by way of the creation callback. A null engine is left alone by both registration
 * functions.
 */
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


// The window tests compare the engine's plugin list with this order exactly, so a plugin added or
// moved here has to be added or moved there too.
void RegisterViewerPlugins(UiEngineRef engine) {
  if (!engine) return;
  RegisterFileDropPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kFileDropPluginName));
  RegisterMultiWindowPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kMultiWindowPluginName));
  RegisterFileSelectionPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kFileSelectionPluginName));
  RegisterCustomCursorPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kCustomCursorPluginName));
  RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kGpuTexturePluginName));
  RegisterScreenListPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kScreenListPluginName));
  RegisterRgbaTexturePlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kRgbaTexturePluginName));
  RegisterLinkPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kLinkPluginName));
  RegisterUrlLaunchPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kUrlLaunchPluginName));
  RegisterWindowManagementPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kWindowManagementPluginName));
  RegisterWindowSizePlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kWindowSizePluginName));
}

// RGBA textures come before GPU textures here, the reverse of the main set, and the window tests
// expect that order.
void RegisterSubWindowPlugins(UiEngineRef engine) {
  if (!engine) return;
  RegisterFileDropPlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kFileDropPluginName));
  RegisterRgbaTexturePlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kRgbaTexturePluginName));
  RegisterGpuTexturePlugin(UiEngineGetPluginRegistrar(engine, engine::plugins::kGpuTexturePluginName));
}

// Plugins belong to an engine, while the callback receives a view controller, so the engine is
// looked up first.
void OnSubWindowCreated(UiEngineViewControllerRef controller) {
  RegisterSubWindowPlugins(UiEngineViewControllerGetEngine(controller));
}

}  // namespace tarnwick::runner
