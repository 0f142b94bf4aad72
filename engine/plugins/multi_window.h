#pragma once
// Sub-windows of the viewer, each with its own engine, and the calls between windows.
//
// The engine the program registers this plugin with is window 0; every window the
// plugin creates gets the next positive id and an engine of its own on the same UI
// module, started with the entry arguments "multi_window", the id in decimal and the
// start text. Each new engine gets the program's plugins (the window-created callback)
// and then this plugin, the custom cursors, the window size and the URL launcher.
//
// Channel "tarnwick/multi_window", from the UI:
//   "createWindow" {"arguments": start text}   -> the new window's id (int64); the
//        window starts hidden. Fails with "CREATE_FAILED" beyond kMaxSubWindows windows
//        or when the new engine cannot start.
//   "getAllSubWindowIds"                        -> list of the live sub-window ids (int64)
//   "invoke" {"windowId", "method", "arguments", "timeoutMs" (optional)}
//        -> the answer of the target window's handler, passed on as it came (a value,
//           an error, or not implemented when the window has no handler). Fails with
//           "NO_SUCH_WINDOW" when the window does not exist or goes away before it
//           answers, and with "CALL_TIMEOUT" when no answer comes in time
//           (kDefaultCallTimeout unless "timeoutMs", 1 ms to 10 minutes, is given);
//           "TOO_MANY_CALLS" beyond kMaxPendingCalls waiting calls.
//   every WindowController method (engine/plugins/window_controller.h) with
//   "windowId" added to its arguments, for sub-windows (ids 1 and up); an unknown id
//   fails with "NO_SUCH_WINDOW". "close" of a window whose closing is not prevented
//   ends it and its engine.
// To the UI of a window:
//   "onWindowCall" {"fromWindowId", "method", "arguments"} -> the handler's answer
//   "onWindowEvent" {"windowId", "event"}: the WindowController events of this
//                   sub-window (window 0 gets its own through the window-management plugin)
#include <chrono>

#include "engine/plugins/window_controller.h"
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kMultiWindowPluginName = "MultiWindowPlugin";
inline constexpr const char* kMultiWindowPluginChannel = "tarnwick/multi_window";
inline constexpr const char* kWindowCallMethod = "onWindowCall";
inline constexpr const char* kSubWindowEventMethod = "onWindowEvent";
inline constexpr const char* kNoSuchWindow = "NO_SUCH_WINDOW";
inline constexpr const char* kCallTimeout = "CALL_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultCallTimeout{60'000};
inline constexpr std::chrono::milliseconds kMaxCallTimeout{600'000};
// Sub-windows one main window may have at once.
inline constexpr size_t kMaxSubWindows = 256;
// Calls between the windows of one main window that may wait for answers at once;
// more fail with "TOO_MANY_CALLS".
inline constexpr size_t kMaxPendingCalls = 10000;
}  // namespace tarnwick::engine::plugins

namespace tarnwick::engine {
class Engine;
namespace plugins {
// For the test harness: the engine of window `id` among the windows of `anyWindow`'s
// plugin (0 is the main window), or null.
Engine* multiWindowEngineForTesting(Engine& anyWindow, int64_t id);
std::vector<int64_t> multiWindowIdsForTesting(Engine& anyWindow);
// The flags of sub-window `id`; defaults when there is none.
WindowFlags multiWindowFlagsForTesting(Engine& anyWindow, int64_t id);
}  // namespace plugins
}  // namespace tarnwick::engine

extern "C" {
// Called with the view controller of every sub-window the plugin creates, before its
// UI entry runs, so that the program can register that window's plugins.
typedef void (*MultiWindowCreatedCallback)(UiEngineViewControllerRef controller);
UI_ENGINE_EXPORT void RegisterMultiWindowPlugin(UiEnginePluginRegistrarRef registrar);
UI_ENGINE_EXPORT void MultiWindowPluginSetWindowCreatedCallback(MultiWindowCreatedCallback callback);
UI_ENGINE_EXPORT MultiWindowCreatedCallback MultiWindowPluginWindowCreatedCallback(void);
}
