/*
 * Asks a yes-or-no question through the dialog manager: both buttons, and Enter or Escape where
 * the question allows them, end the dialog through the same `close`, whose true or false is the
 * answer.
 */
#include "app/pages/technician/tarnwick_confirm.h"

#include "app/shell/ffi.h"
#include "app/shell/own_texts.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"

namespace tarnwick::app {

Future<bool> showPlainConfirmation(ShellContext& ctx, PlainConfirmation q) {
  using Manager = OverlayDialogManager;
  // The builder holds its own copy of the question but only a reference to `ctx`, which must
  // therefore outlive the dialog.
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, q](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.title = plainTitle(ctx, q.title);
        p.content = dialogText(q.message);
        p.contentMaxWidth = 500;
        auto* cancel = plainOutlinedButton(ctx, "Cancel", [close] { close(false); });
        cancel->setObjectName(QString::fromStdString(q.cancelKey));
        auto* yes = plainFilledButton(ctx, q.action, [close] { close(true); });
        yes->setObjectName(QString::fromStdString(q.actionKey));
        p.actions = {cancel, yes};
        if (q.enterConfirms) p.onSubmit = [close] { close(true); };
        if (q.escapeCancels) p.onCancel = [close] { close(false); };
        return withOwnTexts(new CustomAlertDialog(ctx, std::move(p)));
      },
      true);
}

}  // namespace tarnwick::app
