#pragma once
// Shared functions of every window: options as truth values, the defaults a
// custom-built client writes, translation through the core, and small helpers.
#include <cstdint>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/shell/future.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app {

// Options are the texts "Y", "N" or empty; which one means "on" depends on the key.
bool option2bool(const std::string& key, const std::string& value);
std::string bool2option(ShellContext& ctx, const std::string& key, bool value);

// The texts a custom-built client writes where the ordinary build writes empty text.
std::string defaultOptionNo(ShellContext& ctx);
std::string defaultOptionYes(ShellContext& ctx);
std::string defaultOptionLang(ShellContext& ctx);
std::string defaultOptionTheme(ShellContext& ctx);
std::string defaultOptionWhitelist(ShellContext& ctx);
std::string defaultOptionApproveMode(ShellContext& ctx);
std::string defaultOptionAccessMode(ShellContext& ctx);

// Every option helper answers the core's error unchanged when its call failed.
QCoro::Task<CoreResult<bool>> mainGetBoolOption(ShellContext& ctx, std::string key);
CoreResult<bool> mainGetBoolOptionSync(ShellContext& ctx, const std::string& key);
QCoro::Task<CoreWritten> mainSetBoolOption(ShellContext& ctx, std::string key, bool value);
CoreResult<bool> mainGetLocalBoolOptionSync(ShellContext& ctx, const std::string& key);
QCoro::Task<CoreWritten> mainSetLocalBoolOption(ShellContext& ctx, std::string key, bool value);
// True when the build fixes the option; its control is then disabled.
CoreResult<bool> isOptionFixed(ShellContext& ctx, const std::string& key);
// The peer option "allow-wayland-keyboard" of a peer, as a truth value.
CoreResult<bool> mainGetPeerBoolOptionSync(ShellContext& ctx, const std::string& peerId);

// The shown text of a key in the user's language. A "Failed to ..." text with ": "
// parts is translated part by part. When the core cannot translate, the text itself.
std::string translate(ShellContext& ctx, const std::string& text);

// Whether a peer controlling this computer may be kept from changing settings.
QCoro::Task<CoreResult<bool>> canBeBlocked(ShellContext& ctx);
// Re-evaluates a block flag: true when the core saw mouse input within 120 ms of the
// check. `check`, when given and false, clears the flag at once. A failed core call
// leaves the flag as it was and is answered. The flag is shared so that it outlives
// the wait.
QCoro::Task<CoreWritten> shouldBeBlocked(ShellContext& ctx, std::shared_ptr<Reactive<bool>> flag,
                                         std::function<QCoro::Task<CoreResult<bool>>()> check = {});

// `versionToNumber` of a minus that of b.
CoreResult<std::int64_t> versionCmp(ShellContext& ctx, const std::string& a, const std::string& b);
// Local printer names, without the app's own printer.
CoreResult<std::vector<std::string>> getPrinterNames(ShellContext& ctx);

}  // namespace tarnwick::app
