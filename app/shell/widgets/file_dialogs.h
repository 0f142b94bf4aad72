#pragma once
// The questions of a file-transfer session: rename an entry, delete a file, overwrite a
// file that exists at the destination. Each is drawn through the session's dialog manager.
#include <functional>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/future.h"
#include "app/shell/prompts.h"

namespace tarnwick::app {

class OverlayDialogManager;
class ShellContext;

using models::RenameDialogHooks;

// The rename dialog, preset to `name`; completes when it closes.
Future<bool> showRenameDialog(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& name,
                              RenameDialogHooks hooks);

// A red-warning question with "This is irreversible!": true OK, false Cancel.
Future<bool> showRemoveQuestion(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& title,
                                const std::string& content, bool showCheckbox, bool checked,
                                std::function<void(bool)> onChecked);

// "This file exists, skip or overwrite this file?": true OK, no value Skip, false Cancel.
Future<bool> showOverwriteQuestion(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& title,
                                   const std::string& content, bool showCheckbox, bool isIdentical, bool checked,
                                   std::function<void(bool)> onChecked);

}  // namespace tarnwick::app
