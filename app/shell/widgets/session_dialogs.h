#pragma once
// The dialogs a running session opens from its toolbar: custom image quality, trackpad speed
// and the remote computer's OS password.
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace tarnwick::app {

class ShellSession;
class OverlayDialogManager;

QCoro::Task<void> customImageQualityDialog(std::string sessionId, std::string peerId, ShellSession& ffi);
void trackpadSpeedDialog(const std::string& sessionId, ShellSession& ffi);
// `login`: type the password on the remote computer at once.
QCoro::Task<void> showSetOSPassword(std::string sessionId, bool login, OverlayDialogManager& dialogManager,
                                    std::optional<std::string> osPassword, std::function<void()> closeCallback);

// Whether a trackpad speed text is a whole number from 10 to 1000.
std::optional<int> validTrackpadSpeed(const std::string& text);

}  // namespace tarnwick::app
