/*
 * Builds the network settings as one card and runs the proxy dialog that one of its rows opens.
 * The tab keeps few values of its own: rebuild() empties the column, reads the options again and
 * creates the rows afresh, and unlocking, a changed switch or a new theme or language lead back to
 * it. Part of the card waits for an asynchronous answer, so lifetime tokens tell a late answer
 * whether its tab and its build still exist. The dialog keeps its state in a shared object that
 * outlasts each build of its content; on submit it tests the address, then stores the three
 * values.
 */
#include "app/pages/settings/settings_network.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/images.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/info_tooltip_icon.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/remote_block.h"
#include "app/shell/widgets/server_settings.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app {
namespace {
using settings_helpers::tx;
using settings_helpers::fixedKey;
using settings_helpers::buildin;


// A tile of the card: the title that a tap on the row opens.
class Tile : public QWidget {
 public:
  Tile(ShellContext& ctx, const char* name, const char* icon, const std::string& title, bool enabled,
       std::function<void()> onTap)
      : enabled_(enabled), onTap_(std::move(onTap)) {
    setObjectName(name);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(10);
    QLabel* leading = assetIconLabel(ctx, icon, 20);
    leading->setEnabled(enabled);
    line->addWidget(leading);
    auto* text = new QLabel(tx(ctx, title));
    if (!enabled) text->setStyleSheet(QString("color: %1;").arg(settings::disabledTextColor(ctx).name(QColor::HexArgb)));
    line->addWidget(text, 1);
    line->addWidget(assetIconLabel(ctx, "chevron_right", 18));
    if (enabled) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QWidget::mouseReleaseEvent(event);
    // Reacts to the left button alone. The flag is needed because the constructor greys a locked
    // tile without disabling the widget itself.
    if (enabled_ && event->button() == Qt::LeftButton && onTap_) onTap_();
  }

 private:
  bool enabled_;
  std::function<void()> onTap_;
};

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setObjectName("divider");
  return line;
}

// A switch row: the title with its help icon, and the switch that alone reacts.
QWidget* switchRow(ShellContext& ctx, const char* name, const std::string& title, const QString& tip, bool on,
                   bool enabled, std::function<void(bool)> onChanged) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  auto* text = new QLabel(tx(ctx, title));
  line->addWidget(text);
  if (!tip.isEmpty()) {
    QLabel* help = assetIconLabel(ctx, "help", 16);
    help->setObjectName("help");
    help->setToolTip(tip);
    text->setToolTip(tip);
    line->addWidget(help);
  }
  line->addStretch(1);
  auto* toggle = new QCheckBox;
  toggle->setObjectName("switch");
  toggle->setChecked(on);
  toggle->setEnabled(enabled);
  QObject::connect(toggle, &QCheckBox::clicked, toggle, [onChanged](bool v) { onChanged(v); });
  line->addWidget(toggle);
  return row;
}

class NetworkTab : public QWidget {
 public:
  NetworkTab(ShellContext& ctx, SettingsEnv& env) : ctx_(ctx), core_(*env.core) {
    setObjectName("_Network");
    // Starts locked when the core reports an installation; a failed answer counts as not
    // installed. After this only the unlock callback changes the flag, so an unlocked tab stays
    // unlocked through later rebuilds.
    locked_ = core_.mainIsInstalled().value_or(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 12, 20, 20);
    column_->setSpacing(12);
    scroll_ = settings::scrollArea(body);
    outer->addWidget(scroll_);
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }

  void rebuild() {
    // Comes first, so that a request started by the previous build finds its token expired.
    build_.renew();
    // Read before the column is emptied, since that can shrink the scroll range; put back once the
    // new cards are in.
    const int scrolled = scroll_->verticalScrollBar()->value();
    settings::clearLayout(column_);
    if (QWidget* bar = settings::_lock(ctx_, locked_, "Unlock Network Settings", bindToLifetime(lifetime_.token(), [this] {
          locked_ = false;
          rebuild();
        })))
      column_->addWidget(bar);
    const bool hideServer = buildin(ctx_, "hide-server-settings"), hideProxy = buildin(ctx_, "hide-proxy-settings"),
               hideWebsocket = buildin(ctx_, "hide-websocket-settings");
    // With all three hidden there is no card at all, and so the switches for a private server are
    // missing too.
    if (!(hideServer && hideProxy && hideWebsocket)) {
      QWidget* card = network(hideServer, hideProxy, hideWebsocket);
      preventMouseKeyBuilder(locked_, card);
      column_->addWidget(card);
    }
    column_->addStretch(1);
    scroll_->verticalScrollBar()->setValue(scrolled);
  }

 private:
  QWidget* network(bool hideServer, bool hideProxy, bool hideWebsocket) {
    auto* card = new settings::Card(ctx_, "Network");
    card->setObjectName("network");
    ShellContext& ctx = ctx_;
    const bool enabled = !locked_;
    if (!hideServer) {
      card->add(new Tile(ctx_, "serverTile", "server", "ID/Relay Server", enabled, [&ctx, this] {
        // The dialog belongs to the global dialogs and may outlast the tab, so its callback
        // carries the tab's lifetime token.
        showServerSettings(ctx.globalFFI().dialogManager(), bindToLifetime(lifetime_.token(), [this] { rebuild(); }));
      }));
    }
    // Dividers stand only between shown rows: with the server hidden and the proxy shown, this
    // test adds none and the later one puts a single divider above the WebSocket switch.
    if (!hideServer && !hideProxy) card->add(divider());
    if (!hideProxy) {
      SettingsCore* core = &core_;
      card->add(new Tile(ctx_, "proxyTile", "network", "Socks5/Http(s) Proxy", enabled, [&ctx, core] { changeSocks5Proxy(ctx, *core); }));
    }
    if (!hideWebsocket) {
      if (!hideServer || !hideProxy) card->add(divider());
      card->add(boolSwitch("allow-websocket", "Use WebSocket",
                           tx(ctx_, "websocket_tip") + "\n\n" + tx(ctx_, "server-basic-not-support-tip")));
    }
    // An empty holder keeps the place at the card's end; its rows come once the core has said
    // which kind of server is in use.
    auto* publicPart = new QWidget;
    publicPart->setObjectName("privateServerPart");
    auto* publicColumn = new QVBoxLayout(publicPart);
    publicColumn->setContentsMargins(0, 0, 0, 0);
    card->add(publicPart);
    // Must capture nothing: the closure is gone when network() returns while the coroutine may
    // still be waiting, and captures would dangle. Parameters are kept in the coroutine frame
    // instead. The QPointer turns null if the holder is deleted meanwhile.
    auto fill = [](NetworkTab* self, QPointer<QWidget> part, LifetimeToken build) -> QCoro::Task<void> {
      if (!self->ctx_.dialogCore) co_return;
      const auto isPublic = co_await guarded(self->lifetime_.token(), self->ctx_.dialogCore->mainIsUsingPublicServer());
      // The holder stays empty if it was deleted, if a newer build has replaced this one, if the
      // question failed, or if the public server is in use.
      if (!part || build.expired() || !isPublic || *isPublic) co_return;
      ShellContext& ctx = self->ctx_;
      auto* column = static_cast<QVBoxLayout*>(part->layout());
      column->addWidget(divider());
      column->addWidget(self->boolSwitch("allow-insecure-tls-fallback", "Allow insecure TLS fallback",
                                         tx(ctx, "allow-insecure-tls-fallback-tip")));
      if (!self->core_.isOutgoingOnly().value_or(false)) {
        column->addWidget(divider());
        column->addWidget(self->disableUdp());
      }
      // These rows can arrive after rebuild() has applied the lock to the card, so it is applied
      // again to their holder.
      preventMouseKeyBuilder(self->locked_, part);
    };
    fill(this, publicPart, build_.token());
    return card;
  }

  // A switch over a boolean option; the tab rebuilds at once, not waiting for the write.
  QWidget* boolSwitch(const char* key, const std::string& title, const QString& tip) {
    const bool on = mainGetBoolOptionSync(ctx_, key).value_or(false);
    ShellContext& ctx = ctx_;
    const std::string k = key;
    // Enabled only while the tab is unlocked and the installation does not fix the key. The
    // closure holds its own copy of the token, so after the write it can ask whether the tab still
    // exists without touching the tab.
    return switchRow(ctx_, key, title, tip, on, !locked_ && !fixedKey(ctx_, key), [this, alive = lifetime_.token(), &ctx, k](bool v) {
      mainSetBoolOption(ctx, k, v);
      if (alive.alive()) rebuild();
    });
  }

  QWidget* disableUdp() {
    const bool on = ctx_.core().mainGetOptionSync("disable-udp").value_or("") == "Y";
    ShellContext& ctx = ctx_;
    return switchRow(ctx_, "disable-udp", "Disable UDP",
                     tx(ctx_, "disable-udp-tip") + "\n\n" + tx(ctx_, "server-basic-not-support-tip"), on,
                     !locked_ && !fixedKey(ctx_, "disable-udp"), [this, &ctx](bool v) {
                       auto store = [](NetworkTab* self, ShellContext& ctx, bool v) -> QCoro::Task<void> {
                         // Waits for the write before rebuilding, since rebuild() reads the option
                         // again and could otherwise draw the old value. The result of the write
                         // is not looked at: the new switch shows whatever the core then holds.
                         co_await guarded(self->lifetime_.token(), ctx.core().mainSetOption("disable-udp", v ? "Y" : "N"));
                         self->rebuild();
                       };
                       store(this, ctx, v);
                     });
  }

  ShellContext& ctx_;
  SettingsCore& core_;
  bool locked_ = false;
  Lifetime build_;  // renewed by each rebuild: a late answer fills no card of an earlier one
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  // Declared last and so destroyed first of the members: the tokens expire before the others go.
  Lifetime lifetime_;
};

}  // namespace

std::string proxyAddressToTest(const std::string& address) {
  const auto scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const auto start = scheme + 3;
  const auto next = address.find("://", start);
  return address.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

QCoro::Task<void> changeSocks5Proxy(ShellContext& ctx, SettingsCore& core) {
  struct State {
    std::shared_ptr<TextEditingController> proxy = std::make_shared<TextEditingController>();
    std::shared_ptr<TextEditingController> user = std::make_shared<TextEditingController>();
    std::shared_ptr<TextEditingController> password = std::make_shared<TextEditingController>();
    QString error;
    bool busy = false;
    bool hidePassword = true;
    bool fixed = false;
  };
  auto s = std::make_shared<State>();
  const auto socks = co_await core.mainGetSocks();
  // The list holds address, user name and password, in the order in which they are stored again
  // below. Another length, or a failed read, opens the dialog with empty fields.
  if (socks && socks->size() == 3) {
    s->proxy->text = QString::fromStdString((*socks)[0]);
    s->user->text = QString::fromStdString((*socks)[1]);
    s->password->text = QString::fromStdString((*socks)[2]);
  }
  s->fixed = fixedKey(ctx, "proxy-url");
  const int maxLength = ctx.dialogCore ? static_cast<int>(ctx.dialogCore->mainMaxEncryptLen().value_or(0)) : 0;
  SettingsCore* corePtr = &core;
  ctx.globalFFI().dialogManager().show<bool>([&ctx, s, maxLength, corePtr](OverlayDialogManager::SetState setState,
                                                                             OverlayDialogManager::Close<bool> close,
                                                                             QWidget*) -> QWidget* {
    // Also handed to the dialog as onSubmit, even when there is no OK button, hence its own test
    // for a fixed proxy. The busy flag keeps a second submit from starting a second test.
    auto submit = [&ctx, s, setState, close, corePtr] {
      if (s->fixed || s->busy) return;
      setState([s] {
        s->error.clear();
        s->busy = true;
      });
      const std::string proxy = s->proxy->text.trimmed().toStdString();
      const std::string user = s->user->text.trimmed().toStdString();
      const std::string password = s->password->text.trimmed().toStdString();
      // Captures nothing for the same reason as the tab's coroutines: the closure ends with
      // submit, but the frame keeps its parameters, and through them the shared state, until the
      // test is over.
      auto run = [](ShellContext& ctx, std::shared_ptr<State> s, SettingsCore* core, OverlayDialogManager::SetState setState,
                    OverlayDialogManager::Close<bool> close, std::string proxy, std::string user,
                    std::string password) -> QCoro::Task<void> {
        // An empty address is stored untested, as is any address when there is no dialog core.
        if (!proxy.empty() && ctx.dialogCore) {
          const auto answer = co_await ctx.dialogCore->mainTestIfValidServer(proxyAddressToTest(proxy), false);
          // Both outcomes are texts: a successful call returns the problem it found, or an empty
          // text for a good address, and a failed call gives its own error. A text that is not
          // empty is shown under the address field, busy is released for another try, and nothing
          // is stored.
          const std::string error = answer ? *answer : answer.error();
          if (!error.empty()) {
            setState([&ctx, s, error] {
              s->error = QString::fromStdString(translate(ctx, error));
              s->busy = false;
            });
            co_return;
          }
        }
        // Stored with its scheme, as typed.
        co_await core->mainSetSocks(proxy, user, password);
        close(true);
      };
      run(ctx, s, corePtr, setState, close, proxy, user, password);
    };
    auto row = [&ctx](const std::string& label, QWidget* field, QWidget* help = nullptr) {
      auto* r = new QWidget;
      auto* line = new QHBoxLayout(r);
      line->setContentsMargins(0, 0, 0, 0);
      auto* name = new QLabel(QString::fromStdString(label));
      name->setFixedWidth(120);
      name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      line->addWidget(name, 0, Qt::AlignTop);
      // Every row keeps the help mark's column, so that the fields line up whether or not
      // a row has one.
      auto* slot = new QWidget;
      slot->setObjectName("helpSlot");
      slot->setFixedWidth(28);
      auto* slotLine = new QHBoxLayout(slot);
      slotLine->setContentsMargins(0, 0, 0, 0);
      if (help) slotLine->addWidget(help, 0, Qt::AlignTop);
      line->addWidget(slot, 0, Qt::AlignTop);
      line->addWidget(field, 1);
      (void)ctx;
      return r;
    };
    auto field = [&ctx, s](std::shared_ptr<TextEditingController> c, const char* key, bool focus, bool obscure,
                           int maxLength, const QString& error) {
      // Each build makes new fields on the same controllers, which carry the typed text over. Only
      // the password passes on the core's length limit; the address and user name pass 0.
      DialogTextFieldParams fp;
      fp.controller = std::move(c);
      fp.autofocus = focus;
      fp.obscureText = obscure;
      fp.maxLength = maxLength;
      if (!error.isEmpty()) fp.errorText = error;
      auto* f = new DialogTextField(ctx, fp);
      f->setObjectName(key);
      f->setEnabled(!s->fixed);
      return f;
    };
    DialogTextField* password = field(s->password, "proxyPassword", false, s->hidePassword, maxLength, {});
    auto* eye = new QToolButton;
    eye->setObjectName("togglePassword");
    eye->setAutoRaise(true);
    setAssetIcon(ctx, eye, s->hidePassword ? "visibility" : "visibility_off", 18);
    // Flips the flag inside setState, so that the content is built again and both the field's
    // obscureText and the icon follow it.
    QObject::connect(eye, &QToolButton::clicked, eye, [s, setState] { setState([s] { s->hidePassword = !s->hidePassword; }); });
    auto* passwordLine = new QWidget;
    auto* pl = new QHBoxLayout(passwordLine);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(password, 1);
    pl->addWidget(eye);
    QWidget* content = column({row(translate(ctx, "Server"), field(s->proxy, "proxyServer", true, false, 0, s->error),
                                   new InfoTooltipIcon(ctx, "default_proxy_tip")),
                               row(translate(ctx, "Username") + ":", field(s->user, "proxyUser", false, false, 0, {})),
                               row(translate(ctx, "Password") + ":", passwordLine), s->busy ? thinProgressBar() : nullptr});
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Socks5/Http(s) Proxy");
    p.content = content;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); })};
    if (!s->fixed) p.actions.push_back(filledButton(ctx, "OK", submit));
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

QWidget* buildNetworkTab(ShellContext& ctx, SettingsEnv& env) { return new NetworkTab(ctx, env); }

}  // namespace tarnwick::app
