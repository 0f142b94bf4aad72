#pragma once
// The dialogs behind the security settings: IP and ID whitelists, the change of this
// computer's ID, two-factor sign-in and its chat bot, the unlock PIN, trusted devices, and
// the predicates the settings tab shows its switches by. All open on the global dialogs.
#include <qcoro/qcorotask.h>

#include <QImage>
#include <chrono>
#include <functional>
#include <string>

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

using Callback = std::function<void()>;

QCoro::Task<void> changeWhiteList(ShellContext& ctx, Callback callback);
QCoro::Task<void> changeIdWhiteList(ShellContext& ctx, Callback callback);
void changeIdDialog(ShellContext& ctx);
QCoro::Task<void> change2fa(ShellContext& ctx, Callback callback);
QCoro::Task<void> changeBot(ShellContext& ctx, Callback callback);
void changeUnlockPinDialog(ShellContext& ctx, const std::string& pin, Callback callback);
void checkUnlockPinDialog(ShellContext& ctx, const std::string& pin, Callback onSuccess);
QCoro::Task<void> manageTrustedDeviceDialog(ShellContext& ctx);
// A confirmation with Cancel and OK; OK closes and then runs the action.
void CommonConfirmDialog(OverlayDialogManager& dialogManager, const std::string& content, Callback onConfirm);

bool whitelistNotEmpty(ShellContext& ctx);
bool idWhitelistNotEmpty(ShellContext& ctx);
bool isChangeIdDisabled(ShellContext& ctx);
bool isUnlockPinDisabled(ShellContext& ctx);
bool isChangePermanentPasswordDisabled(ShellContext& ctx);
QCoro::Task<bool> callMainCheckSuperUserPermission(ShellContext& ctx);

// The first entry of a whitelist text that is not an IPv4 or IPv6 address or network, or
// empty when all are; `entries` gets the entries.
std::string firstInvalidIp(const std::string& text, std::vector<std::string>& entries);
// The change of ID gives up after this long without an answer from the core.
inline constexpr std::chrono::seconds kChangeIdLimit{60};
// A QR code of the text, size × size.
QImage qrCodeImage(const std::string& text, int size);

}  // namespace tarnwick::app
