/*
 * Builds a column of buttons that open account views in dialogs. Each button's handler passes a
 * factory to showView, which calls it inside the dialog's builder, so a view is created when the
 * dialog is built and not with the buttons. The handlers keep the context and the account by
 * address, so both must outlive the returned widget.
 */
#include "app/desktop/pages/settings_dialog_entries.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "app/common.h"
#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/address_book/address_book.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_parts.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/models/account_models.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

QWidget* buildAccountViewEntries(UiInstance& instance) {
  auto* box = new QWidget;
  box->setObjectName("accountViewEntries");
  auto* l = new QVBoxLayout(box);
  ShellContext* shell = instance.shell();
  // Without a shell the caller still gets a valid, empty widget, not null.
  if (!shell) return box;
  ShellContext& ctx = *shell;
  auto entry = [&](const char* key, const std::string& label, std::function<void()> open) {
    auto* b = new QPushButton(QString::fromStdString(translate(ctx, label)));
    b->setObjectName(key);
    QObject::connect(b, &QPushButton::clicked, [open] { open(); });
    l->addWidget(b, 0, Qt::AlignLeft);
  };
  // With no account models the box holds only the stretch.
  if (AccountModels* account = instance.account()) {
    // Until the peer tab page exists, the address books and the accessible devices show in
    // a dialog of their own.
    auto showView = [&ctx](std::function<QWidget*()> make) {
      // ctx refers to the shell itself and not to a local variable, so the click handlers may use
      // it after this function has returned.
      ctx.globalFFI().dialogManager().show<bool>(
          [&ctx, make](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
            auto* view = make();
            view->setMinimumSize(720, 420);
            CustomAlertDialogParams p;
            p.content = view;
            p.actions = {outlinedButton(ctx, "Close", [close] { close(false); })};
            p.onCancel = [close] { close(false); };
            return new CustomAlertDialog(ctx, std::move(p));
          },
          false, true);
    };
    entry("openAddressBook", "Address book", [&ctx, account, showView] {
      showView([&ctx, account] { return new AddressBookView(ctx, account->user, account->ab); });
    });
    entry("openAccessibleDevices", "Accessible devices", [&ctx, account, showView] {
      showView([&ctx, account] { return new MyGroupView(ctx, account->user, account->group); });
    });
  }
  l->addStretch();
  return box;
}

}  // namespace tarnwick::app
