#pragma once
// The signed-in account of the account server: who is signed in, the token and the user
// record in two local options of the core, the refresh from the server, the sign-out, and
// the login exchange (LoginRequest, LoginResponse) with the login options.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/shell/ffi.h"
#include "app/native/lifetime.h"
#include "app/shell/qelms/qelms.h"
#include "app/shell/reactive.h"
#include "app/models/account_env.h"
#include "app/shell/utils/http_service.h"

namespace tarnwick::app::models {

class AbModel;
class GroupModel;

struct LoginRequest {
  std::optional<std::string> username, password;
  std::string id, uuid;
  bool autoLogin = true;
  std::string type;
  std::optional<std::string> verificationCode, tfaCode, secret;
  // The request's JSON form; `deviceInfo` is the core's description of this device.
  nlohmann::ordered_json toJson(const nlohmann::ordered_json& deviceInfo) const;
};

struct LoginResponse {
  std::optional<std::string> access_token, type, tfa_type, secret;
  std::optional<UserPayload> user;
  static std::expected<LoginResponse, std::string> fromJson(const nlohmann::ordered_json& o);
};

// A failed login: the server's refusal (a RequestException) or another failure's text.
struct LoginFailure {
  std::optional<RequestException> request;
  std::string other;
};

class UserModel final : public app::UserModel {
 public:
  explicit UserModel(AccountEnv& env);
  // The address-book and group models that a sign-in pulls and a sign-out resets.
  void bind(AbModel* ab, GroupModel* group);

  Reactive<std::string> userNameValue;
  Reactive<std::string> displayName;
  Reactive<std::string> avatar;
  Reactive<bool> isAdmin{false};
  Reactive<std::string> networkError;
  Reactive<bool> isServerError{false};

  // app::UserModel
  std::string userName() const override { return userNameValue.get(); }
  void logOut(const std::string& apiServer) override;

  bool isLogin() const { return !userNameValue.get().empty(); }
  std::string displayNameOrUserName() const;
  std::string accountLabelWithHandle() const;

  QCoro::Task<void> refreshCurrentUser();
  QCoro::Task<void> reset(bool resetOther);
  void _parseAndUpdateUser(const UserPayload& user);
  // The stored user record, or none when it is empty or not an object (logged).
  std::optional<nlohmann::ordered_json> getLocalUserInfo();
  void _updateLocalUserInfo();
  QCoro::Task<void> updateOtherModels();
  QCoro::Task<std::expected<LoginResponse, LoginFailure>> login(LoginRequest request);
  std::expected<LoginResponse, std::string> getLoginResponseFromAuthBody(const nlohmann::ordered_json& body);
  // Provider entries ({"name", "icon"?}); an empty list without a request when no server is set.
  QCoro::Task<std::expected<std::vector<nlohmann::ordered_json>, LoginFailure>> queryOidcLoginOptions();
  // Signs out at `apiServer` (the configured server when empty), at most 2 s, then locally.
  QCoro::Task<void> logOutAt(std::string apiServer);

  AccountEnv& env() { return env_; }

 private:
  AccountEnv& env_;
  AbModel* ab_ = nullptr;
  GroupModel* group_ = nullptr;
  bool isRefreshingUser_ = false;
  Lifetime lifetime_;
};

// The text a login failure shows: the server's error translated, else "Unknown Error: ".
std::string loginFailureText(ShellContext& ctx, const LoginFailure& failure);

}  // namespace tarnwick::app::models
