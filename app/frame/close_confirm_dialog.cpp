/*
 * Decides whether a window's tabs may be closed together, and clears them if so. One function
 * works out whether a question is needed at all; the other shows the dialog and returns a future
 * that the first one waits on. The callback may therefore run before the call returns or after the
 * user answers, and it does not run if the window has gone in the meantime.
 */
#include "app/frame/close_confirm_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/native/soft_assert.h"
#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/themed_icon.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/models/desktop_tab_controller.h"
#include "app/window/window_context.h"

namespace tarnwick::app {
namespace {

constexpr const char* kConfirmOption = "enable-confirm-closing-tabs";

// The row has no parent yet; the dialog it is given to as title has to take it over.
QWidget* warningTitle(ShellContext& ctx) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The warning glyph at 28 pixels in the red accent, the same in either theme.
  auto* glyph = new ThemedIconLabel(themedIcon(QString::fromStdString(ctx.assetsRoot + "/assets/dialog_warning.svg"),
                                               IconInk::fixedColour(QColor(0xFF, 0x52, 0x52))),
                                    28, row);
  glyph->setObjectName("close-confirm-warning");
  layout->addWidget(glyph);
  auto* text = new QLabel(QString::fromStdString(translate(ctx, "Warning")), row);
  text->setProperty("role", "title");
  layout->addWidget(text, 1);
  return row;
}

}  // namespace

Future<bool> closeConfirmDialog(WindowContext& instance) {
  ShellContext* shell = instance.shell();
  // closeTabsOnAnswer asks only when there is a shell, so this failure concerns callers that open
  // the dialog directly.
  TARNWICK_ASSERT(shell, return Future<bool>::failed("the window has no shell"));
  ShellContext& ctx = *shell;
  // The box keeps its state across rebuilds of the dialog's view.
  auto confirm = std::make_shared<bool>(true);
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, confirm](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(QString::fromStdString(translate(ctx, "Disconnect all devices?")), body));
        auto* box = new QCheckBox(QString::fromStdString(translate(ctx, "Confirm before closing multiple tabs")), body);
        box->setObjectName("confirmClosingTabs");
        box->setChecked(*confirm);
        // With `body` as context the connection ends with this view, while the shared flag lives
        // on for the next one.
        QObject::connect(box, &QCheckBox::toggled, body, [confirm](bool on) { *confirm = on; });
        column->addWidget(box);
        // The option is written only here, so unticking the box and then pressing Cancel leaves
        // the stored value as it was.
        auto ok = [&ctx, confirm, close] {
          mainSetLocalBoolOption(ctx, kConfirmOption, *confirm);
          close(true);
        };
        auto cancel = [close] { close(false); };
        CustomAlertDialogParams params;
        params.title = warningTitle(ctx);
        params.content = body;
        params.contentMaxWidth = 500;
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        params.actions = {dialogButton(ctx, "Cancel", cancel, outlined), dialogButton(ctx, "OK", ok)};
        // Submitting the dialog takes the same path as the OK button, so the option is stored then
        // too.
        params.onSubmit = ok;
        params.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(params));
      });
}

void closeTabsOnAnswer(WindowContext& instance, std::function<void(bool)> answer) {
  DesktopTabController* controller = instance.tabController();
  if (!controller) return answer(true);
  ShellContext* shell = instance.shell();
  // One tab gives 1 > 1, false, so nothing is asked. Three tabs with the option never stored read
  // as true, and the question appears. Without a shell the tabs are cleared unasked.
  const bool ask = controller->length() > 1 && shell && mainGetLocalBoolOptionSync(*shell, kConfirmOption).value_or(true);
  if (!ask) {
    controller->clear();
    return answer(true);
  }
  const LifetimeToken alive = instance.aliveToken();
  Future<bool> question = closeConfirmDialog(instance);
  question.then([question, alive, &instance, answer] {
    // `instance` is held by reference, so the token must be checked before it is touched.
    if (alive.expired()) return;
    const bool yes = question.value().value_or(false);
    // The controller is fetched again because it may have been released while the dialog was open.
    // An answer without a value counts as no.
    if (yes && instance.tabController()) instance.tabController()->clear();
    answer(yes);
  });
}

}  // namespace tarnwick::app
