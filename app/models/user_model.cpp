/*
 * Keeps the signed-in user's name, avatar and role in observable values and talks to the account
 * server to log in, refresh and log out. A good reply becomes a UserPayload, which
 * _parseAndUpdateUser shows and saves as user_info; a later refresh shows that saved record before
 * the server answers. reset clears the stored token and record, then the shown names. The models
 * given to bind are pulled at the end of a refresh and can be cleared by reset. Waits are wrapped
 * in guarded with a lifetime token, since the window may close meanwhile.
 */
#include "app/models/user_model.h"

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/dialog_stack.h"
#include "app/shell/future.h"
#include "app/shell/shell_context.h"
#include "app/models/ab_model.h"
#include "app/models/account_core.h"
#include "app/models/group_model.h"
#include "app/shell/prompts.h"
#include "base/crypto/primitives.h"
#include "base/json/strict_json.h"
#include "base/strings/ascii.h"

namespace tarnwick::app::models {

namespace {

using Json = nlohmann::ordered_json;

// Any JSON value is accepted at the top level, since the login options are a list; callers that
// need an object check for it themselves.
std::expected<Json, std::string> parseBody(const std::string& text) {
  base::StrictJsonOptions options;
  options.requireObject = false;
  auto j = base::parseStrict(text, options);
  if (!j) return std::unexpected(j.error().message);
  return *j;
}

// A missing or null key gives an empty optional, a text gives its value, and any other type gives
// an error naming the key.
std::expected<std::optional<std::string>, std::string> optionalText(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(std::string("the reply's \"") + key + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

// A text is taken as it is, since dump would put quotes around it; another value, such as
// {"code":5}, is shown as JSON.
std::string errorText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

// Unset optional fields are left out rather than sent as null. The result holds its own copy of
// the password, which login wipes separately.
Json LoginRequest::toJson(const Json& deviceInfo) const {
  Json o = Json::object();
  if (username) o["username"] = *username;
  if (password) o["password"] = *password;
  o["id"] = id;
  o["uuid"] = uuid;
  o["autoLogin"] = autoLogin;
  o["type"] = type;
  if (verificationCode) o["verificationCode"] = *verificationCode;
  if (tfaCode) o["tfaCode"] = *tfaCode;
  if (secret) o["secret"] = *secret;
  o["deviceInfo"] = deviceInfo;
  return o;
}

std::expected<LoginResponse, std::string> LoginResponse::fromJson(const Json& o) {
  if (!o.is_object()) return std::unexpected("the login reply is not an object");
  LoginResponse r;
  // Each key is paired with the address of its field in r. The first value of a wrong type ends
  // the parsing, so no half-filled response gets out.
  for (auto [key, field] : {std::pair{"access_token", &r.access_token}, std::pair{"type", &r.type},
                            std::pair{"tfa_type", &r.tfa_type}, std::pair{"secret", &r.secret}}) {
    auto v = optionalText(o, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  if (auto u = o.find("user"); u != o.end() && !u->is_null()) {
    auto user = UserPayload::fromJson(*u);
    if (!user) return std::unexpected(user.error());
    r.user = *user;
  }
  return r;
}

// A failure with request set comes from the server's reply, and its text is translated; other
// holds trouble such as a failed call or an unreadable body.
std::string loginFailureText(ShellContext& ctx, const LoginFailure& failure) {
  if (failure.request) return translate(ctx, failure.request->error);
  return "Unknown Error: " + failure.other;
}

UserModel::UserModel(AccountEnv& env) : env_(env) {
  userNameValue.listen([this](const std::string&) { networkError.set(""); });
}

void UserModel::bind(AbModel* ab, GroupModel* group) {
  ab_ = ab;
  group_ = group;
}

std::string UserModel::displayNameOrUserName() const {
  // Trimming serves only the test: a display name of blanks counts as empty, but a real one is
  // returned with its spaces.
  return base::asciiTrim(displayName.get()).empty() ? userNameValue.get() : displayName.get();
}

// The user name "ann" with the display name "Ann L" gives "Ann L (@ann)"; a blank or equal display
// name gives just "ann". Without a user name the label is empty, whatever the display name.
std::string UserModel::accountLabelWithHandle() const {
  const std::string name(base::asciiTrim(userNameValue.get()));
  if (name.empty()) return {};
  const std::string display(base::asciiTrim(displayName.get()));
  if (!display.empty() && display != name) return display + " (@" + name + ")";
  return name;
}

void UserModel::_parseAndUpdateUser(const UserPayload& user) {
  userNameValue.set(user.name);
  displayName.set(user.displayName);
  avatar.set(user.avatar);
  isAdmin.set(user.isAdmin);
  runDetached(env_.shell.core().mainSetLocalOption("user_info", user.toJson().dump()));
}

std::optional<Json> UserModel::getLocalUserInfo() {
  auto text = env_.shell.core().mainGetLocalOption("user_info");
  if (!text || text->empty()) return std::nullopt;
  auto j = parseBody(*text);
  if (!j || !j->is_object()) {
    // The record holds no secret, but it is the user's: its size is enough to tell it apart.
    env_.shell.log("Failed to get local user info \"<" + std::to_string(text->size()) + " bytes>\": " +
                   (j ? std::string("not an object") : j.error()));
    return std::nullopt;
  }
  return *j;
}

void UserModel::_updateLocalUserInfo() {
  auto info = getLocalUserInfo();
  if (!info) return;
  auto textOf = [&](const char* key) {
    auto it = info->find(key);
    if (it == info->end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  userNameValue.set(textOf("name"));
  displayName.set(textOf("display_name"));
  avatar.set(textOf("avatar"));
}

QCoro::Task<void> UserModel::updateOtherModels() {
  // Nothing of this model is read after the first wait: the pulls end through their own models.
  const bool withAb = ab_ != nullptr, withGroup = group_ != nullptr;
  // Both tasks are created before either is awaited, and a QCoro task starts when called, so the
  // two pulls overlap. An unbound model gets an empty task that is not awaited.
  auto abPull = withAb ? ab_->pullAb(ForcePullAb::listAndCurrent) : QCoro::Task<void>();
  auto groupPull = withGroup ? group_->pull(true) : QCoro::Task<void>();
  if (withAb) co_await abPull;
  if (withGroup) co_await groupPull;
}

QCoro::Task<void> UserModel::refreshCurrentUser() {
  if (env_.core.isDisableAccount().value_or(false)) co_return;
  networkError.set("");
  isServerError.set(false);
  const auto token = env_.shell.core().mainGetLocalOption("access_token").value_or("");
  if (token.empty()) {
    co_await updateOtherModels();
    co_return;
  }
  _updateLocalUserInfo();
  // Every wait may outlast the window and this model with it, and then ends the refresh.
  const LifetimeToken alive = lifetime_.token();
  auto server = co_await guarded(alive, env_.core.mainGetApiServer());
  auto id = co_await guarded(alive, env_.core.mainGetMyId());
  auto uuid = co_await guarded(alive, env_.core.mainGetUuid());
  // Tested after the waits, with none between test and set: of two overlapping refreshes, the
  // first to get here sends the request, and the other ends without pulling the bound models.
  if (isRefreshingUser_) co_return;
  isRefreshingUser_ = true;
  std::string failure;
  if (!server || !id || !uuid) {
    failure = !server ? server.error() : !id ? id.error() : uuid.error();
    networkError.set(failure);
  } else {
    const std::string url = *server + "/api/currentUser";
    const std::string body = Json{{"id", *id}, {"uuid", *uuid}}.dump();
    HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    auto reply = co_await guarded(alive, post(env_.shell, url, body, headers));
    isRefreshingUser_ = false;
    if (!reply) {
      failure = reply.error();
      networkError.set(failure);
    } else if (reply->statusCode == 401 || reply->statusCode == 400) {
      // Both codes sign the user out locally, but only 401 also resets the bound models; 400
      // passes false.
      co_await reset(reply->statusCode == 401);
      isRefreshingUser_ = false;
      co_await updateOtherModels();
      co_return;
    } else {
      // The order of the tests picks the message: status 500 with {"error":"x"} gives "x" and sets
      // isServerError, while 500 with {} gives "HTTP 500".
      auto object = parseBody(decode_http_response(*reply));
      if (!object || !object->is_object()) {
        failure = object ? std::string("the reply is not a JSON object") : object.error();
      } else if (auto e = object->find("error"); e != object->end() && !e->is_null()) {
        isServerError.set(true);
        failure = errorText(*e);
      } else if (reply->statusCode < 200 || reply->statusCode > 299) {
        // A user record is taken only from a successful reply.
        failure = "HTTP " + std::to_string(reply->statusCode);
      } else if (auto user = UserPayload::fromJson(*object); !user) {
        failure = user.error();
      } else {
        _parseAndUpdateUser(*user);
      }
    }
  }
  if (!failure.empty()) {
    env_.shell.log("Failed to refreshCurrentUser: " + failure);
    // Failed calls have set networkError already; this covers the failures found in the reply.
    if (networkError.get().empty()) networkError.set(failure);
  }
  isRefreshingUser_ = false;
  co_await updateOtherModels();
}

// The stored token and record go first, the shown values last. The results of the two writes are
// ignored, so a failed write does not keep the user shown as signed in.
QCoro::Task<void> UserModel::reset(bool resetOther) {
  auto& core = env_.shell.core();
  // Named arguments: GCC 12 destroys a temporary of an awaited call's arguments twice.
  const std::string tokenKey = "access_token", userKey = "user_info", none;
  const LifetimeToken alive = lifetime_.token();
  (void)co_await guarded(alive, core.mainSetLocalOption(tokenKey, none));
  (void)co_await guarded(alive, core.mainSetLocalOption(userKey, none));
  if (resetOther) {
    if (ab_) co_await guarded(alive, ab_->reset());
    if (group_) co_await guarded(alive, group_->reset());
  }
  userNameValue.set("");
  displayName.set("");
  avatar.set("");
}

std::expected<LoginResponse, std::string> UserModel::getLoginResponseFromAuthBody(const Json& body) {
  auto r = LoginResponse::fromJson(body);
  if (!r) {
    env_.shell.log("login: jsonDecode LoginResponse failed: " + r.error());
    return r;
  }
  // Only a complete sign-in changes the shown user. Another type, or a reply lacking token or
  // user, goes back to the caller with the model untouched. The token itself is not stored here.
  if (r->type == "access_token" && r->access_token && r->user) _parseAndUpdateUser(*r->user);
  return r;
}

QCoro::Task<std::expected<LoginResponse, LoginFailure>> UserModel::login(LoginRequest request) {
  // The typed password is wiped from this request's copy on every way out.
  struct WipePassword {
    LoginRequest& request;
    ~WipePassword() {
      if (request.password) base::crypto::cleanse(*request.password);
    }
  } wipe{request};
  const LifetimeToken alive = lifetime_.token();
  auto server = co_await guarded(alive, env_.core.mainGetApiServer());
  if (!server) co_return std::unexpected(LoginFailure{std::nullopt, server.error()});
  Json deviceInfo = Json::object();
  // Device details are optional: when they cannot be read, an empty object is sent and the login
  // goes on.
  if (auto text = env_.core.mainGetLoginDeviceInfo(); text) {
    auto j = parseBody(*text);
    if (j && j->is_object()) deviceInfo = *j;
    else env_.shell.log("Failed to decode get device info: " + (j ? std::string("not an object") : j.error()));
  }
  const std::string url = *server + "/api/login";
  Json form = request.toJson(deviceInfo);
  std::string body = form.dump();
  // The dump has to come first: the wipe overwrites the password inside form, and the body must
  // still carry it.
  if (auto p = form.find("password"); p != form.end()) base::crypto::cleanse(p->get_ref<std::string&>());
  HttpHeaders headers{{"Content-Type", "application/json"}};
  auto reply = co_await guarded(alive, post(env_.shell, url, std::move(body), headers));
  if (!reply) co_return std::unexpected(LoginFailure{std::nullopt, reply.error()});
  auto object = parseBody(decode_http_response(*reply));
  if (!object || !object->is_object()) {
    const std::string error = object ? std::string("the reply is not a JSON object") : object.error();
    env_.shell.log("login: jsonDecode resp body failed: " + error);
    // Without a readable object there is no server message to show, so the toast gives the status:
    // a 502 with an HTML page shows "HTTP 502".
    if (reply->statusCode != 200) prompts(env_.shell).errorToast("HTTP " + std::to_string(reply->statusCode));
    co_return std::unexpected(LoginFailure{std::nullopt, error});
  }
  auto e = object->find("error");
  const bool hasError = e != object->end() && !e->is_null();
  if (reply->statusCode != 200)
    co_return std::unexpected(LoginFailure{RequestException{reply->statusCode, hasError ? errorText(*e) : ""}, ""});
  // A 200 reply can still carry a refusal, which is passed on with status 0. Any other status has
  // failed above, even 201, while refreshCurrentUser accepts 200 to 299.
  if (hasError) co_return std::unexpected(LoginFailure{RequestException{0, errorText(*e)}, ""});
  auto response = getLoginResponseFromAuthBody(*object);
  if (!response) co_return std::unexpected(LoginFailure{std::nullopt, response.error()});
  co_return *response;
}

QCoro::Task<std::expected<std::vector<Json>, LoginFailure>> UserModel::queryOidcLoginOptions() {
  const LifetimeToken alive = lifetime_.token();
  auto server = co_await guarded(alive, env_.core.mainGetApiServer());
  if (!server) co_return std::unexpected(LoginFailure{std::nullopt, server.error()});
  // Without a configured server there is nothing to ask, which counts as an empty list and not as
  // a failure.
  if (base::asciiTrim(*server).empty()) co_return std::vector<Json>{};
  const std::string url = *server + "/api/login-options";
  HttpHeaders headers{{"Content-Type", "application/json"}};
  auto reply = co_await guarded(alive, get(env_.shell, url, headers));
  if (!reply) co_return std::unexpected(LoginFailure{std::nullopt, reply.error()});
  if (reply->statusCode < 200 || reply->statusCode > 299)
    co_return std::unexpected(LoginFailure{RequestException{reply->statusCode, "Request failed"}, ""});
  auto list = parseBody(reply->body);
  if (!list || !list->is_array()) co_return std::unexpected(LoginFailure{std::nullopt, list ? "the login options are not a list" : list.error()});
  std::vector<std::string> texts;
  for (const auto& e : *list) {
    if (!e.is_string()) co_return std::unexpected(LoginFailure{std::nullopt, "a login option is not a text"});
    texts.push_back(e.get<std::string>());
  }
  for (const auto& t : texts) {
    // The first "common-oidc/" entry decides the result, and plain "oidc/" entries are then not
    // looked at. The prefix has 12 characters, so common-oidc/[{"name":"abc"}] leaves the list
    // [{"name":"abc"}].
    if (!t.starts_with("common-oidc/")) continue;
    auto providers = parseBody(t.substr(12));
    if (!providers || !providers->is_array())
      co_return std::unexpected(LoginFailure{std::nullopt, providers ? "the common providers are not a list" : providers.error()});
    std::vector<Json> out;
    for (const auto& p : *providers) {
      // Tested before adding, so exactly kMaxLoginProviders entries pass without a log line, and
      // entries beyond the limit are not validated.
      if (out.size() == kMaxLoginProviders) {
        env_.shell.log(leftOutLine("the login options' providers", kMaxLoginProviders));
        break;
      }
      // contains has to come before each lookup: p is const, and nlohmann's const operator[] must
      // not be given a missing key.
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || (p.contains("icon") && !p["icon"].is_string() && !p["icon"].is_null()))
        co_return std::unexpected(LoginFailure{std::nullopt, "a provider entry is not {name, icon}"});
      out.push_back(p);
    }
    co_return out;
  }
  std::vector<Json> out;
  for (const auto& t : texts) {
    if (!t.starts_with("oidc/")) continue;
    if (out.size() == kMaxLoginProviders) {
      env_.shell.log(leftOutLine("the login options' providers", kMaxLoginProviders));
      break;
    }
    // The prefix "oidc/" has 5 characters, so "oidc/abc" becomes {"name":"abc"}, the same shape as
    // a common provider without an icon.
    out.push_back(Json{{"name", t.substr(5)}});
  }
  co_return out;
}

void UserModel::logOut(const std::string& apiServer) {
  runDetached(logOutAt(apiServer));
}

// The address is taken by value because logOut does not wait for this task, and its caller's
// string may be gone after the first wait.
QCoro::Task<void> UserModel::logOutAt(std::string apiServer) {
  std::string tag;
  if (env_.dialogs) tag = env_.dialogs->showLoading(translate(env_.shell, "Waiting"));
  std::string server = apiServer;
  const LifetimeToken alive = lifetime_.token();
  if (server.empty()) {
    auto configured = co_await guarded(alive, env_.core.mainGetApiServer());
    if (configured) server = *configured;
  }
  auto id = co_await guarded(alive, env_.core.mainGetMyId());
  auto uuid = co_await guarded(alive, env_.core.mainGetUuid());
  auto headers = getHttpHeaders(env_.shell).value_or(HttpHeaders{{"Authorization", "Bearer "}});
  headers["Content-Type"] = "application/json";
  // A failed lookup of id or uuid sends an empty text instead of stopping, since the local
  // sign-out below has to happen anyway.
  const std::string body = Json{{"id", id.value_or("")}, {"uuid", uuid.value_or("")}}.dump();
  // The request gets 2 s; whichever ends first, the request or the wait, goes on.
  Completer<std::string> outcome;
  auto& shell = env_.shell;
  auto send = [](ShellContext& shell, std::string url, std::string body, HttpHeaders headers,
                 Completer<std::string> outcome) -> QCoro::Task<void> {
    auto reply = co_await post(shell, url, body, headers);
    outcome.complete(reply ? std::string() : reply.error());
  };
  // send captures nothing and gets what it needs as parameters, so the request can run on after
  // the time limit has let logOutAt continue.
  runDetached(send(shell, server + "/api/logout", body, headers, outcome));
  auto timer = shell.timers().delay(std::chrono::seconds(2));
  timer.then([outcome]() mutable { outcome.complete(std::string("timed out after 2 s")); });
  auto failure = co_await guarded(alive, outcome.future());
  // An empty text means the request succeeded; a failure or timeout is only logged.
  if (failure && !failure->empty()) shell.log("request /api/logout failed: err=" + *failure);
  // Runs whatever the server answered, so the user is signed out locally even when it cannot be
  // reached. The loading dialog stays up until this is done.
  co_await reset(true);
  if (env_.dialogs && !tag.empty()) env_.dialogs->dismissByTag(tag);
}

}  // namespace tarnwick::app::models
