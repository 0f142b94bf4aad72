/*
 * Builds the small dialog that the key tests share, with switches for leaving out either callback.
 */
#pragma once
// A dialog for the dialog tests: one line field, OK, and Enter and Escape counted.
#include <QLineEdit>

#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::testing {

// The dialog's callbacks keep a plain pointer to this, so it must outlive the dialog.
struct Counters {
  int submits = 0;
  int cancels = 0;
};

// A click on OK and Enter both add to `submits`. The switches leave the callbacks unset, which is
// how a test gets a dialog without these actions.
inline OverlayDialogManager::Builder<bool> simpleDialog(ShellContext& ctx, Counters* counters, bool withSubmit = true,
                                                 bool withCancel = true, QWidget* content = nullptr) {
  return [&ctx, counters, withSubmit, withCancel, content](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool>,
                                                           QWidget*) -> QWidget* {
    CustomAlertDialogParams p;
    p.content = content ? content : new QLineEdit;
    // A widget passed in by the caller keeps its own object name.
    if (!content) p.content->setObjectName("line");
    p.contentMaxWidth = 500;
    p.actions = {dialogButton(ctx, "OK", [counters] { ++counters->submits; })};
    if (withSubmit) p.onSubmit = [counters] { ++counters->submits; };
    if (withCancel) p.onCancel = [counters] { ++counters->cancels; };
    return new CustomAlertDialog(ctx, std::move(p));
  };
}

}  // namespace tarnwick::app::testing
