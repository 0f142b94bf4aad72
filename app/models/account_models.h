#pragma once
// A window's account, address books and device groups over its core binding: the models
// and what they share. The main window loads the caches and refreshes the account at start.
#include <memory>

#include "app/models/ab_model.h"
#include "app/models/account_core.h"
#include "app/models/account_env.h"
#include "app/models/group_model.h"
#include "app/models/peer_model.h"
#include "app/models/user_model.h"

namespace tarnwick::app {

class CorvexaImpl;
class PlatformFFI;

class AccountModels {
 public:
  // Over a bound window: `core` (owned) and the window's shell; UI events go through `ffi`.
  AccountModels(std::unique_ptr<AccountCore> core, ShellContext& shell, PlatformFFI* ffi);
  ~AccountModels();
  static std::unique_ptr<AccountModels> overBinding(CorvexaImpl& impl, ShellContext& shell, PlatformFFI& ffi);

  // The main window's start: both caches side by side, then the account refresh (not
  // awaited), and the address book's sync timer.
  QCoro::Task<void> startInMainWindow();

  std::unique_ptr<AccountCore> core;
  AccountEnv env;
  models::UserModel user;
  models::AbModel ab;
  models::GroupModel group;
  // The lists of the address-book and accessible-devices tabs, reloaded by the UI events
  // that the two models raise; null without a core-event registry.
  std::unique_ptr<models::Peers> abPeers;
  std::unique_ptr<models::Peers> groupPeers;
};

}  // namespace tarnwick::app
