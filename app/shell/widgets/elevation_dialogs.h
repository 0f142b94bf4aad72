#pragma once
// Asking the remote computer for administrator rights: the request, the wait for the remote
// user's consent, and the error with Retry.
#include <string>

namespace tarnwick::app {

class OverlayDialogManager;

void showRequestElevationDialog(const std::string& sessionId, OverlayDialogManager& dialogManager);
void showWaitUacDialog(const std::string& sessionId, OverlayDialogManager& dialogManager, const std::string& type);
void showElevationError(const std::string& sessionId, const std::string& type, const std::string& title,
                        const std::string& text, OverlayDialogManager& dialogManager);

}  // namespace tarnwick::app
