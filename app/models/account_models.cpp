/*
 * Builds a window's account, address-book and group models over one core and one shell and links
 * them to one another. With a core-event registry it also creates the two peer lists and the road
 * for UI events. The user and address-book models are then handed to the global aggregate if that
 * is a GlobalFFI.
 */
#include "app/models/account_models.h"

#include "app/shell/async_errors.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/models/corvexa_account_core.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {

// env refers to *core and the models take env, so the class must keep declaring them in that
// order.
AccountModels::AccountModels(std::unique_ptr<AccountCore> c, ShellContext& shell, PlatformFFI* ffi)
    : core(std::move(c)), env{shell, *core, {}, &shell.globalFFI().dialogs()}, user(env), ab(env), group(env) {
  if (ffi) {
    auto log = [&shell](const std::string& line) { shell.log(line); };
    abPeers = std::make_unique<models::Peers>(
        *ffi, "address book peer", "load_address_book_peers", [this] { return ab.current().peers.get(); }, log);
    groupPeers = std::make_unique<models::Peers>(
        *ffi, "group peer", "load_group_peers", [this] { return group.peers.get(); }, log);
    ab.peersModel = abPeers.get();
    group.peersModel = groupPeers.get();
    env.raiseUiEvent = [ffi](const std::string& name) {
      runDetached(ffi->tryHandle(CoreEvent{{"name", name}}));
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

AccountModels::~AccountModels() {
  // The peer lists are declared last and so destroyed first; the models must not be left pointing
  // at them.
  ab.peersModel = nullptr;
  group.peersModel = nullptr;
}

std::unique_ptr<AccountModels> AccountModels::overBinding(CorvexaImpl& impl, ShellContext& shell, PlatformFFI& ffi) {
  return std::make_unique<AccountModels>(std::make_unique<CorvexaAccountCore>(impl), shell, &ffi);
}

QCoro::Task<void> AccountModels::startInMainWindow() {
  // Both tasks start when called, so the loads overlap; the sync timer waits until both are done.
  auto abCache = ab.loadCache();
  auto groupCache = group.loadCache();
  co_await abCache;
  co_await groupCache;
  ab.startSyncTimer();
  runDetached(user.refreshCurrentUser());
}

}  // namespace tarnwick::app
