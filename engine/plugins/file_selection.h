#pragma once
// File and folder selection dialogs over the engine's window. The dialogs are the
// toolkit's own (not the desktop's), and paths travel as Windows paths mapped through
// platform/fs.
//
// Channel "tarnwick/file_selection":
//   "openFile" {"title", "initialDirectory", "allowedExtensions": [text], "multiple": bool}
//        -> list of Windows paths, or null when cancelled
//   "saveFile" {"title", "initialDirectory", "suggestedName", "allowedExtensions"}
//        -> a Windows path, or null when cancelled
//   "getDirectory" {"title", "initialDirectory"} -> a Windows path, or null when cancelled
// Every argument is optional. Extensions are given without the dot ("zip"). One dialog
// is open per window at a time: another request meanwhile fails with "DIALOG_OPEN". A
// choice outside the mapped system tree fails with "PATH_NOT_MAPPED".
#include "engine/ui_engine.h"

class QFileDialog;

namespace tarnwick::engine::plugins {
inline constexpr const char* kFileSelectionPluginName = "FileSelectionPlugin";
inline constexpr const char* kFileSelectionPluginChannel = "tarnwick/file_selection";
}  // namespace tarnwick::engine::plugins

namespace tarnwick::engine {
class Engine;
namespace plugins {
// The dialog the engine's plugin has open, or null.
QFileDialog* openFileDialogForTesting(Engine& engine);
}  // namespace plugins
}  // namespace tarnwick::engine

extern "C" UI_ENGINE_EXPORT void RegisterFileSelectionPlugin(UiEnginePluginRegistrarRef registrar);
