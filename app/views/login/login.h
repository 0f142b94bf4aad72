#pragma once
// The account login of the account server: user name and password, the verification step
// the server may ask for (an e-mail code or a two-factor code), the sign-in buttons of the
// outside identity providers the server offers (carried out by the core), and the log-out
// confirmation.
#include <cstdint>
#include <expected>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/shell/future.h"
#include "app/shell/reactive.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

class ShellContext;
class AccountCore;
namespace models {
class UserModel;
}

// How a provider is named and drawn.
struct OidcProviderBranding {
  std::string displayName;
  std::string iconName;
};
OidcProviderBranding oidcProviderBranding(const std::string& provider);
// The asset name of a provider's icon: a known icon name, else "default".
std::string oidcIconAsset(const std::string& iconName);

// Runs the provider sign-ins in the core one after another; a start or cancel that another
// one overtook answers false instead of acting.
class OidcAuthController {
 public:
  OidcAuthController(AccountCore& core, ShellContext& shell) : core_(core), shell_(shell) {}
  Reactive<std::string> curOP;  // "" none, "corvexa" the password login, else a provider
  Reactive<bool> isCancelling{false};
  bool canStart() const { return !closed_ && !isCancelling.get(); }
  QCoro::Task<std::expected<bool, std::string>> start(std::string op);
  QCoro::Task<std::expected<bool, std::string>> cancelCurrent(std::string op);
  QCoro::Task<void> close();
  bool isCurrent(const LifetimeToken& step, const std::string& op) const {
    return !closed_ && step.alive() && curOP.get() == op;
  }

 private:
  QCoro::Task<void> cancelBackend();
  // Waits for every earlier queued step.
  QCoro::Task<void> queue();
  void done();

  AccountCore& core_;
  ShellContext& shell_;
  Lifetime step_;  // renewed by each start, cancel and close: the step it overtook answers false
  bool closed_ = false;
  int running_ = 0;
  std::vector<Completer<Unit>> waiting_;
};

// Opens the login dialog, or answers the future of the one already open: true after a
// password login or a provider's result, false when cancelled or signed in through the
// verification dialog, none when dismissed from outside.
Future<bool> loginDialog(models::UserModel& user);
// The verification step: true when the code was accepted and the token stored.
Future<bool> verificationCodeDialog(models::UserModel& user, std::optional<nlohmann::ordered_json> userRecord,
                                    std::string secret, bool isEmailVerification);
void logOutConfirmDialog(models::UserModel& user);

}  // namespace tarnwick::app
