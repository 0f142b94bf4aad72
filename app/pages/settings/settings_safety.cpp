/*
 * Builds the security settings tab: permissions, password rules, two-factor login, the ID and
 * further access options, behind a lock when the app is installed. A full rebuild() reads the
 * options again and recreates the cards, keeping the scroll position; the password and ID cards
 * sit in holders of their own, so a change in the server model refills just those two. Controls
 * store through the core, the server model or a dialog, and the tab then follows by a rebuild or
 * the model's listener. Work that finishes later either goes through the tab's lifetime token or
 * captures only the context, environment or model, which must outlive the tab.
 */
#include "app/pages/settings/settings_safety.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/combo_box.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/remote_block.h"
#include "app/shell/widgets/security_dialogs.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app {

using settings::Card;
using settings::OptionCheckBox;

namespace {
using settings_helpers::tx;
using settings_helpers::fixedKey;


// The verification methods as the server model stores them. They serve as radio values and are
// compared with the model's answer, so the spelling must match on both sides.
constexpr const char* kTemporary = "use-temporary-password";
constexpr const char* kPermanent = "use-permanent-password";
constexpr const char* kBoth = "use-both-passwords";

// One checkbox of the permissions card: the text to translate and the option it edits.
struct SafetyPermission {
  const char* label;
  const char* key;
};
// The boxes appear in this order. A new entry gets its checkbox from the loop in permissions();
// "enable-privacy-mode" is the one key treated specially there.
constexpr SafetyPermission kPermissions[] = {
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable remote printer", "enable-remote-printer"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable camera", "enable-camera"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable blocking user input", "enable-block-input"},
    {"Enable privacy mode", "enable-privacy-mode"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
};

class SafetyTab : public QWidget {
 public:
  SafetyTab(ShellContext& ctx, SettingsEnv& env) : ctx_(ctx), env_(env), core_(*env.core) {
    setObjectName("_Safety");
    locked_ = core_.mainIsInstalled().value_or(false);
    // Kept apart from locked_, which turns false on unlocking, while the rows meant for an
    // installed app must remain.
    installed_ = locked_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 12, 20, 20);
    column_->setSpacing(12);
    scroll_ = settings::scrollArea(body);
    outer->addWidget(scroll_);
    if (env_.serverModel) {
      // Only the two cards that show model state are refilled, so a model update leaves the rest
      // of the tab untouched. The listener holds a bare `this`, and the destructor removes it.
      modelListener_ = env_.serverModel->addListener([this] {
        rebuildPassword();
        rebuildChangeId();
      });
      // Should this notify at once, the holders are still null and both refill methods return
      // without doing anything; the rebuild() below then draws the cards.
      env_.serverModel->updatePasswordModel();
    }
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }
  ~SafetyTab() override {
    if (env_.serverModel) env_.serverModel->removeListener(modelListener_);
  }

  // Recreates the whole tab from current options. It is called by the unlock bar, by changes that
  // affect other rows and by dialogs that report back.
  void rebuild() {
    // Read before clearing, because emptying the column shrinks the page and would lose the
    // position.
    const int scrolled = scroll_->verticalScrollBar()->value();
    settings::clearLayout(column_);
    // The old holders go with the cleared column. Null pointers keep a model update from refilling
    // deleted widgets until new holders are in place.
    password_ = changeId_ = nullptr;
    // Unlocking lasts as long as this tab object: nothing in the class sets locked_ back to true,
    // so later rebuilds stay unlocked. The bar is added only if one is returned.
    if (QWidget* bar = settings::_lock(ctx_, locked_, "Unlock Security Settings", bindToLifetime(lifetime_.token(), [this] {
          locked_ = false;
          rebuild();
        })))
      column_->addWidget(bar);
    auto* cards = new QWidget;
    cards->setObjectName("safetyCards");
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(12);
    cardColumn->addWidget(permissions());
    // The holder is assigned before rebuildPassword() runs, since that method fills whatever
    // password_ points to and returns at once on null.
    password_ = holder("password");
    cardColumn->addWidget(password_);
    rebuildPassword();
    cardColumn->addWidget(tfa());
    // When changing the ID is disabled, changeId_ stays null, which also turns the listener's
    // calls to rebuildChangeId() into no-ops.
    if (!isChangeIdDisabled(ctx_)) {
      changeId_ = holder("changeId");
      cardColumn->addWidget(changeId_);
      rebuildChangeId();
    }
    cardColumn->addWidget(more());
    // While locked the cards take neither the pointer nor the keyboard focus.
    preventMouseKeyBuilder(locked_, cards);
    column_->addWidget(cards);
    column_->addStretch(1);
    // The scroll bar limits the value to its current range, so an old position beyond the end of a
    // shorter page does no harm.
    scroll_->verticalScrollBar()->setValue(scrolled);
  }

 private:
  // An empty widget that keeps a card's place in the column, so the card can be replaced without
  // moving its neighbours.
  static QWidget* holder(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    return w;
  }
  // The card builders pass this on to their controls, so a card refilled by the model listener
  // while the tab is locked also comes up disabled.
  bool unlocked() const { return !locked_; }
  // For dialogs and other callbacks that may finish after the tab has gone; the lifetime token
  // covers that case.
  std::function<void()> rebuilder() {
    return bindToLifetime(lifetime_.token(), [this] { rebuild(); });
  }
  // Fits rebuilder() to the checkbox's update callback. The new value is ignored because the
  // rebuild reads the option again.
  std::function<void(bool)> rebuildAfterChange() {
    auto again = rebuilder();
    return [again](bool) { again(); };
  }

  // The preset in "access-mode" decides how the boxes look. With "full" they show as ticked, with
  // "view" as unticked, and with another value they show their stored options.
  QWidget* permissions() {
    auto* card = new Card(ctx_, "Permissions");
    card->setObjectName("permissions");
    const std::string mode = ctx_.core().mainGetOptionSync("access-mode").value_or("");
    const bool full = mode == "full", view = mode == "view";
    auto* combo = new ComboBox({defaultOptionAccessMode(ctx_), "full", "view"},
                               {translate(ctx_, "Custom"), translate(ctx_, "Full Access"), translate(ctx_, "Screen Share")},
                               full ? "full" : view ? "view" : "", bindToLifetime(lifetime_.token(), [this](const std::string& key) {
                                 // Captures nothing and takes parameters instead, because the
                                 // coroutine outlives the callback that starts it. The rebuild
                                 // follows the write, since the preset changes what the boxes
                                 // show.
                                 auto store = [](SafetyTab* self, ShellContext& ctx, std::string key) -> QCoro::Task<void> {
                                   co_await guarded(self->lifetime_.token(), ctx.core().mainSetOption("access-mode", key));
                                   self->rebuild();
                                 };
                                 store(this, ctx_, key);
                               }), unlocked() && !fixedKey(ctx_, "access-mode"));
    combo->setObjectName("accessMode");
    card->add(combo);
    // The core answers with a list in text form. An empty list "[]" or a failed call drops the
    // privacy mode row.
    const bool privacy = core_.mainSupportedPrivacyModeImpls().value_or("[]") != "[]";
    for (const auto& p : kPermissions) {
      if (std::string(p.key) == "enable-privacy-mode" && !privacy) continue;
      OptionCheckBox::Params params;
      params.enabled = unlocked();
      // The preset decides what they show; the stored values stay as they are.
      if (full) params.fakeValue = true;
      if (view) params.fakeValue = false;
      card->add(new OptionCheckBox(ctx_, p.label, p.key, params));
    }
    return card;
  }

  // Refills the password holder only. It runs both from rebuild() and from the model listener, so
  // it has to cope with a null holder; without a server model the holder stays empty.
  void rebuildPassword() {
    if (!password_) return;
    settings::clearLayout(password_->layout());
    SettingsServerModel* model = env_.serverModel;
    if (!model) return;
    auto* card = new Card(ctx_, "Password");
    const std::string both = defaultOptionApproveMode(ctx_);
    std::vector<std::string> keys{"password", "click", both};
    const std::string approve = model->approveMode();
    // A stored mode that is not among the three keys is shown as "both" instead of leaving the
    // list without a selection. Nothing is written back.
    const bool known = std::find(keys.begin(), keys.end(), approve) != keys.end();
    auto* combo = new ComboBox(keys,
                               {translate(ctx_, "Accept sessions via password"), translate(ctx_, "Accept sessions via click"),
                                translate(ctx_, "Accept sessions via both")},
                               known ? approve : both, bindToLifetime(lifetime_.token(), [this](const std::string& key) {
                                 // Works on the model alone and never on the tab after an await,
                                 // so no lifetime guard is needed here. Refreshing the model after
                                 // the write lets the card follow through the listener.
                                 auto store = [](SettingsServerModel* model, std::string key) -> QCoro::Task<void> {
                                   co_await model->setApproveMode(key);
                                   co_await model->updatePasswordModel();
                                 };
                                 store(env_.serverModel, key);
                               }), unlocked() && !fixedKey(ctx_, "approve-mode"));
    combo->setObjectName("approveMode");
    card->add(combo);
    password_->layout()->addWidget(card);
    // Accepting by click needs no password, so the card ends after the mode list. The card is
    // already in the layout, so returning here still shows it.
    if (approve == "click") return;

    const std::string method = model->verificationMethod();
    auto choose = bindToLifetime(lifetime_.token(), [this](const std::string& chosen) { chooseMethod(chosen); });
    // Stays empty while the tab is locked, which leaves the method radios with nothing to call.
    std::function<void(const std::string&)> onMethod;
    if (unlocked()) onMethod = choose;
    card->add(new settings::Radio(ctx_, kTemporary, method, "Use one-time password", onMethod));

    // The one-time password rows apply unless only the permanent password is in use. With
    // "use-both-passwords" this is true and the button for the permanent password is active too;
    // with "use-temporary-password" only the one-time rows are.
    const bool temporaryOn = unlocked() && method != kPermanent;
    auto* lengths = new QWidget;
    auto* lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    // The length is text throughout: the same string is the radio's value, its label and what the
    // model stores.
    for (const char* length : {"6", "8", "10"}) {
      std::function<void(const std::string&)> onLength;
      if (temporaryOn) {
        onLength = bindToLifetime(lifetime_.token(), [this](const std::string& l) {
          auto store = [](SettingsServerModel* model, std::string l) -> QCoro::Task<void> {
            co_await model->setTemporaryPasswordLength(l);
            co_await model->updatePasswordModel();
          };
          store(env_.serverModel, l);
        });
      }
      auto* radio = new settings::Radio(ctx_, length, model->temporaryPasswordLength(), length, onLength);
      radio->setObjectName(QString("length:") + length);
      lengthRow->addWidget(radio);
    }
    QWidget* lengthLine = settings::SubLabeledWidget(ctx_, "One-time password length", lengths, temporaryOn);
    lengthLine->setObjectName("passwordLength");
    card->add(lengthLine);

    OptionCheckBox::Params numeric;
    numeric.enabled = temporaryOn;
    numeric.optGetter = [model] { return model->allowNumericOneTimePassword(); };
    // The model flips its own setting, so the requested state is not passed on. The result of the
    // switch is kept over the refresh and returned, so the checkbox learns of the write and not of
    // the refresh.
    numeric.optSetter = [model](std::string, bool) -> QCoro::Task<CoreWritten> {
      auto written = co_await model->switchAllowNumericOneTimePassword();
      co_await model->updatePasswordModel();
      co_return written;
    };
    card->add(settings::row({new OptionCheckBox(ctx_, "Numeric one-time password", "allow-numeric-one-time-password", numeric)}, 43));

    card->add(new settings::Radio(ctx_, kPermanent, method, "Use permanent password", onMethod));
    if (!isChangePermanentPasswordDisabled(ctx_)) {
      SettingsEnv* env = &env_;
      // The empty callback means that this button only edits the password; the verification method
      // stays as it is.
      QWidget* set = settings::SubButton(ctx_, "Set permanent password", [env] {
        if (env->setPasswordDialog) env->setPasswordDialog({});
      }, unlocked() && method != kTemporary);
      set->setObjectName("setPermanentPassword");
      card->add(set);
    }
    card->add(new settings::Radio(ctx_, kBoth, method, "Use both passwords", onMethod));
  }

  // Switches the verification method, but asks for a permanent password first if the chosen method
  // is the permanent one and none is stored. For example, choosing "use-permanent-password" with
  // no password set opens the dialog, and the switch happens only from its callback.
  // "use-both-passwords" and "use-temporary-password" switch directly, as does the permanent
  // method when changing the password is disabled.
  void chooseMethod(const std::string& method) {
    auto run = [](LifetimeToken alive, ShellContext& ctx, SettingsEnv* env, std::string method) -> QCoro::Task<void> {
      // Holds the environment pointer and a copy of the method, not the tab, because the dialog
      // may keep it longer than the tab exists.
      auto switchTo = [env, method] {
        auto store = [](SettingsServerModel* model, std::string method) -> QCoro::Task<void> {
          co_await model->setVerificationMethod(method);
          co_await model->updatePasswordModel();
        };
        // The model is looked up when the switch runs, which may be long after the dialog was
        // opened.
        if (env->serverModel) store(env->serverModel, method);
      };
      if (method == kPermanent && !isChangePermanentPasswordDisabled(ctx)) {
        const auto set = co_await guarded(alive, ctx.core().mainGetCommon("permanent-password-set"));
        // A failed query is treated like "not set", so the user is asked for a password rather
        // than switched to a method that might have none.
        if (!set || *set != "true") {
          // Only a stored password switches the method; a cancelled dialog keeps it.
          if (env->setPasswordDialog) env->setPasswordDialog(switchTo);
          co_return;
        }
      }
      switchTo();
    };
    run(lifetime_.token(), ctx_, &env_, method);
  }

  // The bot and trusted device rows appear only once two-factor login is set up; until then the
  // card holds a single checkbox. The dialogs get the rebuild callback, so the extra rows come and
  // go when the setting has changed.
  QWidget* tfa() {
    auto* card = new Card(ctx_, "2FA");
    card->setObjectName("tfa");
    ShellContext& ctx = ctx_;
    auto refresh = rebuilder();
    const bool has2fa = ctx_.dialogCore && ctx_.dialogCore->mainHasValid2FaSync().value_or(false);
    OptionCheckBox::Params twoFactor;
    twoFactor.enabled = unlocked();
    twoFactor.objectName = "enable2fa";
    // Asks the core each time, so the tick shows the real state and not the click. Without a
    // dialog core it reads as off.
    twoFactor.optGetter = [&ctx] { return ctx.dialogCore && ctx.dialogCore->mainHasValid2FaSync().value_or(false); };
    // Both directions lead to the same dialog; turning off asks for confirmation first. The empty
    // result is returned without waiting for the dialog, which calls `refresh` itself.
    twoFactor.optSetter = [&ctx, refresh](std::string, bool on) -> QCoro::Task<CoreWritten> {
      if (on) {
        change2fa(ctx, refresh);
      } else {
        CommonConfirmDialog(ctx.globalFFI().dialogManager(), translate(ctx, "cancel-2fa-confirm-tip"), [&ctx, refresh] { change2fa(ctx, refresh); });
      }
      co_return CoreWritten{};
    };
    card->add(new OptionCheckBox(ctx_, "enable-2fa-title", "2fa", twoFactor));
    if (!has2fa) return card;
    OptionCheckBox::Params bot;
    bot.enabled = unlocked();
    bot.objectName = "enableBot";
    bot.tooltip = "enable-bot-tip";
    bot.optGetter = [&ctx] { return ctx.dialogCore && ctx.dialogCore->mainHasValidBotSync().value_or(false); };
    // Follows the pattern of the 2FA box above: the dialog makes the change, and removal has to be
    // confirmed first.
    bot.optSetter = [&ctx, refresh](std::string, bool on) -> QCoro::Task<CoreWritten> {
      if (on) {
        changeBot(ctx, refresh);
      } else {
        CommonConfirmDialog(ctx.globalFFI().dialogManager(), translate(ctx, "cancel-bot-confirm-tip"), [&ctx, refresh] { changeBot(ctx, refresh); });
      }
      co_return CoreWritten{};
    };
    card->add(settings::row({new OptionCheckBox(ctx_, "Telegram bot", "bot", bot)}, 40));
    OptionCheckBox::Params trusted;
    trusted.enabled = unlocked();
    trusted.tooltip = "enable-trusted-devices-tip";
    // The management button below depends on this option, so a toggle must rebuild the tab for it
    // to appear or vanish.
    trusted.update = rebuildAfterChange();
    QPushButton* manage = nullptr;
    // If the option cannot be read it counts as on, and the button is shown. When it is off,
    // `manage` stays null and is handed to the row like that.
    if (mainGetBoolOptionSync(ctx_, "enable-trusted-devices").value_or(true)) {
      manage = settings::Button(ctx_, "Manage trusted devices", [&ctx] { manageTrustedDeviceDialog(ctx); }, unlocked());
      manage->setObjectName("manageTrustedDevices");
    }
    card->add(settings::row({new OptionCheckBox(ctx_, "Enable trusted devices", "enable-trusted-devices", trusted), manage}, 30));
    return card;
  }

  // Refills the ID holder, from rebuild() and from the model listener. The button needs an
  // unlocked tab and a connection status above 0; a status of 0 or below, or no server model,
  // leaves it disabled.
  void rebuildChangeId() {
    if (!changeId_) return;
    settings::clearLayout(changeId_->layout());
    auto* card = new Card(ctx_, "ID");
    ShellContext& ctx = ctx_;
    const bool connected = env_.serverModel && env_.serverModel->connectStatus() > 0;
    QPushButton* b = settings::Button(ctx_, "Change ID", [&ctx] { changeIdDialog(ctx); }, unlocked() && connected);
    b->setObjectName("changeIdButton");
    card->add(settings::row({b}));
    changeId_->layout()->addWidget(card);
  }

  // The port or timeout row: a filtered field and "Apply", active once the field was edited.
  QWidget* numberRow(const char* label, const char* key, const char* hint, bool switchOn) {
    // The field, the label and "Apply" share this state: the option that owns the row is on, the
    // tab is unlocked and the key is not fixed.
    const bool enabled = switchOn && unlocked() && !fixedKey(ctx_, key);
    auto* field = new QLineEdit(QString::fromStdString(ctx_.core().mainGetOptionSync(key).value_or("")));
    field->setObjectName(QString(key) + ":field");
    field->setFixedWidth(95);
    field->setPlaceholderText(hint);
    field->setEnabled(enabled);
    // The timeout row uses the port's input filter as well, so a change to that pattern affects
    // both rows.
    settings::allowOnly(field, kPortPattern);
    auto* apply = new QPushButton(tx(ctx_, "Apply"));
    apply->setObjectName(QString(key) + ":apply");
    apply->setEnabled(false);
    // Connected after the stored text was put in, so loading the value does not activate "Apply";
    // only a later change does. Capturing `enabled` keeps the button off in a disabled row.
    QObject::connect(field, &QLineEdit::textChanged, apply, [apply, enabled] { apply->setEnabled(enabled); });
    ShellContext& ctx = ctx_;
    QPointer<QLineEdit> guard = field;
    const std::string optionKey = key;
    QObject::connect(apply, &QPushButton::clicked, apply, [&ctx, guard, apply, optionKey] {
      if (!guard) return;
      // Switched off again until the next edit, so the same value is not sent twice by repeated
      // clicks.
      apply->setEnabled(false);
      ctx.core().mainSetOption(optionKey, guard->text().toStdString());
    });
    return settings::SubLabeledWidget(ctx_, label, settings::row({field, apply}), enabled);
  }

  // A checkbox that stands for a list: it is ticked when the list has entries, and a click opens
  // the list's editor instead of writing an option. `ticked` is read once when the row is built,
  // so the display changes only when the editor calls `refresh` and the tab is rebuilt.
  QWidget* listRow(const char* label, const char* key, const char* tip, bool ticked,
                   std::function<QCoro::Task<void>(ShellContext&, std::function<void()>)> open) {
    OptionCheckBox::Params p;
    p.enabled = unlocked();
    p.tooltip = tip;
    ShellContext& ctx = ctx_;
    auto refresh = rebuilder();
    p.optGetter = [ticked] { return ticked; };
    // The requested state is ignored, because clicking opens the editor in either state. The empty
    // result is returned without waiting for the editor.
    p.optSetter = [&ctx, refresh, open](std::string, bool) -> QCoro::Task<CoreWritten> {
      open(ctx, refresh);
      co_return CoreWritten{};
    };
    QLabel* warning = nullptr;
    // The warning icon marks a list that is in force; otherwise the trailing widget is null.
    if (ticked) {
      warning = new QLabel;
      warning->setObjectName("whitelistWarning");
      warning->setPixmap(dialogIconPixmap(DialogIcon::warning, 0xFFFFA000, 18));
    }
    p.trailing = warning;
    return new OptionCheckBox(ctx_, label, key, p);
  }

  // Rows that hang on another option (port, timeout) are created only while that option is on, so
  // the checkboxes above them rebuild the tab when toggled. Rows for an installed app go by
  // installed_, not by the lock.
  QWidget* more() {
    auto* card = new Card(ctx_, "Security");
    card->setObjectName("more");
    ShellContext& ctx = ctx_;
    SettingsCore* core = &core_;
    auto refresh = rebuilder();
    if (installed_) {
      OptionCheckBox::Params rdp;
      rdp.enabled = unlocked();
      rdp.objectName = "shareRdp";
      const bool shared = core_.mainIsShareRdp().value_or(false);
      rdp.optGetter = [core] { return core->mainIsShareRdp().value_or(false); };
      // Writes the opposite of the value read when the row was built, not the requested state. The
      // rebuild after the change is therefore needed: with sharing off, the first click writes
      // true and the new row captures true, so the next click writes false. Without it the second
      // click would write true again.
      rdp.optSetter = [core, shared](std::string, bool) -> QCoro::Task<CoreWritten> {
        co_return co_await core->mainSetShareRdp(!shared);
      };
      rdp.update = rebuildAfterChange();
      card->add(new OptionCheckBox(ctx_, "Enable RDP session sharing", "", rdp));
    }
    OptionCheckBox::Params lan;
    lan.enabled = unlocked();
    // The label says "deny" while the option says "enable", so the tick is inverted: with
    // discovery enabled the box is unticked.
    lan.reverse = true;
    card->add(new OptionCheckBox(ctx_, "Deny LAN discovery", "enable-lan-discovery", lan));

    OptionCheckBox::Params direct;
    direct.enabled = unlocked();
    // The port row below exists only while direct access is on, so the toggle has to rebuild the
    // tab.
    direct.update = rebuildAfterChange();
    card->add(new OptionCheckBox(ctx_, "Enable direct IP access", "direct-server", direct));
    const bool directOn = mainGetBoolOptionSync(ctx_, "direct-server").value_or(false);
    if (directOn) card->add(numberRow("Port", "direct-access-port", "21218", directOn));

    // The small lambda gives the dialog function the signature listRow() expects and passes the
    // rebuild callback on to it.
    card->add(listRow("Use IP Whitelisting", "whitelist", "whitelist_tip", whitelistNotEmpty(ctx_),
                      [](ShellContext& c, std::function<void()> r) { return changeWhiteList(c, std::move(r)); }));
    card->add(listRow("Use ID whitelisting", "id-whitelist", "id_whitelist_tip", idWhitelistNotEmpty(ctx_),
                      [](ShellContext& c, std::function<void()> r) { return changeIdWhiteList(c, std::move(r)); }));

    OptionCheckBox::Params disconnect;
    disconnect.enabled = unlocked();
    // Makes the timeout row appear or disappear together with the option.
    disconnect.update = rebuildAfterChange();
    card->add(new OptionCheckBox(ctx_, "auto_disconnect_option_tip", "allow-auto-disconnect", disconnect));
    const bool disconnectOn = mainGetBoolOptionSync(ctx_, "allow-auto-disconnect").value_or(false);
    if (disconnectOn) card->add(numberRow("Timeout in minutes", "auto-disconnect-timeout", "10", disconnectOn));

    OptionCheckBox::Params awake;
    awake.enabled = unlocked();
    card->add(new OptionCheckBox(ctx_, "keep-awake-during-incoming-sessions-label", "keep-awake-during-incoming-sessions", awake));
    if (installed_) {
      OptionCheckBox::Params only;
      only.enabled = unlocked();
      card->add(new OptionCheckBox(ctx_, "allow-only-conn-window-open-tip", "allow-only-conn-window-open", only));
    }
    if (installed_ && !isUnlockPinDisabled(ctx_)) {
      // Read when the row is built and handed to the dialog as the current PIN. The dialog's
      // `refresh` rebuilds the row, so the next click passes the new one. The tick does not use
      // this copy but asks the core again.
      const std::string pin = ctx_.dialogCore ? ctx_.dialogCore->mainGetUnlockPin().value_or("") : std::string();
      OptionCheckBox::Params p;
      p.enabled = unlocked();
      p.objectName = "unlockPin";
      p.optGetter = [&ctx] {
        return ctx.dialogCore && !ctx.dialogCore->mainGetUnlockPin().value_or("").empty();
      };
      p.optSetter = [&ctx, pin, refresh](std::string, bool) -> QCoro::Task<CoreWritten> {
        changeUnlockPinDialog(ctx, pin, refresh);
        co_return CoreWritten{};
      };
      // The PIN has no option key of its own, so no fixed option governs this row.
      card->add(new OptionCheckBox(ctx_, "Unlock with PIN", "", p));
    }
    return card;
  }

  ShellContext& ctx_;
  SettingsEnv& env_;
  SettingsCore& core_;
  // locked_ starts equal to installed_ and only ever goes to false; installed_ keeps its first
  // value.
  bool locked_ = false, installed_ = false;
  int modelListener_ = 0;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  // The holders that the model listener refills. They are null before the first rebuild and while
  // one is clearing the column; changeId_ also stays null when changing the ID is disabled.
  QWidget* password_ = nullptr;
  QWidget* changeId_ = nullptr;
  // Declared last, so it is destroyed before the other members that the callbacks use.
  Lifetime lifetime_;
};

}  // namespace

// The caller places the returned tab and thereby owns it. env.core must be set, as the constructor
// dereferences it; env.serverModel may be null, which leaves the password card out and the ID
// button disabled. A model that is set must still exist when the tab is destroyed.
QWidget* buildSafetyTab(ShellContext& ctx, SettingsEnv& env) { return new SafetyTab(ctx, env); }

}  // namespace tarnwick::app
