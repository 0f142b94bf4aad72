#pragma once
// Shared functions of every window: options as truth values, the defaults a
// custom-built client writes, translation through the core, and small helpers.
#include <cstdint>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/common/future.h"
#include "app/common/shell_context.h"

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

QCoro::Task<bool> mainGetBoolOption(ShellContext& ctx, std::string key);
bool mainGetBoolOptionSync(ShellContext& ctx, const std::string& key);
// Both setters answer the core's error when the option was not written.
QCoro::Task<CoreWritten> mainSetBoolOption(ShellContext& ctx, std::string key, bool value);
bool mainGetLocalBoolOptionSync(ShellContext& ctx, const std::string& key);
QCoro::Task<CoreWritten> mainSetLocalBoolOption(ShellContext& ctx, std::string key, bool value);
bool isOptionFixed(ShellContext& ctx, const std::string& key);
// The peer option "allow-wayland-keyboard" of a peer, as a truth value.
bool mainGetPeerBoolOptionSync(ShellContext& ctx, const std::string& peerId);

// The shown text of a key in the user's language. A "Failed to ..." text with ": "
// parts is translated part by part.
std::string translate(ShellContext& ctx, const std::string& text);

// Whether a peer controlling this computer may be kept from changing settings.
QCoro::Task<bool> canBeBlocked(ShellContext& ctx);
// Re-evaluates a block flag: true when the core saw mouse input within 120 ms of the
// check. `check`, when given and false, clears the flag at once.
// The flag is shared so that it outlives the wait.
QCoro::Task<void> shouldBeBlocked(ShellContext& ctx, std::shared_ptr<Reactive<bool>> flag,
                                  std::function<QCoro::Task<bool>()> check = {});

// `versionToNumber` of a minus that of b.
std::int64_t versionCmp(ShellContext& ctx, const std::string& a, const std::string& b);
// Local printer names, without the app's own printer.
std::vector<std::string> getPrinterNames(ShellContext& ctx);

}  // namespace tarnwick::app
