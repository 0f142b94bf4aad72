#pragma once
// Files dragged from the desktop onto the engine's view.
//
// To the UI, on channel "tarnwick/file_drop" (positions in logical pixels of the view):
//   "entered" {"x", "y"}   files are dragged into the view
//   "updated" {"x", "y"}   they move over it
//   "exited" {}            they leave it without being dropped
//   "dropped" {"x", "y", "paths": [Windows paths]}, in the order the desktop gave them
// Only local files take part; a file outside the mapped system tree has no Windows
// path (platform/fs) and is left out of "paths".
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kFileDropPluginName = "FileDropPlugin";
inline constexpr const char* kFileDropPluginChannel = "tarnwick/file_drop";
inline constexpr size_t kMaxDroppedFiles = 10000;
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterFileDropPlugin(UiEnginePluginRegistrarRef registrar);
