#pragma once
// The note a technician may leave for the audit trail when a connection ends, the rule that
// decides whether to ask for it, its upload to the account server, and the session's note.
#include <qcoro/qcorotask.h>

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/session_prompt_options.h"

namespace tarnwick::app {

class ShellSession;
class ShellContext;
struct TextEditingController;

// Whether to ask for a note: the option is on, the session has an audit server and GUID and
// no note was sent yet; with `closeSession`, only when closing really ends the session.
bool allowAskForNoteAtEndOfConnection(ShellContext& ctx, ShellSession* ffi, bool closeSession);

// True when the closing or ending was cancelled.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(ShellContext& ctx, ShellSession& ffi, ConnEndAudit mode = {});

// Asks before a tab closes; true keeps the tab. `ffiOfTab` gives the session of the tab with
// that key, or null when there is none.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(ShellContext& ctx, std::string key,
                                                             std::function<ShellSession*(const std::string& key)> ffiOfTab);

// The multi-line note field: Enter breaks the line, Escape runs `onEscape`, at most 256
// characters.
QWidget* buildNoteTextField(ShellContext& ctx, std::shared_ptr<TextEditingController> controller,
                            std::function<void()> onEscape);

// PUT {"guid", "note"} to the account server's "/api/audit"; reports only to the debug log.
QCoro::Task<void> updateAuditNoteByGuid(ShellContext& ctx, std::string guid, std::string note);
inline constexpr std::chrono::seconds kAuditNoteWait{6};

// The note of a running session (the toolbar's note action).
void showAuditDialog(ShellContext& ctx, ShellSession& ffi);

}  // namespace tarnwick::app
