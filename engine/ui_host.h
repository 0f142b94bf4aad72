#pragma once
// What a UI module instance reaches of the engine that runs it. One UiHost per
// engine instance, so per window; nothing of it is shared between windows.
#include <functional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/timers.h"

class QWidget;

namespace tarnwick::engine {

class UiHost {
 public:
  virtual ~UiHost() = default;
  // The UI end of the engine's messenger: plugin channels are answered here.
  virtual BinaryMessenger& messenger() = 0;
  // The widget the UI draws into; its children go away with the view.
  virtual QWidget* rootWidget() = 0;
  virtual EngineTimers& timers() = 0;
  virtual const std::vector<std::string>& entryArguments() const = 0;
  // Runs when the engine shuts down, before the view goes away.
  virtual void addShutdownHook(std::function<void()> hook) = 0;
};

}  // namespace tarnwick::engine

// The entry every UI module exports with C linkage. The engine calls it once, on the
// UI thread's first turn after the engine started, with the project's entry
// arguments; it returns 0 when the UI started.
extern "C" {
typedef int (*TarnwickUiEntry)(tarnwick::engine::UiHost* host, int argc, const char* const* argv);
}

namespace tarnwick::engine {
inline constexpr const char* kUiEntrySymbol = "TarnwickUiMain";
}
