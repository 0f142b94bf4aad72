#pragma once
// What the core asks while a session is set up (passwords, the OS account, the second factor,
// the Windows session) and the confirmations a session window opens (switch sides, restart,
// close).
#include <qcoro/qcorotask.h>

#include <string>

namespace tarnwick::app {

class ShellSession;
class OverlayDialogManager;
struct PeerInfo;

void enterPasswordDialog(ShellSession& ffi);
void enterUserLoginDialog(ShellSession& ffi);
void enterUserLoginAndPasswordDialog(ShellSession& ffi);
void enter2FaDialog(ShellSession& ffi);
void wrongPasswordDialog(ShellSession& ffi, const std::string& type, const std::string& title, const std::string& text);
void showWaitAcceptDialog(const std::string& type, const std::string& title, const std::string& text,
                          OverlayDialogManager& dialogManager);
void showOnBlockDialog(const std::string& sessionId, const std::string& type, const std::string& title,
                       const std::string& text, OverlayDialogManager& dialogManager);
void showWindowsSessionsDialog(const std::string& title, const std::string& text, OverlayDialogManager& dialogManager,
                               const std::string& sessionId, const std::string& sessionsJson);
void showConfirmSwitchSidesDialog(const std::string& sessionId, const std::string& peerId,
                                  OverlayDialogManager& dialogManager);
QCoro::Task<void> showRestartRemoteDevice(PeerInfo peer, std::string peerId, std::string sessionId,
                                          OverlayDialogManager& dialogManager);
// Asks for the end-of-connection note when one is due, else confirms; then closes the session.
QCoro::Task<void> clientClose(std::string sessionId, ShellSession& ffi);

}  // namespace tarnwick::app
