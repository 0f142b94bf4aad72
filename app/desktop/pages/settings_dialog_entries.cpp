#include "app/desktop/pages/settings_dialog_entries.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <functional>

#include "app/common.h"
#include "app/common/dialog_core.h"
#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/address_book/address_book.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/keyboard_shortcuts/shortcuts_page.h"
#include "app/common/widgets/dialog_parts.h"
#include "app/common/widgets/login/login.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/common/widgets/security_dialogs.h"
#include "app/common/widgets/server_settings.h"
#include "app/models/account_models.h"
#include "app/models/shortcut_model.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

namespace {

// The shortcut switches of the general settings and, while shortcuts are on, the row that
// opens the shortcuts page on the settings' navigation stack.
class ShortcutSettingsCard : public QWidget {
 public:
  explicit ShortcutSettingsCard(ShellContext& ctx) : ctx_(ctx) {
    setObjectName("shortcutSettingsCard");
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    rebuild();
  }

 private:
  void rebuild() {
    while (auto* item = layout()->takeAt(0)) {
      if (auto* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete item;
    }
    const bool enabled = models::ShortcutModel::isEnabled(ctx_);
    QPointer<ShortcutSettingsCard> self = this;
    auto written = [self](QCoro::Task<CoreWritten> task) {
      auto run = [](QPointer<ShortcutSettingsCard> self, QCoro::Task<CoreWritten> task) -> QCoro::Task<void> {
        co_await task;
        if (self) self->rebuild();
      };
      run(self, std::move(task));
    };
    auto* enable = dialogCheckBox(ctx_, "Enable keyboard shortcuts in remote session", enabled,
                                  [this, written](bool v) { written(models::ShortcutModel::setEnabled(ctx_, v)); });
    enable->setObjectName("shortcutsEnable");
    layout()->addWidget(enable);
    if (!enabled) return;
    auto* pass = dialogCheckBox(ctx_, "Pass-through to remote", models::ShortcutModel::isPassThrough(ctx_),
                                [this, written](bool v) { written(models::ShortcutModel::setPassThrough(ctx_, v)); });
    pass->setObjectName("shortcutsPassThrough");
    pass->setToolTip(QString::fromStdString(translate(ctx_, "shortcut-passthrough-tip")));
    layout()->addWidget(pass);
    layout()->addWidget(new ShortcutsConfigureRow(ctx_, [this] { push(); }));
  }

  void push() {
    QWidget* w = parentWidget();
    while (w && w->objectName() != "settingsNavigation") w = w->parentWidget();
    auto* stack = qobject_cast<QStackedWidget*>(w);
    if (!stack) return;
    QPointer<QStackedWidget> guard = stack;
    QPointer<ShortcutSettingsCard> self = this;
    auto* page = new DesktopKeyboardShortcutsPage(ctx_, [guard, self] {
      if (!guard) return;
      QWidget* top = guard->currentWidget();
      guard->setCurrentIndex(0);
      guard->removeWidget(top);
      top->deleteLater();
      if (self) self->rebuild();
    });
    stack->addWidget(page);
    stack->setCurrentWidget(page);
  }

  ShellContext& ctx_;
};

}  // namespace

QWidget* buildSettingsDialogEntries(UiInstance& instance) {
  auto* box = new QWidget;
  box->setObjectName("settingsDialogEntries");
  auto* l = new QVBoxLayout(box);
  ShellContext* shell = instance.shell();
  if (!shell) return box;
  ShellContext& ctx = *shell;
  auto section = [&](const char* title) {
    auto* t = new QLabel(QString::fromStdString(translate(ctx, title)));
    t->setStyleSheet("font-weight: bold; margin-top: 12px;");
    l->addWidget(t);
  };
  auto entry = [&](const char* key, const std::string& label, std::function<void()> open) {
    auto* b = new QPushButton(QString::fromStdString(translate(ctx, label)));
    b->setObjectName(key);
    QObject::connect(b, &QPushButton::clicked, [open] { open(); });
    l->addWidget(b, 0, Qt::AlignLeft);
  };
  if (AccountModels* account = instance.account()) {
    section("Account");
    auto& user = account->user;
    const bool signedIn = user.isLogin();
    entry("openAccount", signedIn ? user.accountLabelWithHandle() : std::string("Login"), [&user] {
      if (user.isLogin()) logOutConfirmDialog(user);
      else loginDialog(user);
    });
    // Until the peer tab page exists, the address books and the accessible devices show in
    // a dialog of their own.
    auto showView = [&ctx](std::function<QWidget*()> make) {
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
  section("Keyboard shortcuts");
  l->addWidget(new ShortcutSettingsCard(ctx));
  section("Network");
  entry("openServerSettings", "ID/Relay Server", [&ctx] { showServerSettings(ctx.globalFFI().dialogManager()); });
  section("Security");
  entry("openIpWhitelist", "IP Whitelisting", [&ctx] { changeWhiteList(ctx, {}); });
  entry("openIdWhitelist", "ID whitelisting", [&ctx] { changeIdWhiteList(ctx, {}); });
  if (!isChangeIdDisabled(ctx)) entry("openChangeId", "Change ID", [&ctx] { changeIdDialog(ctx); });
  entry("openTwoFactor", "enable-2fa-title", [&ctx] { change2fa(ctx, {}); });
  entry("openTrustedDevices", "Manage trusted devices", [&ctx] { manageTrustedDeviceDialog(ctx); });
  if (!isUnlockPinDisabled(ctx)) {
    entry("openSetPin", "Set PIN", [&ctx] {
      const std::string pin = ctx.dialogCore ? ctx.dialogCore->mainGetUnlockPin().value_or("") : "";
      changeUnlockPinDialog(ctx, pin, {});
    });
  }
  l->addStretch();
  return box;
}

}  // namespace tarnwick::app
