#pragma once
// Drives a running engine's plugins the way the desktop and the user would: drags
// and drops files onto its view, answers its file dialogs, records the addresses it
// opens, and reads the flags of its windows.
#include <QPoint>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_instance.h"
#include "engine/plugins/window_controller.h"

namespace tarnwick::engine::testing {

// Files (host paths) dragged into the view at `at`, moved to `to` and dropped there.
void dropFiles(Engine& engine, const QStringList& hostPaths, QPoint at, QPoint to);
// Files dragged into the view and out again without a drop.
void dragFilesThrough(Engine& engine, const QStringList& hostPaths, QPoint at);

// Whether a file dialog of the engine is open.
bool fileDialogOpen(Engine& engine);
// Chooses `windowsPath` (mapped through platform/fs) in the open dialog and accepts it;
// false without a dialog or when the path has no host form.
bool answerFileDialog(Engine& engine, const std::string& windowsPath);
bool cancelFileDialog(Engine& engine);

// Records what the engine's URL launcher opens, instead of the desktop, while it lives.
class UrlLaunchRecorder {
 public:
  explicit UrlLaunchRecorder(Engine& engine, bool answer = true);
  const std::vector<std::string>& opened() const { return *opened_; }
  // The last address opened, or empty.
  std::string last() const { return opened_->empty() ? std::string() : opened_->back(); }

 private:
  std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
};

// The flags of the engine's own window (window-management plugin).
plugins::WindowFlags windowFlags(Engine& engine);
// The sub-windows of the main window `main` (multi-window plugin).
std::vector<int64_t> subWindowIds(Engine& main);
Engine* subWindowEngine(Engine& main, int64_t id);
plugins::WindowFlags subWindowFlags(Engine& main, int64_t id);
// The key of the custom cursor shown over the engine's view, or empty.
std::string shownCursorKey(Engine& engine);

}  // namespace tarnwick::engine::testing
