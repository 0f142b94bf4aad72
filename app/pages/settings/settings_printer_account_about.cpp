/*
 * Builds three settings tabs as columns of cards: printer jobs, the signed-in account, and build
 * information. The tabs share a base that makes the scrolling column, and the printer and account
 * tabs clear and refill it in rebuild(), so their widgets are short-lived while the tab object
 * stays. State is read afresh from the core or the account model on those rebuilds, and user
 * actions write it back and rebuild again. The about tab differs: it reads its answers once,
 * asynchronously, keeps them, and redraws from that copy. Callbacks that may arrive late are tied
 * to a tab's lifetime token or guard the widget they touch.
 */
#include "app/pages/settings/settings_printer_account_about.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <map>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/combo_box.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"
#include "app/shell/widgets/printer_options.h"
#include "app/pages/settings/settings_helpers.h"

// The build's privacy statement (a setting of the build, not of this file).
#ifndef TARNWICK_PRIVACY_URL
#error "TARNWICK_PRIVACY_URL is set by the build"
#endif
#ifndef TARNWICK_WEBSITE_URL
#define TARNWICK_WEBSITE_URL "https://tarnwick.example"
#endif
#ifndef TARNWICK_NOTICE_LEAD
// The trailing space belongs to the value, because the year is appended straight after it.
#define TARNWICK_NOTICE_LEAD "Copyright © "
#endif
#ifndef TARNWICK_NOTICE_HOLDER
#define TARNWICK_NOTICE_HOLDER "Tarnwick"
#endif

namespace tarnwick::app {

using settings::Card;

namespace {
using settings_helpers::tx;


// The label is returned without a parent; adding it to a card's layout gives it one. Word wrap
// lets long translated tips break instead of widening the card.
QLabel* tipLabel(ShellContext& ctx, const std::string& key, const char* name) {
  auto* label = new QLabel(tx(ctx, key));
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

// A tab of cards in a frameless scroll area.
class CardsTab : public QWidget {
 public:
  // Runs before the bodies of the derived constructors, which is why they can call a rebuild()
  // that uses column_ at once.
  CardsTab(const char* name) {
    setObjectName(name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 12, 20, 20);
    column_->setSpacing(12);
    outer->addWidget(settings::scrollArea(body));
  }

 protected:
  // The layout inside the scrolled body, not the tab's own layout. Derived tabs clear and refill
  // this one; clearing the outer layout instead would remove the scroll area.
  QVBoxLayout* column_ = nullptr;
};

class PrinterTab : public CardsTab {
 public:
  PrinterTab(ShellContext& ctx, SettingsEnv& env) : CardsTab("_Printer"), ctx_(ctx), core_(*env.core) {
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }

  // Reads the printer state and options again through both card builders, so callers only need to
  // store a change and call this. The stretch is cleared with the cards and has to be added again,
  // otherwise the cards would spread over the free height.
  void rebuild() {
    settings::clearLayout(column_);
    column_->addWidget(outgoing());
    column_->addWidget(incoming());
    column_->addStretch(1);
  }

 private:
  // The checks go from the broadest condition to the narrowest: system support, then an installed
  // app, then an installed printer. Only when the first two hold and the printer is absent does
  // the card offer the install button. A failed core call counts as a "no": if the last query
  // fails, for example, the prompt is shown rather than the ready tip.
  QWidget* outgoing() {
    auto* card = new Card(ctx_, "Outgoing Print Jobs");
    card->setObjectName("outgoingPrint");
    const std::string app = ctx_.appName();
    if (core_.mainGetCommonSync("is-support-printer-driver").value_or("") != "true") {
      card->add(tipLabel(ctx_, "printer-os-requirement-tip", "printerTip"));
    } else if (!core_.mainIsInstalled().value_or(false)) {
      card->add(tipLabel(ctx_, "printer-requires-installed-{" + app + "}-client-tip", "printerTip"));
    } else if (core_.mainGetCommonSync("is-printer-installed").value_or("") == "true") {
      card->add(tipLabel(ctx_, "printer-{" + app + "}-ready-tip", "printerTip"));
    } else {
      installPrompt(card, app);
    }
    return card;
  }

  // Adds the tip and the install button, and listens for the result of the installation. A click
  // sends the request and returns; the outcome comes back through the "install-printer-res" event,
  // which either rebuilds the tab or turns the tip into a red error.
  void installPrompt(Card* card, const std::string& app) {
    failure_.clear();
    QLabel* tip = tipLabel(ctx_, "printer-{" + app + "}-not-installed-tip", "printerTip");
    card->add(tip);
    // A rebuild can delete the label while the event handler still holds `show`, so the label is
    // reached through a QPointer that becomes null with it.
    QPointer<QLabel> tipGuard = tip;
    const QString notInstalled = tip->text();
    // An empty failure restores the original tip and its normal colour, so the same function both
    // reports an error and clears an earlier one.
    auto show = [tipGuard, notInstalled](const QString& failure) {
      if (!tipGuard) return;
      tipGuard->setText(failure.isEmpty() ? notInstalled : failure);
      tipGuard->setStyleSheet(failure.isEmpty() ? QString() : QString("color: red;"));
    };
    // The event comes from outside the widget tree, so the handler is bound to the tab's lifetime
    // before it uses `this`.
    core_.registerEventHandler("install-printer-res", "install-printer-res",
                               bindToLifetime(lifetime_.token(), [this, show](const base::Json& event) {
      // Only a JSON boolean true counts as success. With {"success": "true"} the type check fails
      // and the failure path runs; if "msg" is also absent or not a string, the message is empty
      // and the tip returns to its "not installed" text.
      const bool success = event.contains("success") && event["success"].is_boolean() && event["success"].get<bool>();
      if (success) {
        rebuild();
        return;
      }
      const std::string msg = event.contains("msg") && event["msg"].is_string() ? event["msg"].get<std::string>() : "";
      failure_ = QString::fromStdString(msg);
      show(failure_);
    }));
    SettingsCore* core = &core_;
    // Clears the old error before asking again. The tab is touched only while its token is alive;
    // `show` has its own guard, and the core is captured as a pointer so the request does not go
    // through the tab.
    QPushButton* install = settings::Button(ctx_, "Install {" + app + "} Printer", [this, alive = lifetime_.token(), show, core] {
      if (alive.alive()) failure_.clear();
      show(QString());
      core->mainSetCommon("install-printer", "");
    });
    install->setObjectName("installPrinter");
    card->add(settings::row({install}));
  }

  // The radio buttons and the printer list write local options through storeLocal, which rebuilds
  // the tab, so the dependent controls get their enabled state from freshly loaded options.
  // Choosing "selected", for example, stores that action, and the rebuilt list is then enabled.
  QWidget* incoming() {
    auto* card = new Card(ctx_, "Incoming Print Jobs");
    card->setObjectName("incomingPrint");
    const PrinterOptions options = PrinterOptions::load(ctx_);
    std::function<void(std::string, std::string)> storeLocal = bindToLifetime(lifetime_.token(), [this](std::string key, std::string value) {
      // The coroutine takes what it needs as parameters and captures nothing: captures live in the
      // lambda object, which is gone once the callback returns, while parameters are kept in the
      // coroutine frame across the await. The rebuild has to follow the write, or the old option
      // would be loaded again.
      auto run = [](PrinterTab* self, ShellContext& ctx, std::string key, std::string value) -> QCoro::Task<void> {
        co_await guarded(self->lifetime_.token(), ctx.core().mainSetLocalOption(key, value));
        self->rebuild();
      };
      run(this, ctx_, std::move(key), std::move(value));
    });
    auto onAction = [storeLocal](const std::string& v) { storeLocal("printer-incomming-job-action", v); };
    card->add(new settings::Radio(ctx_, "dismiss", options.action, "Dismiss", onAction));
    card->add(new settings::Radio(ctx_, "", options.action, "use-the-default-printer-tip", onAction));
    card->add(new settings::Radio(ctx_, "selected", options.action, "use-the-selected-printer-tip", onAction));
    // With no printers there is nothing to choose from, so the list is left out; the radio buttons
    // stay.
    if (!options.printerNames.empty()) {
      auto* combo = new ComboBox(options.printerNames, options.printerNames, options.printerName,
                                 [storeLocal](const std::string& name) { storeLocal("printer-selected-name", name); },
                                 options.action == "selected");
      combo->setObjectName("printerCombo");
      card->add(combo);
    }
    settings::OptionCheckBox::Params autoPrint;
    autoPrint.isServer = false;
    // Printing automatically has no use when incoming jobs are dismissed, so the box is disabled
    // for that action.
    autoPrint.enabled = options.action != "dismiss";
    card->add(new settings::OptionCheckBox(ctx_, "auto-print-tip", "allow-printer-auto-print", autoPrint));
    return card;
  }

  ShellContext& ctx_;
  SettingsCore& core_;
  // The message of the last failed installation; a new prompt or a click on the install button
  // clears it.
  QString failure_;
  // Declared last, so it is destroyed first, before the other members and before the base class
  // deletes the child widgets.
  Lifetime lifetime_;
};

class AccountTab : public CardsTab {
 public:
  AccountTab(ShellContext& ctx, SettingsEnv& env) : CardsTab("_Account"), ctx_(ctx), env_(env) {
    // The account is optional. Without one nothing is listened to, and rebuild() shows a disabled
    // login button.
    if (SettingsAccount* a = env_.account) {
      listeners_[0] = a->userName().listen([this](const std::string&) { rebuild(); });
      listeners_[1] = a->displayName().listen([this](const std::string&) { rebuild(); });
      listeners_[2] = a->avatar().listen([this](const std::string&) { rebuild(); });
    }
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }
  // The listeners hold a bare `this`, so they must be removed here. The ids are matched by
  // position: 0 is the user name, 1 the display name, 2 the avatar. The account must still exist
  // at this point.
  ~AccountTab() override {
    if (SettingsAccount* a = env_.account) {
      a->userName().unlisten(listeners_[0]);
      a->displayName().unlisten(listeners_[1]);
      a->avatar().unlisten(listeners_[2]);
    }
  }

  // An empty user name means signed out, which also covers a null account. The branch for a
  // signed-in user may therefore dereference `account` without a check of its own.
  void rebuild() {
    settings::clearLayout(column_);
    auto* card = new Card(ctx_, "Account");
    card->setObjectName("account");
    SettingsAccount* account = env_.account;
    const std::string user = account ? account->userName().get() : std::string();
    QPushButton* button = nullptr;
    if (user.empty()) {
      button = settings::Button(ctx_, "Login", [account] {
        if (account) account->loginDialog();
      }, account != nullptr);
    } else {
      button = new QPushButton(tx(ctx_, "Logout") + " (" + QString::fromStdString(account->accountLabelWithHandle()) + ")");
      QObject::connect(button, &QPushButton::clicked, button, [account] { account->logOutConfirmDialog(); });
    }
    button->setObjectName("accountButton");
    card->add(settings::row({button}));
    if (!user.empty()) card->add(panel(*account, user));
    column_->addWidget(card);
    column_->addStretch(1);
  }

 private:
  // Shows the picture, the display name and the handle. Called only with a non-empty user name,
  // which stands in when the display name is blank.
  QWidget* panel(SettingsAccount& account, const std::string& user) {
    auto* box = new QWidget;
    box->setObjectName("accountPanel");
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(8, 8, 8, 8);
    const std::string avatar = account.avatar().get();
    // The source is checked twice: once as stored, so that an unusable value is not sent to the
    // core, and once as resolved, since the resolved address may itself be unusable. If resolving
    // fails or there is no core, the stored value is used as it is. No picture is added when
    // either check yields the fallback kind.
    if (!avatar.empty() && avatarSource(avatar).kind != AvatarSource::Kind::fallback) {
      const std::string resolved = env_.core ? env_.core->mainResolveAvatarUrl(avatar).value_or(avatar) : avatar;
      if (avatarSource(resolved).kind != AvatarSource::Kind::fallback) {
        QWidget* picture = buildAvatarWidget(ctx_, resolved, 44);
        picture->setObjectName("avatar");
        line->addWidget(picture);
      }
    }
    auto* names = new QVBoxLayout;
    // Trimming comes before the emptiness test, so a name of three spaces counts as empty and the
    // user name is shown instead.
    const std::string display = QString::fromStdString(account.displayName().get()).trimmed().toStdString();
    auto* name = new QLabel;
    name->setObjectName("displayName");
    QFont bold = name->font();
    bold.setBold(true);
    // The bold font must be set before the text is shortened, because the label's own metrics
    // measure the 420 pixel limit and bold text is usually wider.
    name->setFont(bold);
    name->setText(name->fontMetrics().elidedText(QString::fromStdString(display.empty() ? user : display),
                                                 Qt::ElideRight, 420));
    auto* handle = new QLabel("@" + QString::fromStdString(user));
    handle->setObjectName("handle");
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = handle->font();
    small.setPixelSize(12);
    handle->setFont(small);
    names->addWidget(name);
    names->addWidget(handle);
    line->addLayout(names, 1);
    return box;
  }

  ShellContext& ctx_;
  SettingsEnv& env_;
  int listeners_[3] = {0, 0, 0};
};

class AboutTab : public CardsTab {
 public:
  AboutTab(ShellContext& ctx, SettingsEnv& env) : CardsTab("_About"), ctx_(ctx), core_(*env.core) {
    // Runs without captures, since the lambda is gone when the constructor returns while the
    // coroutine may still be waiting. The tab stays empty until the last answer is in; the first
    // failure is logged and ends the reading, so display() never sees a partial set.
    auto fetch = [](AboutTab* self, SettingsCore& core) -> QCoro::Task<void> {
      // Each answer is waited for before the next is asked.
      std::map<std::string, std::string> data;
      // The names are the keys that display() looks up with at(), which throws on an unknown key.
      // A name changed here must be changed there too.
      const std::pair<const char*, QCoro::Task<CoreResult<std::string>> (SettingsCore::*)()> calls[] = {
          {"license", &SettingsCore::mainGetLicense},     {"version", &SettingsCore::mainGetVersion},
          {"buildDate", &SettingsCore::mainGetBuildDate}, {"fingerprint", &SettingsCore::mainGetFingerprint},
          {"myId", &SettingsCore::mainGetMyId}};
      for (const auto& [name, call] : calls) {
        auto pending = (core.*call)();
        const auto answer = co_await guarded(self->lifetime_.token(), std::move(pending));
        if (!answer) {
          self->ctx_.log("[settings] the About data could not be read: " + answer.error());
          co_return;
        }
        data[name] = *answer;
      }
      // Stored only after the loop has finished, so an empty data_ means "not read yet, or failed"
      // and the rebuild handler can skip drawing.
      self->data_ = data;
      self->display(data);
    };
    fetch(this, core_);
    // The window's rebuild (a new theme or language) shows what was read again; the tab stays.
    onRebuild(this, [this] {
      if (data_.empty()) return;
      settings::clearLayout(column_);
      display(data_);
    });
  }

 private:
  std::map<std::string, std::string> data_;  // the answers, once all are read
  // Appends the card to column_ without clearing it; a caller that redraws has to clear the column
  // first. Needs the five keys read by the constructor's coroutine.
  void display(const std::map<std::string, std::string>& data) {
    auto* card = new Card(ctx_, "About Corvexa");
    card->setObjectName("about");
    auto line = [this, card](const char* label, const std::string& value, const char* name) {
      auto* l = new QLabel(tx(ctx_, label) + ": " + QString::fromStdString(value));
      l->setObjectName(name);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      card->add(l);
    };
    line("Version", data.at("version"), "version");
    line("Build Date", data.at("buildDate"), "buildDate");
    line("Fingerprint", data.at("fingerprint"), "fingerprint");
    line("ID", data.at("myId"), "myId");
    // A reference to the context itself, so the click handlers below can capture it without
    // capturing the tab.
    ShellContext& ctx = ctx_;
    auto link = [&ctx, card](const char* label, const char* url, const char* name) {
      auto* l = new QLabel("<u>" + tx(ctx, label).toHtmlEscaped() + "</u>");
      l->setObjectName(name);
      l->setCursor(Qt::PointingHandCursor);
      l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
      const std::string target = url;
      // The handler opens the captured target and ignores the address passed by the signal. Having
      // the label as context object ends the connection with the label.
      QObject::connect(l, &QLabel::linkActivated, l, [&ctx, target](const QString&) {
        if (ctx.launchUrl) ctx.launchUrl(target);
      });
      // The anchor is what makes QLabel emit linkActivated. Both placeholders are filled by one
      // arg() call, so a "%2" inside the address, as in "%2F", is not mistaken for the second
      // placeholder.
      l->setText(QString("<a href=\"%1\">%2</a>").arg(QString::fromStdString(target).toHtmlEscaped(), tx(ctx, label).toHtmlEscaped()));
      card->add(l);
    };
    link("Privacy Statement", TARNWICK_PRIVACY_URL, "privacyLink");
    link("Website", TARNWICK_WEBSITE_URL, "websiteLink");
    // The ISO form starts with the four-digit year, so the first four characters are the year
    // whatever the user's locale.
    const QString year = QDateTime::currentDateTime().toString(Qt::ISODate).left(4);
    auto* notice = new QLabel(QString::fromUtf8(TARNWICK_NOTICE_LEAD) + year + " " + QString::fromUtf8(TARNWICK_NOTICE_HOLDER) +
                              "\n" + QString::fromStdString(data.at("license")));
    notice->setObjectName("notice");
    notice->setWordWrap(true);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* slogan = new QLabel(tx(ctx_, "Slogan_tip"));
    slogan->setObjectName("slogan");
    QFont bold = slogan->font();
    bold.setBold(true);
    slogan->setFont(bold);
    slogan->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* panel = new QWidget;
    // The style sheet below selects by this name; renaming it would lose the background and the
    // white text.
    panel->setObjectName("noticePanel");
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(QString("#noticePanel { background: %1; border-radius: 8px; } #noticePanel QLabel { color: white; }")
                             .arg(settings::accentColor(ctx_).name()));
    auto* pl = new QVBoxLayout(panel);
    pl->addWidget(notice);
    pl->addWidget(slogan);
    card->add(panel);
    column_->addWidget(card);
    column_->addStretch(1);
  }

  ShellContext& ctx_;
  SettingsCore& core_;
  Lifetime lifetime_;
};

}  // namespace

// The three builders return a tab without a parent, which the caller places and thereby owns.
// `ctx` and `env` are kept by reference and must outlive it. The printer and about tabs
// dereference env.core on construction, so it must be set; the account tab copes with a null core
// or account.
QWidget* buildPrinterTab(ShellContext& ctx, SettingsEnv& env) { return new PrinterTab(ctx, env); }
QWidget* buildAccountTab(ShellContext& ctx, SettingsEnv& env) { return new AccountTab(ctx, env); }
QWidget* buildAboutTab(ShellContext& ctx, SettingsEnv& env) { return new AboutTab(ctx, env); }

}  // namespace tarnwick::app

// The defaults above are this file's own: the sources batched after it define their own or none.
#undef TARNWICK_NOTICE_HOLDER
#undef TARNWICK_NOTICE_LEAD
#undef TARNWICK_PRIVACY_URL
#undef TARNWICK_WEBSITE_URL
