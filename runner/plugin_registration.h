#pragma once
// The UI plugins the runner registers with each engine.
#include "engine/ui_engine.h"

namespace tarnwick::runner {

// All eleven, for the first window's engine, in their fixed order.
void RegisterViewerPlugins(UiEngineRef engine);
// File drop, RGBA textures and GPU textures only, for a sub-window's engine.
void RegisterSubWindowPlugins(UiEngineRef engine);
// The multi-window plugin's callback for each sub-window it creates.
void OnSubWindowCreated(UiEngineViewControllerRef controller);

}  // namespace tarnwick::runner
