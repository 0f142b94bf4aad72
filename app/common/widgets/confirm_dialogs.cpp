/*
 * Builds the deletion confirmation and shows it through the global dialog manager. The buttons and
 * the dialog's own submit and cancel callbacks share the same two closures, so both routes end
 * alike: cancelling closes with false, accepting starts the coroutine that finishes with true.
 */
#include "app/common/widgets/confirm_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_parts.h"
#include "app/common/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// Both arguments are taken by value so that they live in the coroutine frame across the await,
// when the calling closure may be gone. If onSubmit throws, close is not reached.
QCoro::Task<void> submitThenClose(std::function<QCoro::Task<void>()> onSubmit, Manager::Close<bool> close) {
  if (onSubmit) co_await onSubmit();
  close(true);
}

// One line, cut with an ellipsis.
class ElidedLabel : public QLabel {
 public:
  // The explicit minimum replaces the one QLabel derives from its text, which lets a layout
  // squeeze a long title.
  explicit ElidedLabel(QString text) : full_(std::move(text)) { setMinimumWidth(50); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cuts from full_, not from the text shown, so widening the label brings the lost characters
    // back.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

}  // namespace

void deleteConfirmDialog(ShellContext& ctx, std::function<QCoro::Task<void>()> onSubmit, const std::string& title) {
  ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, onSubmit, title](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto ok = [onSubmit, close] { submitThenClose(onSubmit, close); };
        auto cancel = [close] { close(false); };
        auto* row = new QWidget;
        row->setObjectName("dialogTitle");
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(dialogIconPixmap(DialogIcon::deleteIcon, 0xFFE04F5F, 24));
        l->addWidget(icon);
        auto* text = new ElidedLabel(QString::fromStdString(title));
        text->setObjectName("dialogTitleText");
        text->setText(QString::fromStdString(title));
        l->addWidget(text, 1);
        CustomAlertDialogParams p;
        p.title = row;
        p.content = new QWidget;
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close),
                     filledButton(ctx, "OK", ok, DialogIcon::check)};
        p.onSubmit = ok;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

}  // namespace tarnwick::app
