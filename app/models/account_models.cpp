#include "app/models/account_models.h"

#include "app/common/ffi.h"
#include "app/common/shell_context.h"
#include "app/models/corvexa_account_core.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {

AccountModels::AccountModels(std::unique_ptr<AccountCore> c, ShellContext& shell, PlatformFFI* ffi)
    : core(std::move(c)), env{shell, *core, {}, &shell.globalFFI().dialogManager()}, user(env), ab(env), group(env) {
  if (ffi) {
    env.raiseUiEvent = [ffi](const std::string& name) {
      auto handling = ffi->tryHandle(CoreEvent{{"name", name}});
      (void)handling;
    };
  }
  user.bind(&ab, &group);
  ab.bind(&user, &group);
  group.bind(&user);
  if (auto* global = dynamic_cast<GlobalFFI*>(&shell.globalFFI())) {
    global->setUserModel(&user);
    global->setAbModel(&ab);
  }
}

std::unique_ptr<AccountModels> AccountModels::overBinding(CorvexaImpl& impl, ShellContext& shell, PlatformFFI& ffi) {
  return std::make_unique<AccountModels>(std::make_unique<CorvexaAccountCore>(impl), shell, &ffi);
}

QCoro::Task<void> AccountModels::startInMainWindow() {
  auto abCache = ab.loadCache();
  auto groupCache = group.loadCache();
  co_await abCache;
  co_await groupCache;
  ab.startSyncTimer();
  auto refreshing = user.refreshCurrentUser();
  (void)refreshing;
}

}  // namespace tarnwick::app
