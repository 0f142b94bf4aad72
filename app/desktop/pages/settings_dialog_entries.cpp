#include "app/desktop/pages/settings_dialog_entries.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "app/common.h"
#include "app/common/dialog_core.h"
#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/common/widgets/login/login.h"
#include "app/common/widgets/security_dialogs.h"
#include "app/common/widgets/server_settings.h"
#include "app/models/account_models.h"
#include "app/ui_instance.h"

namespace tarnwick::app {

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
  }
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
