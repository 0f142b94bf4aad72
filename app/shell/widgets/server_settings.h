#pragma once
// The ID/relay server dialog of the network settings, the save routine it shares with the
// import of a configuration from the clipboard, and the import itself.
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/widgets/server_config.h"

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

// Reads all options and opens the dialog; `redraw` runs after a successful save.
QCoro::Task<void> showServerSettings(OverlayDialogManager& dialogManager, std::function<void()> redraw = {});
void showServerSettingsWithValue(ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> redraw = {});

// Checks and stores the configuration; true when stored. The form's error texts show the
// failing check; with `writeFields` its fields first take the cleaned values.
QCoro::Task<bool> setServerConfig(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form, bool writeFields,
                                  ServerConfig config);

// Decodes a clipboard text and starts storing it; the decoded configuration, or none.
std::optional<ServerConfig> importConfig(ShellContext& ctx, std::shared_ptr<ServerConfigForm> form,
                                         std::optional<std::string> text);

}  // namespace tarnwick::app
