/*
 * Connects the settings pages to the window they run in. The class adapts the user model to the
 * account interface, and registerSettingsEnv assembles the SettingsEnv that the pages read. Each
 * service goes into env twice: as a raw pointer for use and in env->owned as the shared pointer
 * that keeps it alive. The finished env is put in the registry under the empty name, which is
 * where settingsEnv() looks it up.
 */
#include "app/views/login/login.h"
#include "app/pages/settings/settings_env.h"
#include "app/models/ffi.h"
#include "app/models/user_model.h"

namespace tarnwick::app {
namespace {

// Borrows the user model, so the model must outlive it. The Reactive references are the model's
// own fields, so a change made through them is a change to the model.
class UserModelSettingsAccount final : public SettingsAccount {
 public:
  explicit UserModelSettingsAccount(models::UserModel& user) : user_(user) {}
  Reactive<std::string>& userName() override { return user_.userNameValue; }
  Reactive<std::string>& displayName() override { return user_.displayName; }
  Reactive<std::string>& avatar() override { return user_.avatar; }
  std::string accountLabelWithHandle() override { return user_.accountLabelWithHandle(); }
  Future<bool> loginDialog() override { return app::loginDialog(user_); }
  void logOutConfirmDialog() override { app::logOutConfirmDialog(user_); }

 private:
  models::UserModel& user_;
};

}  // namespace

std::shared_ptr<SettingsAccount> makeUserModelSettingsAccount(models::UserModel& user) {
  return std::make_shared<UserModelSettingsAccount>(user);
}

}  // namespace tarnwick::app

#include <QFileDialog>
#include <QUrl>

#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_password_dialog.h"

namespace tarnwick::app {

void registerSettingsEnv(ShellContext& ctx, PlatformFFI& ffi, models::UserModel* user,
                         std::shared_ptr<Reactive<int>> videoConnCount) {
  auto env = std::make_shared<SettingsEnv>();
  std::shared_ptr<SettingsCore> core = makeCorvexaSettingsCore(ffi);
  env->core = core.get();
  env->owned.push_back(core);
  // The Security tab follows the window's own incoming-connection model where the window
  // has its global aggregate; otherwise it mirrors the options itself.
  std::shared_ptr<SettingsServerModel> serverModel;
  // The cast gives null both when no session is registered and when it is of another type; either
  // way the option-based model is used.
  if (auto global = std::dynamic_pointer_cast<models::FFI>(ctx.registry.find<ShellSession>("")))
    serverModel = makeGlobalSettingsServerModel(global);
  else
    serverModel = std::make_shared<OptionSettingsServerModel>(ctx, *core);
  env->serverModel = serverModel.get();
  env->owned.push_back(serverModel);
  if (user) {
    auto account = makeUserModelSettingsAccount(*user);
    env->account = account.get();
    env->owned.push_back(account);
  }
  if (videoConnCount) env->videoConnCount = std::move(videoConnCount);
  SettingsCore* corePtr = core.get();
  // The raw core pointer stays valid as long as env does, because env->owned holds the core.
  env->setPasswordDialog = [&ctx, corePtr](std::function<void()> onSet) {
    runDetached(app::setPasswordDialog(ctx, *corePtr, std::move(onSet)));
  };
  env->pickFolder = [](const std::string& start) -> std::optional<std::string> {
    const QString dir = QFileDialog::getExistingDirectory(nullptr, QString(), QString::fromStdString(start));
    // The dialog returns an empty string when it is cancelled.
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
  };
  env->openFolder = [&ctx](const std::string& path) {
    if (ctx.launchUrl) ctx.launchUrl(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString());
  };
  ctx.registry.put<SettingsEnv>("", env, /*permanent=*/true);
}

}  // namespace tarnwick::app
