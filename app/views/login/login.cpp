/*
 * Runs the account dialogs: password login, browser sign-in through a provider, the verification
 * code step and the logout question. loginDialog shares one open dialog per window;
 * openLoginDialog keeps that dialog's data in a LoginState, which the handlers change before
 * calling rebuild to bring the widgets up to date. A provider sign-in goes from onProviderPressed
 * through OidcAuthController::start to a one-second poll in updateState. curOP names the sign-in
 * that is running, with "corvexa" for the password form, and keeps the ways apart. Since the
 * dialog or the attempt may end during a co_await, coroutines test ended(), the attempt's token
 * and curOP before they act on a result.
 */
#include "app/views/login/login.h"

#include <map>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QSvgRenderer>
#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/colors.h"
#include "app/shell/self_contained_svg.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_2fa_field.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/views/login/oidc_auth_status.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/native/lifetime.h"
#include "app/models/account_core.h"
#include "base/crypto/primitives.h"
#include "app/models/user_model.h"
#include "app/shell/text_format.h"
#include "app/shell/text_helpers.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

namespace {

using Json = nlohmann::ordered_json;
using Manager = OverlayDialogManager;
using models::LoginFailure;
using models::LoginRequest;
using models::LoginResponse;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using text_helpers::q;

// One provider entry's attempt.
struct ProviderEntry {
  std::string name;
  std::optional<std::string> icon;
  // Present only while an attempt is being polled. Resetting it stops further ticks, but a poll
  // already waiting for its reply goes on and has to notice by its token that it is stale.
  std::unique_ptr<UiTimer> queryTimer;
  // Set while a poll waits for its reply, so that a tick arriving meanwhile sends no second query.
  bool isQuerying = false;
  Lifetime attempt;  // renewed per attempt: what an earlier attempt left running changes nothing
  // The two messages are untranslated keys that providerSection translates when it draws them. An
  // empty authUrl means that no address has come yet, which is how updateState recognises the
  // first one.
  std::string stateMsg, failedMsg, authUrl;
  // The fallback box shows the whole address; a new address shows it collapsed again.
  bool urlExpanded = false;
};

// Held by shared_ptr in widget callbacks and suspended coroutines, so it can outlive the dialog.
// Code that resumes must therefore ask ended() before it treats the dialog as open.
struct LoginState {
  LoginState(models::UserModel& u) : user(u), controller(u.env().core, u.env().shell) {}
  models::UserModel& user;
  OidcAuthController controller;
  std::shared_ptr<TextEditingController> userField = std::make_shared<TextEditingController>();
  std::shared_ptr<TextEditingController> passwordField = std::make_shared<TextEditingController>();
  // No value means no error line. The text fields' textEdited handlers clear these as soon as the
  // user types.
  std::optional<std::string> usernameMsg, passwordMsg;
  bool isInProgress = false;
  std::vector<std::shared_ptr<ProviderEntry>> providers;
  // While set, the provider area shows the Retry view instead of the buttons. It stays set during
  // a retry and is cleared only when the options arrive.
  std::optional<LoginFailure> optionsError;
  bool isLoadingOptions = false;
  Lifetime shown;  // ends with the dialog
  bool ended() const { return shown.expired(); }
  Manager::Close<bool> close;
  // The one view of the dialog: an error or progress change updates it in place, so the
  // fields keep their text, their echo mode and the keyboard focus.
  QPointer<DialogTextField> userView;
  QPointer<PasswordWidget> passwordView;
  QPointer<QWidget> progressView;
  QPointer<QPushButton> loginButton;
  QPointer<QWidget> providerHost;
  // Set by buildLoginView and empty before that, which is why rebuild tests it first.
  std::function<void()> refreshProviders;
  std::unique_ptr<UiTimer> focusAgain;
  void rebuild();
};

// The open login dialog of each window, so that a second call shares the first one's answer.
std::map<ShellContext*, Future<bool>>& openDialogs() {
  // loginDialog adds an entry before the dialog starts and erases it once openLoginDialog has
  // returned, so an entry stands for a dialog that is open or still winding up.
  static std::map<ShellContext*, Future<bool>> open;
  return open;
}

// Opens a provider's address in the browser: only an https address is handed on.
void launchAuthUrl(ShellContext& ctx, const std::string& url) {
  // StrictMode rejects a malformed address, where QUrl's default mode would try to repair it.
  const QUrl parsed(q(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme() != "https" || parsed.host().isEmpty() || !ctx.launchUrl) {
    ctx.log("Failed to open OIDC authentication URL");
    return;
  }
  ctx.launchUrl(url);
}

// store writes the token and user record to the local options, and closeAfter closes the login
// dialog with true. onLogin passes true for both; updateState passes false for both, having closed
// the dialog itself.
QCoro::Task<void> handleLoginResponse(std::shared_ptr<LoginState> s, LoginResponse r, bool store, bool closeAfter);

// Runs once when the dialog opens and again on each Retry. The first rebuild shows the loading
// state, the second the outcome.
QCoro::Task<void> fetchLoginOptions(std::shared_ptr<LoginState> s) {
  s->isLoadingOptions = true;
  s->rebuild();
  auto options = co_await s->user.queryOidcLoginOptions();
  // The dialog may have closed during the request; its state is then left as it is.
  if (s->ended()) co_return;
  if (options) {
    s->providers.clear();
    for (const auto& o : *options) {
      auto e = std::make_shared<ProviderEntry>();
      e->name = o["name"].get<std::string>();
      // An icon that is missing or not a string counts as none, and providerIcon then uses the
      // shipped picture.
      if (o.contains("icon") && o["icon"].is_string()) e->icon = o["icon"].get<std::string>();
      s->providers.push_back(e);
    }
    s->optionsError.reset();
  } else {
    s->user.env().shell.log("queryOidcLoginOptions failed: " + loginFailureText(s->user.env().shell, options.error()));
    s->optionsError = options.error();
  }
  s->isLoadingOptions = false;
  s->rebuild();
}

// Password sign-in. A non-empty curOP means that some way is already running, a provider's
// included, and the call is dropped. With both fields empty only the name error appears, because
// the name is checked first and ends the call.
QCoro::Task<void> onLogin(std::shared_ptr<LoginState> s) {
  if (!s->controller.curOP.get().empty() || s->isInProgress) co_return;
  if (s->userField->text.isEmpty()) {
    s->usernameMsg = translate(s->user.env().shell, "Username missed");
    s->rebuild();
    co_return;
  }
  if (s->passwordField->text.isEmpty()) {
    s->passwordMsg = translate(s->user.env().shell, "Password missed");
    s->rebuild();
    co_return;
  }
  // Claimed before the first co_await, so a second Enter during the id queries is stopped by the
  // guard above. providerSection also disables its buttons for this value.
  s->controller.curOP.set("corvexa");
  s->isInProgress = true;
  s->rebuild();
  auto& core = s->user.env().core;
  auto id = co_await core.mainGetMyId();
  auto uuid = co_await core.mainGetUuid();
  LoginRequest r;
  r.username = s->userField->text.toStdString();
  r.password = s->passwordField->text.toStdString();
  // A failed id or uuid query does not stop the login; the value is sent empty instead.
  r.id = id.value_or("");
  r.uuid = uuid.value_or("");
  r.type = "account";
  auto reply = co_await s->user.login(r);
  // Overwrites the request's own copy of the password once the reply is in. The field keeps its
  // text, so the user can correct it and try again.
  base::crypto::cleanse(*r.password);
  if (reply) {
    // curOP keeps its value during this wait, which includes the verification dialog, so no second
    // password login can start before that dialog is answered.
    co_await handleLoginResponse(s, *reply, true, true);
  } else {
    s->passwordMsg = loginFailureText(s->user.env().shell, reply.error());
  }
  s->controller.curOP.set("");
  s->isInProgress = false;
  s->rebuild();
}

// Sorts the reply by its type: a token ends the login, "email_check" asks for a code, anything
// else is an error. The error texts are only stored here; the rebuild at the end of onLogin makes
// them visible.
QCoro::Task<void> handleLoginResponse(std::shared_ptr<LoginState> s, LoginResponse r, bool store, bool closeAfter) {
  auto& shell = s->user.env().shell;
  if (r.type == "access_token") {
    if (!r.access_token) co_return;
    if (store) {
      const std::string tokenKey = "access_token", userKey = "user_info";
      const std::string token = *r.access_token;
      // Without a user in the reply an empty JSON object is stored, so the record remains
      // parseable.
      const std::string record = r.user ? r.user->toJson().dump() : std::string("{}");
      (void)co_await shell.core().mainSetLocalOption(tokenKey, token);
      (void)co_await shell.core().mainSetLocalOption(userKey, record);
    }
    // The user may have closed the dialog while the options were being written. The token is
    // stored all the same; only the second close is left out.
    if (closeAfter && !s->ended()) s->close(true);
    co_return;
  }
  if (r.type == "email_check") {
    // A missing tfa_type means the code was mailed. "tfa_check" leads to the same dialog, but with
    // the six-digit field instead of the e-mail one.
    const auto tfa = r.tfa_type.value_or("email_check");
    if (tfa != "email_check" && tfa != "tfa_check") {
      s->passwordMsg = "Failed, bad tfa type from server";
      co_return;
    }
    // Hides the progress bar while the code dialog is open. The login button stays disabled, since
    // curOP is still set.
    s->isInProgress = false;
    s->rebuild();
    std::optional<Json> record;
    // Only what the code dialog uses is passed on: the name for its login request and the address
    // for its label.
    if (r.user) record = Json{{"name", r.user->name}, {"email", r.user->email}};
    const std::string secret = r.secret.value_or("");
    const bool email = tfa == "email_check";
    auto verified = co_await verificationCodeDialog(s->user, record, secret, email);
    // Signed in through the verification step: the dialog answers true, since its callers go
    // on only then.
    if (verified.value_or(false) && closeAfter && !s->ended()) s->close(true);
    co_return;
  }
  s->passwordMsg = "Failed, bad response from server";
}

// Provider sign-in of one entry.
void resetEntry(ProviderEntry& e) {
  // Renewing the lifetime expires the tokens given out before, so a poll left over from the last
  // attempt finds itself stale. The new attempt's token must be taken after this call, or it would
  // be expired from the start.
  e.queryTimer.reset();
  e.attempt.renew();
  e.authUrl.clear();
  e.urlExpanded = false;
  e.stateMsg = "Waiting account auth";
  e.failedMsg.clear();
}

// Reports a failed call and gives up the attempt. The failure is logged in any case, but shown
// only if the dialog is open and the attempt is still the current one. The arguments come by value
// because they must survive the co_await below.
QCoro::Task<void> handleAuthFailure(std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e, LifetimeToken attempt,
                                    std::string error, std::string action) {
  s->user.env().shell.log("Failed to " + action + " " + error);
  if (s->ended() || attempt.expired() || s->controller.curOP.get() != e->name) co_return;
  e->queryTimer.reset();
  e->failedMsg = "Failed";
  s->rebuild();
  auto cancelled = co_await s->controller.cancelCurrent(e->name);
  if (!cancelled) {
    s->user.env().shell.log("Failed to cancel account authentication " + cancelled.error());
    co_return;
  }
  // curOP is released only after a cancel that succeeded and was not overtaken: cancelCurrent
  // answers false when its step is no longer current, and a newer attempt's name must not be
  // wiped.
  if (*cancelled && attempt.alive()) {
    e->attempt.renew();
    e->authUrl.clear();
    s->controller.curOP.set("");
  }
  s->rebuild();
}

// One poll of the backend's sign-in result. It may end the attempt with a login reply or a
// failure, take over a changed status, or do nothing until the next tick.
QCoro::Task<void> updateState(std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e, LifetimeToken attempt) {
  // Asked before the query and again after it, since the dialog, the attempt or the chosen
  // provider can change during the wait.
  auto stale = [&] { return s->ended() || attempt.expired() || s->controller.curOP.get() != e->name; };
  if (stale()) {
    e->queryTimer.reset();
    co_return;
  }
  auto text = co_await s->user.env().core.mainAccountAuthResult();
  const std::string queryAction = "query account authentication";
  if (!text) {
    const std::string error = text.error();
    co_await handleAuthFailure(s, e, attempt, error, queryAction);
    co_return;
  }
  // An empty text means there is nothing to report yet; the next tick asks again.
  if (stale() || text->empty()) co_return;
  auto parsed = base::parseStrict(*text);
  if (!parsed) {
    const std::string error = parsed.error().message;
    co_await handleAuthFailure(s, e, attempt, error, queryAction);
    co_return;
  }
  const Json& j = *parsed;
  // A key that is missing or not a string reads as empty. The same goes for a reply that is not a
  // JSON object, because contains() is then false.
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  std::string state = str("state_msg"), failed = str("failed_msg"), url = str("url");
  const bool launched = j.contains("url_launched") && j["url_launched"].is_boolean() && j["url_launched"].get<bool>();
  // Without an address this state is shown as the text resetEntry has already set. Such a poll
  // then finds no difference below and causes no rebuild.
  if (state == "Requesting account auth" && url.empty()) state = "Waiting account auth";
  if (j.contains("auth_body") && j["auth_body"].is_object()) {
    e->queryTimer.reset();
    e->attempt.renew();
    e->authUrl.clear();
    // Cleared before the dialog closes: OidcAuthController::close would otherwise take the
    // provider for still running and send a cancel for a sign-in that is finished.
    s->controller.curOP.set("");
    auto response = s->user.getLoginResponseFromAuthBody(j["auth_body"]);
    if (!response) {
      // The reply carries the account's token: only its size goes to the log.
      s->user.env().shell.log("Failed to parse oidc login body: \"<" + std::to_string(j["auth_body"].dump().size()) + " bytes>\"");
    }
    // The dialog reports what the reply says: true only for a token, and a verification
    // step still opens its dialog after the login dialog closed.
    const bool signedIn = response && response->type == "access_token" && response->access_token;
    const bool verify = response && response->type == "email_check";
    if (!s->ended()) s->close(signedIn || verify);
    if (verify) co_await handleLoginResponse(s, *response, false, false);
    co_return;
  }
  // Only the first address of an attempt counts. If three polls bring the same one, the first
  // stores it and opens the browser, and the other two find authUrl filled.
  const bool newUrl = e->authUrl.empty() && !url.empty();
  // A rebuild replaces the provider widgets, so it is done only when something visible changed and
  // not on each one-second poll.
  if (state != e->stateMsg || failed != e->failedMsg || newUrl) {
    e->stateMsg = state;
    e->failedMsg = failed;
    if (newUrl) {
      e->authUrl = url;
      e->urlExpanded = false;
    }
    // A reported failure ends the attempt and frees curOP for another try. failedMsg stays, and
    // providerSection goes on showing it while no other way is running.
    if (!failed.empty()) {
      e->attempt.renew();
      e->authUrl.clear();
      s->controller.curOP.set("");
      e->queryTimer.reset();
    }
    s->rebuild();
  }
  // url_launched says that the address was opened already, so a second browser page is avoided. A
  // reply that also reports a failure opens nothing.
  if (newUrl && failed.empty() && !launched) launchAuthUrl(s->user.env().shell, url);
}

void beginQueryState(std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e, LifetimeToken attempt) {
  auto poll = [s, e, attempt] {
    if (e->isQuerying) return;
    e->isQuerying = true;
    // The coroutine takes its data as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which is gone before the coroutine resumes.
    auto run = [](std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e, LifetimeToken a) -> QCoro::Task<void> {
      co_await updateState(s, e, a);
      e->isQuerying = false;
    };
    runDetached(run(s, e, attempt));
  };
  // The timer is stored before the first poll, so that updateState can already reset it. Calling
  // poll directly spares the user the first second of waiting.
  e->queryTimer = s->user.env().shell.timers().periodic(std::chrono::seconds(1), poll);
  poll();
}

// Starts or restarts a provider's sign-in. It may be pressed while another provider is running;
// start then overtakes that attempt.
QCoro::Task<void> onProviderPressed(std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e) {
  if (!s->controller.canStart()) co_return;
  resetEntry(*e);
  const LifetimeToken attempt = e->attempt.token();
  s->rebuild();
  auto started = co_await s->controller.start(e->name);
  if (!started) {
    const std::string error = started.error(), action = "start account authentication";
    co_await handleAuthFailure(s, e, attempt, error, action);
    co_return;
  }
  // False means the start was refused or overtaken. That is no failure, so the entry shows none
  // and no polling begins.
  if (!*started) co_return;
  if (!s->ended() && attempt.alive() && s->controller.curOP.get() == e->name) beginQueryState(s, e, attempt);
}

// Copies the sign-in address while it is still the one of the running attempt.
void copyAuthUrl(std::shared_ptr<LoginState> s, std::shared_ptr<ProviderEntry> e, LifetimeToken attempt,
                 const std::string& url) {
  if (s->ended() || attempt.expired() || s->controller.curOP.get() != e->name || e->authUrl != url) return;
  ShellContext& ctx = s->user.env().shell;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    ctx.log("Failed to copy OIDC authentication URL (no clipboard)");
    showErrorToast(ctx, translate(ctx, "Failed"));
    return;
  }
  clipboard->setText(q(url));
  showToast(ctx, translate(ctx, "Copied"));
}

// The provider's icon: the SVG the server sent for it, else the shipped one of its name.
QIcon providerIcon(ShellContext& ctx, const ProviderEntry& e, const std::string& iconName) {
  // A picture of the server's is drawn only while it is of a sane size, valid SVG and refers
  // to nothing outside itself: the renderer would open any path or share it names, on this
  // thread, with the user's rights.
  constexpr std::size_t kMaxIconSource = 64 * 1024;
  // The server's picture is tried first. If it is absent, too large, refers outside itself or
  // fails to load, drawn stays false and the shipped file is loaded instead. A source of exactly
  // 65536 bytes is still accepted.
  QSvgRenderer renderer;
  bool drawn = false;
  if (e.icon && e.icon->size() <= kMaxIconSource) {
    const std::string outside = svgOutsideReference(*e.icon);
    if (outside.empty())
      drawn = renderer.load(QByteArray::fromStdString(*e.icon));
    else
      ctx.log("The icon of provider " + e.name + " is not drawn: it holds " + outside);
  }
  if (!drawn) renderer.load(q(ctx.assetsRoot + "/" + oidcIconAsset(iconName)));
  // 40 pixels at a ratio of 2 make a picture of 20 by 20 logical units, which matches the painted
  // rectangle and the buttons' icon size.
  QPixmap pm(40, 40);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  // If the shipped file cannot be loaded either, the icon stays transparent.
  if (renderer.isValid()) {
    QPainter p(&pm);
    renderer.render(&p, QRectF(0, 0, 20, 20));
  }
  return QIcon(pm);
}

// Builds the provider area anew from the state in one of three forms: the error with a Retry
// button, a hidden box when there are no providers, or the list of buttons. refreshProviders puts
// it in place of the previous one.
QWidget* providerSection(ShellContext& ctx, std::shared_ptr<LoginState> s) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 8, 0, 0);
  if (s->optionsError) {
    if (s->isLoadingOptions) l->addWidget(thinProgressBar());
    // The network hint appears only for a failure without a request error, whose own text is shown
    // further down in the other case.
    if (!s->isLoadingOptions && !s->optionsError->request) l->addWidget(translatedText(ctx, "network_error_tip", true));
    auto* retry = new QPushButton(q(translate(ctx, "Retry")));
    retry->setObjectName("loginOptionsRetry");
    retry->setEnabled(!s->isLoadingOptions);
    QObject::connect(retry, &QPushButton::clicked, [s] {
      // A QCoro task starts at once and goes on after its handle is dropped, so the result need
      // not be kept.
      auto f = fetchLoginOptions(s);
      (void)f;
    });
    l->addWidget(retry, 0, Qt::AlignHCenter);
    if (!s->isLoadingOptions) {
      const std::string text = s->optionsError->request ? s->optionsError->request->toString() : s->optionsError->other;
      auto* err = errorLine(ctx, q(text), "loginOptionsError");
      err->setTextInteractionFlags(Qt::TextSelectableByMouse);
      l->addWidget(err);
    }
    return box;
  }
  if (s->providers.empty()) {
    box->hide();
    return box;
  }
  auto* orText = new QLabel(q(translate(ctx, "or")));
  orText->setAlignment(Qt::AlignHCenter);
  orText->setStyleSheet("font-size: 16px;");
  l->addWidget(orText);
  const std::string cur = s->controller.curOP.get();
  for (const auto& e : s->providers) {
    const auto branding = oidcProviderBranding(e->name);
    auto* b = new QPushButton(q(translate(ctx, "Continue with {" + branding.displayName + "}")));
    // The name is the same after each rebuild, which lets refreshProviders find the button that
    // had the focus.
    b->setObjectName(q("provider_" + e->name));
    b->setFixedSize(200, 36);
    b->setIcon(providerIcon(ctx, *e, branding.iconName));
    b->setIconSize(QSize(20, 20));
    // The colour is packed with alpha in the top byte, then red, green and blue, while the style
    // sheet wants four numbers: 0x7F336699 becomes 51, 102, 153 and 127.
    const auto color = str2color(e->name, 127);
    b->setStyleSheet(QString("QPushButton { background-color: rgba(%1,%2,%3,%4); border: none; }")
                         .arg((color >> 16) & 0xFF)
                         .arg((color >> 8) & 0xFF)
                         .arg(color & 0xFF)
                         .arg((color >> 24) & 0xFF));
    // Another provider's running attempt does not by itself disable a button, so the user can
    // switch; a password login does.
    b->setEnabled(cur != "corvexa" && s->controller.canStart());
    QObject::connect(b, &QPushButton::clicked, [s, e] {
      runDetached(onProviderPressed(s, e));
    });
    l->addWidget(b, 0, Qt::AlignHCenter);
    const bool current = cur == e->name;
    // Drawing also tidies the state: an old failure disappears as soon as a different way is
    // running.
    if (!cur.empty() && !current) e->failedMsg.clear();
    if (e->failedMsg.empty() && !current) continue;
    if (!e->stateMsg.empty() && e->failedMsg.empty()) {
      auto* state = new QLabel(q(translate(ctx, e->stateMsg)));
      state->setObjectName("oidcAuthStatus");
      state->setTextInteractionFlags(Qt::TextSelectableByMouse);
      l->addWidget(state, 0, Qt::AlignHCenter);
      if (!e->authUrl.empty()) {
        // Token and address are fixed when the box is built. copyAuthUrl compares them with the
        // live ones, so a box from before a change copies nothing.
        const LifetimeToken attempt = e->attempt.token();
        const std::string url = e->authUrl;
        // The callback is needed to construct the box it has to reach, so the pointer is filled in
        // afterwards. As a QPointer it turns null when a rebuild destroys the box.
        auto holder = std::make_shared<QPointer<OidcAuthFallback>>();
        auto* box = new OidcAuthFallback(ctx, q(url), e->urlExpanded, [s, e, attempt, url, holder] {
          // Expanded in place: the entry is not rebuilt for it.
          e->urlExpanded = true;
          if (*holder) (*holder)->setExpanded(true);
          copyAuthUrl(s, e, attempt, url);
        });
        *holder = box;
        l->addWidget(box);
      }
    }
    if (!e->failedMsg.empty()) l->addWidget(errorLine(ctx, q(translate(ctx, e->failedMsg)), "oidcAuthFailed"));
    // Only an entry with a status or failure gets this far, the others having left at the continue
    // above. The last entry needs no line below it.
    if (l->count() > 0 && e != s->providers.back()) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      l->addWidget(line);
    }
  }
  return box;
}

// Creates the dialog's widgets and leaves pointers to them in the state. Later changes go through
// rebuild, which alters these widgets and replaces only the provider area.
QWidget* buildLoginView(ShellContext& ctx, std::shared_ptr<LoginState> s) {
  // Used by the close button and the dialog's own cancel. A running provider attempt is not
  // stopped here but by openLoginDialog, which closes the controller after the dialog.
  auto cancel = [s] {
    s->isInProgress = false;
    if (!s->ended()) s->close(false);
  };
  auto login = [s] {
    runDetached(onLogin(s));
  };
  auto* title = new QWidget;
  auto* tl = new QHBoxLayout(title);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(dialogTitle(ctx, "Login"), 1);
  auto* closeIcon = new QPushButton(QIcon(dialogIconPixmap(DialogIcon::close, 0xFF888888, 25)), "");
  closeIcon->setObjectName("loginClose");
  closeIcon->setFlat(true);
  closeIcon->setStyleSheet("QPushButton { background: transparent; border: none; padding: 2px; }"
                           " QPushButton:hover { background: #E53935; border-radius: 12px; }");
  QObject::connect(closeIcon, &QPushButton::clicked, cancel);
  tl->addWidget(closeIcon);

  auto* content = new QWidget;
  content->setMinimumWidth(400);
  auto* l = new QVBoxLayout(content);
  DialogTextFieldParams up;
  up.title = q(translate(ctx, "Username"));
  up.controller = s->userField;
  auto* userField = new DialogTextField(ctx, up);
  userField->setObjectName("loginUsername");
  // The rebuild is skipped when no error is showing, since it would otherwise recreate the
  // provider area on each keystroke.
  QObject::connect(userField->field(), &QLineEdit::textEdited, [s](const QString&) {
    if (s->usernameMsg) {
      s->usernameMsg.reset();
      s->rebuild();
    }
  });
  l->addWidget(userField);
  s->userView = userField;
  PasswordWidgetParams pp;
  pp.controller = s->passwordField;
  auto* password = new PasswordWidget(ctx, pp);
  password->setObjectName("loginPassword");
  QObject::connect(password->textField()->field(), &QLineEdit::textEdited, [s](const QString&) {
    if (s->passwordMsg) {
      s->passwordMsg.reset();
      s->rebuild();
    }
  });
  // Enter in the password field signs in also after Tab led there, when the dialog no longer
  // submits by itself.
  QObject::connect(password->textField()->field(), &QLineEdit::returnPressed, content, login);
  l->addWidget(password);
  s->passwordView = password;
  s->progressView = thinProgressBar();
  l->addWidget(s->progressView);
  auto* button = new QPushButton(q(translate(ctx, "Login")));
  button->setObjectName("loginButton");
  button->setFixedSize(200, 38);
  QObject::connect(button, &QPushButton::clicked, login);
  l->addWidget(button, 0, Qt::AlignHCenter);
  s->loginButton = button;
  auto* providers = new QWidget;
  auto* pl = new QVBoxLayout(providers);
  pl->setContentsMargins(0, 0, 0, 0);
  l->addWidget(providers);
  s->providerHost = providers;
  // The state holds this, so it holds the state only weakly (its own handle would keep the
  // state for ever).
  s->refreshProviders = [&ctx, weak = std::weak_ptr<LoginState>(s)] {
    auto state = weak.lock();
    if (!state || !state->providerHost) return;
    auto* host = state->providerHost->layout();
    // A pressed provider button held the focus: its new self takes it, so that it is not lost.
    auto* focused = QApplication::focusWidget();
    const QString focusedKey = state->providerHost->isAncestorOf(focused) ? focused->objectName() : QString();
    while (auto* item = host->takeAt(0)) {
      if (auto* w = item->widget()) {
        // takeAt removes the widget only from the layout, so it is hidden at once. It is deleted
        // later because the rebuild may come from the clicked signal of the very button being
        // removed.
        w->hide();
        w->deleteLater();
      }
      // takeAt passes the layout item to the caller, who has to delete it; the widget is not part
      // of that.
      delete item;
    }
    auto* section = providerSection(ctx, state);
    host->addWidget(section);
    if (focusedKey.isEmpty()) return;
    if (auto* again = section->findChild<QWidget*>(focusedKey)) again->setFocus(Qt::OtherFocusReason);
  };
  // Brings the new widgets in line with the state, such as hiding the progress bar. It must follow
  // the assignments above, as rebuild skips pointers that are not set.
  s->rebuild();

  CustomAlertDialogParams p;
  p.title = title;
  p.content = content;
  p.onSubmit = login;
  p.onCancel = cancel;
  return new CustomAlertDialog(ctx, std::move(p));
}

// Carries the state over to the widgets and may be called at any time: it does nothing once the
// dialog has ended, and it skips widgets not yet built or already destroyed.
void LoginState::rebuild() {
  if (ended()) return;
  if (userView) userView->setErrorText(usernameMsg ? std::optional<QString>(q(*usernameMsg)) : std::nullopt);
  if (passwordView)
    passwordView->textField()->setErrorText(passwordMsg ? std::optional<QString>(q(*passwordMsg)) : std::nullopt);
  if (progressView) progressView->setVisible(isInProgress);
  if (loginButton) loginButton->setEnabled(controller.curOP.get().empty() && !isInProgress);
  if (refreshProviders) refreshProviders();
}

// Runs one login dialog from opening to clean-up. It returns only after the controller has closed,
// so that no sign-in step is left in its queue.
QCoro::Task<std::optional<bool>> openLoginDialog(models::UserModel& user) {
  auto& ctx = user.env().shell;
  auto s = std::make_shared<LoginState>(user);
  if (auto info = user.getLocalUserInfo(); info && info->contains("name") && (*info)["name"].is_string())
    s->userField->text = q((*info)["name"].get<std::string>());
  // Every change of the running login way rebuilds the entries.
  // The state holds the controller, so the listener holds the state only weakly.
  s->controller.curOP.listen([weak = std::weak_ptr<LoginState>(s)](const std::string&) {
    if (auto state = weak.lock()) state->rebuild();
  });
  auto shown = ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, s](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        s->close = close;
        return buildLoginView(ctx, s);
      });
  // The name field takes the focus again once the dialog has settled on the screen.
  s->focusAgain = ctx.timers().singleShot(std::chrono::milliseconds(100), [s] {
    if (s->userView) s->userView->field()->setFocus(Qt::OtherFocusReason);
  });
  // The zero delay starts the request from the event loop and not within this call. The local
  // variable keeps the timer alive while the dialog is awaited.
  auto fetching = ctx.timers().singleShot(std::chrono::milliseconds(0), [s] {
    auto f = fetchLoginOptions(s);
    (void)f;
  });
  auto result = co_await shown;
  // Must come first: from here on suspended coroutines see ended(), and the rebuild set off when
  // the controller clears curOP does nothing.
  s->shown.expire();
  // The callbacks of this timer and the poll timers hold the state, which in turn owns the timers.
  // Resetting them breaks that circle, so the state can be released.
  s->focusAgain.reset();
  for (auto& e : s->providers) e->queryTimer.reset();
  co_await s->controller.close();
  if (result) co_await user.updateOtherModels();
  co_return result;
}

}  // namespace

// The provider's name is matched without regard to case, so "GITHUB" gives "GitHub" with the icon
// "github". An unknown name is shown through toCapitalized, with its lower-case form as icon name.
OidcProviderBranding oidcProviderBranding(const std::string& provider) {
  const auto lower = lowerText(provider);
  if (lower == "azure") return {"Microsoft", "microsoft"};
  if (lower == "github") return {"GitHub", "github"};
  if (lower == "gitlab") return {"GitLab", "gitlab"};
  return {toCapitalized(provider), lower};
}

// Only a listed name becomes part of a path; others get the default picture. The comparison is
// exact, so the name must already be in lower case, as oidcProviderBranding delivers it.
std::string oidcIconAsset(const std::string& iconName) {
  for (const char* known : {"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0", "microsoft"})
    if (iconName == known) return "assets/auth-" + iconName + ".svg";
  return "assets/auth-default.svg";
}

// ---- the controller ----

QCoro::Task<void> OidcAuthController::queue() {
  // Lets the controller's steps reach the backend one at a time and in order. running_ counts the
  // step at work and those waiting: with three callers it rises to 3, the first goes on at once,
  // and each done() wakes the next. Every queue() needs its done(), or the later steps wait for
  // ever.
  if (running_++ == 0) co_return;
  Completer<Unit> turn;
  waiting_.push_back(turn);
  co_await turn.future();
}

void OidcAuthController::done() {
  --running_;
  if (waiting_.empty()) return;
  auto next = waiting_.front();
  // Removed before it is completed, so that a step resuming at once finds the list already without
  // itself.
  waiting_.erase(waiting_.begin());
  next.complete(Unit{});
}

// A failure is only logged, because close goes on either way.
QCoro::Task<void> OidcAuthController::cancelBackend() {
  auto r = co_await core_.mainAccountAuthCancel();
  if (!r) shell_.log("Failed to cancel account authentication " + r.error());
}

// Answers true when the backend took the request and this step is still current, false when it was
// refused or overtaken, and an error text when a backend call failed.
QCoro::Task<std::expected<bool, std::string>> OidcAuthController::start(std::string op) {
  if (!canStart()) co_return false;
  // Renewed before waiting in the queue, which makes an older step stale at once. If GitHub is
  // pressed and then GitLab, the GitHub step fails its next isCurrent check, answers false and
  // makes room.
  step_.renew();
  const LifetimeToken g = step_.token();
  curOP.set(op);
  co_await queue();
  std::expected<bool, std::string> answer = false;
  if (isCurrent(g, op)) {
    // An earlier attempt is cancelled before the new one begins. If that fails, mainAccountAuth is
    // not called.
    auto cancelled = co_await core_.mainAccountAuthCancel();
    if (!cancelled) answer = std::unexpected(cancelled.error());
    else if (isCurrent(g, op)) {
      auto started = co_await core_.mainAccountAuth(op);
      if (!started) answer = std::unexpected(started.error());
      else answer = isCurrent(g, op);
    }
  }
  // Nothing returns between queue() and this line, so the turn is passed on after success, failure
  // or being overtaken.
  done();
  co_return answer;
}

// Answers true only when the cancel succeeded and the step is still current, which is the caller's
// permission to clear curOP. If op is no longer the running one, it returns false without calling
// the backend.
QCoro::Task<std::expected<bool, std::string>> OidcAuthController::cancelCurrent(std::string op) {
  if (!canStart() || curOP.get() != op) co_return false;
  step_.renew();
  const LifetimeToken g = step_.token();
  isCancelling.set(true);
  co_await queue();
  std::expected<bool, std::string> answer = false;
  auto cancelled = co_await core_.mainAccountAuthCancel();
  if (!cancelled) answer = std::unexpected(cancelled.error());
  else answer = isCurrent(g, op);
  isCancelling.set(false);
  done();
  co_return answer;
}

QCoro::Task<void> OidcAuthController::close() {
  if (closed_) co_return;
  // Read before curOP is cleared below. The password login has no provider attempt in the backend,
  // so it needs no cancel.
  const bool providerRunning = !curOP.get().empty() && curOP.get() != "corvexa";
  closed_ = true;
  step_.renew();
  curOP.set("");
  // The first cancel goes out without waiting for a turn, while a step may still be in a backend
  // call. queue() then waits for the steps ahead, and the second cancel catches an attempt that
  // such a step started in the meantime.
  if (providerRunning) co_await cancelBackend();
  co_await queue();
  done();
  if (providerRunning) co_await cancelBackend();
}

// ---- the dialogs ----

Future<bool> loginDialog(models::UserModel& user) {
  auto& ctx = user.env().shell;
  auto& open = openDialogs();
  if (auto it = open.find(&ctx); it != open.end()) return it->second;
  Completer<bool> done;
  open.emplace(&ctx, done.future());
  auto run = [](models::UserModel& user, Completer<bool> done) -> QCoro::Task<void> {
    auto* ctx = &user.env().shell;
    auto result = co_await openLoginDialog(user);
    // Erased before the answer is given, so that a caller who opens the dialog again at once gets
    // a new one and not the finished future.
    openDialogs().erase(ctx);
    done.complete(result);
  };
  runDetached(run(user, done));
  return done.future();
}

Future<bool> verificationCodeDialog(models::UserModel& user, std::optional<Json> userRecord, std::string secret, bool isEmailVerification) {
  auto& ctx = user.env().shell;
  struct State {
    std::shared_ptr<TextEditingController> code = std::make_shared<TextEditingController>();
    bool isInProgress = false;
    std::optional<std::string> error;
  };
  // Created outside the builder, because each build reads the code, the error and the progress
  // from it.
  auto st = std::make_shared<State>();
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, &user, st, userRecord, secret, isEmailVerification](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // A mailed code may be any 6 characters, while the other kind must pass isSixDigitCode.
        auto ready = [st, isEmailVerification] {
          return isEmailVerification ? st->code->text.size() == 6 : isSixDigitCode(st->code->text);
        };
        auto verify = [&ctx, &user, st, userRecord, secret, isEmailVerification, setState, close]() {
          // All data comes in as parameters, as in beginQueryState: the coroutine must not depend
          // on the closure that started it.
          auto run = [](ShellContext& ctx, models::UserModel& user, std::shared_ptr<State> st, std::optional<Json> record, std::string secret,
                        bool email, Manager::SetState setState, Manager::Close<bool> close) -> QCoro::Task<void> {
            st->isInProgress = true;
            setState([] {});
            auto id = co_await user.env().core.mainGetMyId();
            auto uuid = co_await user.env().core.mainGetUuid();
            LoginRequest r;
            if (record && record->contains("name") && (*record)["name"].is_string()) r.username = (*record)["name"].get<std::string>();
            r.id = id.value_or("");
            r.uuid = uuid.value_or("");
            r.type = "email_code";
            r.verificationCode = st->code->text.toStdString();
            // The type stays "email_code" for both kinds. A code that was not mailed is sent in
            // both fields, a mailed one only in verificationCode.
            if (!email) r.tfaCode = st->code->text.toStdString();
            r.secret = secret;
            auto reply = co_await user.login(r);
            // Only a reply that carries a token closes the dialog. After other replies it stays
            // open, so the user can enter another code.
            if (reply && reply->type == "access_token" && reply->access_token) {
              const std::string key = "access_token", token = *reply->access_token;
              (void)co_await ctx.core().mainSetLocalOption(key, token);
              close(true);
              co_return;
            }
            if (reply && reply->type != "access_token") st->error = "Failed, bad response from server";
            if (!reply) st->error = loginFailureText(ctx, reply.error());
            st->isInProgress = false;
            setState([] {});
          };
          runDetached(run(ctx, user, st, userRecord, secret, isEmailVerification, setState, close));
        };
        auto* content = new QWidget;
        content->setMaximumWidth(300);
        auto* l = new QVBoxLayout(content);
        if (isEmailVerification && userRecord && userRecord->contains("email")) {
          auto* email = new QLabel("Email: " + q((*userRecord)["email"].is_string() ? (*userRecord)["email"].get<std::string>() : ""));
          l->addWidget(email);
        }
        if (isEmailVerification) {
          DialogTextFieldParams p;
          p.title = q(translate(ctx, "Verification code"));
          p.helperText = q(translate(ctx, "verification_tip"));
          p.controller = st->code;
          if (st->error) p.errorText = q(*st->error);
          auto* field = new DialogTextField(ctx, p);
          field->setObjectName("emailCode");
          QObject::connect(field->field(), &QLineEdit::textEdited, [st, verify, setState](const QString& t) {
            st->code->text = t;
            st->error.reset();
            // Five characters show nothing and leave the button disabled, the sixth sends the code
            // without a click, and a seventh brings this message.
            if (t.size() > 6) st->error = "Email verification code must be 6 characters.";
            setState([] {});
            if (t.size() == 6) verify();
          });
          l->addWidget(field);
        } else {
          Dialog2FaFieldParams p;
          p.controller = st->code;
          p.onChanged = [st] { st->error.reset(); };
          if (st->error) p.errorText = q(*st->error);
          p.readyCallback = verify;
          auto* field = new Dialog2FaField(ctx, p);
          field->setObjectName("tfaCode");
          l->addWidget(field);
        }
        if (st->isInProgress) l->addWidget(thinProgressBar());
        auto* verifyButton = filledButton(ctx, "Verify", [verify, ready] {
          if (ready()) verify();
        });
        verifyButton->setObjectName("verifyButton");
        verifyButton->setEnabled(ready());
        CustomAlertDialogParams dp;
        dp.title = dialogTitle(ctx, "Verification code");
        dp.content = content;
        // Cancelling gives no value instead of false; handleLoginResponse treats both as not
        // signed in.
        dp.actions = {outlinedButton(ctx, "Cancel", [close] { close(std::nullopt); }), verifyButton};
        // A submit does not pass through the button, so the button's disabled state cannot hold it
        // back and ready() is asked here as well.
        dp.onSubmit = [verify, ready] {
          if (ready()) verify();
        };
        dp.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(ctx, std::move(dp));
      });
}

void logOutConfirmDialog(models::UserModel& user) {
  auto& ctx = user.env().shell;
  // The dialog's answer is not awaited: the OK handler closes the dialog and then starts the
  // logout itself.
  ctx.globalFFI().dialogManager().show<bool>([&ctx, &user](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto ok = [&user, close] {
      close(true);
      user.logOut("");
    };
    CustomAlertDialogParams p;
    p.content = translatedText(ctx, "logout_tip");
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", ok)};
    p.onSubmit = ok;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

}  // namespace tarnwick::app
