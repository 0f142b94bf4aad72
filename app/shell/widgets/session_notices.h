#pragma once
// A session's own notices and boxes that its model puts up: the toast of the core's "toast"
// event, the relay hint after a failed direct connection, the wait for the first picture and
// the choice of what to do with a screenshot.
#include <chrono>
#include <string>

#include "app/shell/prompts.h"

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

// Over the navigator root, near its bottom; a click or `duration` ends it, a newer one replaces it.
void showSessionToast(ShellContext& ctx, const std::string& text, bool loading, bool error,
                      std::chrono::milliseconds duration);
// `text` is shown as given (translated with its hint by the caller).
void showRelayHintDialog(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                         const std::string& title, const std::string& text, models::RelayHintActions actions);
void showWaitingForImageDialog(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                               const std::string& title, const std::string& text, std::function<void()> onCancel);
void showScreenshotDialog(OverlayDialogManager& dialogs, const std::string& tag, models::ScreenshotActions actions);

}  // namespace tarnwick::app
