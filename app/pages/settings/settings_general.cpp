/*
 * Builds the General tab of the settings window as one scrolling column of cards and wires their
 * controls to the option store and the settings core. A rebuild clears the column and creates the
 * cards from freshly read options, so a control that changes what is shown writes its option first
 * and then asks for a rebuild. Cards that depend on an asynchronous answer put an empty holder in
 * the column at once and fill it when the answer comes. Two lifetimes guard late work: one ends
 * with the tab, the other with each rebuild, so an answer for an earlier build is dropped. The
 * service card is redrawn separately, driven by the shared stopped flag and its own button.
 */
#include "app/pages/settings/settings_general.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <map>

#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/theme.h"
#include "app/shell/ui_timers.h"
#include "app/shell/widgets/audio_input.h"
#include "app/shell/widgets/combo_box.h"
#include "app/shell/widgets/countdown_button.h"
#include "app/shell/widgets/info_tooltip_icon.h"
#include "app/views/keyboard_shortcuts/shortcuts_page.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/refresh_wrapper.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"
#include "app/models/shortcut_model.h"
#include "base/json/strict_json.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app {

using settings::Card;
using settings::OptionCheckBox;

// Decides whether the typed delay may be stored. "2." is refused as unfinished and "0" or "0.0" as
// zero, while "2.5" passes. Empty text passes too, because it does not parse as a number; applying
// it stores an empty option.
bool relayDelayApplicable(const QString& trimmed) {
  if (trimmed.endsWith('.')) return false;
  bool number = false;
  const double value = trimmed.toDouble(&number);
  return !(number && value == 0);
}

namespace {
using settings_helpers::tx;
using settings_helpers::fixedKey;


// A container that a late answer fills.
QWidget* slot(const char* name) {
  // The holder takes its place in the column at once, so the order of the cards does not depend on
  // which answer arrives first. The zero margins keep it from indenting the card it later
  // receives.
  auto* w = new QWidget;
  w->setObjectName(name);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  return w;
}

// The audio input choice over the settings window's core: the settings page never picks
// a voice-call device.
class SettingsAudioCore final : public AudioInputCore {
 public:
  // Both cores are held by reference and must outlive this object. The device list and the
  // loopback support come from the settings core, the option reads and writes from the shell core.
  SettingsAudioCore(SettingsCore& settings, ShellCore& shell) : settings_(settings), shell_(shell) {}
  QCoro::Task<CoreResult<std::vector<std::string>>> mainGetSoundInputs() override {
    co_return co_await settings_.mainGetSoundInputs();
  }
  CoreResult<bool> mainAudioSupportLoopback() override { return settings_.mainAudioSupportLoopback(); }
  QCoro::Task<CoreResult<std::string>> mainGetOption(const std::string& key) override {
    co_return co_await shell_.mainGetOption(key);
  }
  QCoro::Task<CoreWritten> mainSetOption(const std::string& key, const std::string& value) override {
    co_return co_await shell_.mainSetOption(key, value);
  }
  // Both voice-call methods answer with an error, not an empty device, so a call made by mistake
  // cannot pass for a valid choice.
  QCoro::Task<CoreResult<std::string>> getVoiceCallInputDevice(bool) override {
    co_return std::unexpected(std::string("the settings page has no voice call"));
  }
  QCoro::Task<CoreWritten> setVoiceCallInputDevice(bool, const std::string&) override {
    co_return std::unexpected(std::string("the settings page has no voice call"));
  }

 private:
  SettingsCore& settings_;
  ShellCore& shell_;
};

// Callbacks that touch the tab are bound to `lifetime_`; the fills of asynchronous cards also
// check `build_`. Callbacks that must finish without the tab capture the context or the core
// instead of `this`.
class GeneralTab : public QWidget {
 public:
  GeneralTab(ShellContext& ctx, SettingsEnv& env) : ctx_(ctx), env_(env), core_(*env.core) {
    setObjectName("_General");
    stopped_ = serviceStoppedFlag(ctx_);
    // The flag is shared and may outlive the tab, and the listener captures `this`, so the
    // destructor has to remove it by the id kept here.
    stoppedListener_ = stopped_->stopped.listen([this](const bool&) { rebuildService(); });
    // The role and the installed state are read once and kept for the tab's life. A failed read
    // counts as false, so the cards of both connection directions are then shown.
    outgoingOnly_ = core_.isOutgoingOnly().value_or(false);
    incomingOnly_ = core_.isIncomingOnly().value_or(false);
    installed_ = core_.mainIsInstalled().value_or(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 12, 20, 20);
    column_->setSpacing(12);
    scroll_ = settings::scrollArea(body);
    scroll_->setObjectName("generalScroll");
    outer->addWidget(scroll_);
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }
  ~GeneralTab() override { stopped_->stopped.unlisten(stoppedListener_); }

  void rebuild() {
    // Renewing comes first: it ends the token of the previous build, so answers still on their way
    // for the old cards are dropped and cannot fill anything in the new column.
    build_.renew();
    settings::clearLayout(column_);
    // The old service holder went with the cleared column. Null makes rebuildService a no-op when
    // the listener or the timer fires in an outgoing-only client, which has no service card.
    service_ = nullptr;
    if (!outgoingOnly_) {
      service_ = slot("service");
      column_->addWidget(service_);
      rebuildService();
    }
    column_->addWidget(theme());
    column_->addWidget(language());
    if (core_.mainHasHwcodec().value_or(false) || core_.mainHasVram().value_or(false)) column_->addWidget(hwcodec());
    if (!outgoingOnly_) column_->addWidget(audio());
    column_->addWidget(record());
    column_->addWidget(wayland());
    column_->addWidget(other());
    if (!incomingOnly_) column_->addWidget(keyboardShortcuts());
    column_->addStretch(1);
  }

 private:
  // Runs `then` on a late answer only while this build of the tab is current.
  std::function<bool()> current() {
    // The token is captured by value and the tab is not, so the check can be called after an await
    // without touching the tab. Callers test it before they use `self` again.
    return [build = build_.token()] { return build.alive(); };
  }

  // Redraws only the service card, so a change of the flag leaves the rest of the column and its
  // scroll position alone. It is called by the full rebuild, the flag's listener, the button and
  // the timer.
  void rebuildService() {
    if (!service_) return;
    settings::clearLayout(service_->layout());
    const bool stopped = stopped_->stopped.get();
    // The built-in option hides the card only while the service runs. A stopped service still gets
    // its card, so that it can be started again.
    if (ctx_.core().mainGetBuildinOption("hide-stop-service").value_or("") == "Y" && !stopped) return;
    auto* card = new Card(ctx_, "Service");
    QPushButton* b = settings::Button(ctx_, stopped ? "Start" : "Stop", bindToLifetime(lifetime_.token(), [this, stopped] {
      // The button is disabled before the write starts, so a second click cannot send another one.
      // The state is a member because each redraw creates a new button that has to take it over.
      serviceButtonEnabled_ = false;
      rebuildService();
      // The coroutine lambda captures nothing and takes what it needs as parameters. Parameters
      // are kept in the coroutine frame, whereas captures would sit in the lambda object, which is
      // gone when the click handler returns. The other coroutine lambdas started from handlers
      // here follow the same rule.
      auto run = [](GeneralTab* self, ShellContext& ctx, bool stopped) -> QCoro::Task<void> {
        // "Y" stops the service; the default-no text lets it run.
        co_await guarded(self->lifetime_.token(), mainSetBoolOption(ctx, "stop-service", !stopped));
        // The flag is refreshed once a second, so right after the write the card would still show
        // the old label. The button stays disabled for a second, even if the listener redraws the
        // card meanwhile, and is then enabled by one more redraw.
        self->serviceTimer_ = ctx.timers().singleShot(std::chrono::seconds(1), bindToLifetime(self->lifetime_.token(), [self] {
          self->serviceButtonEnabled_ = true;
          self->rebuildService();
        }));
      };
      run(this, ctx_, stopped);
    }), serviceButtonEnabled_);
    b->setObjectName("serviceButton");
    card->add(settings::row({b}));
    service_->layout()->addWidget(card);
  }

  QWidget* theme() {
    auto* card = new Card(ctx_, "Theme");
    card->setObjectName("theme");
    const std::string group = toShortString(ctx_.theme().getThemeModePreference());
    const bool fixed = fixedKey(ctx_, "theme");
    for (auto [value, label] : {std::pair{"light", "Light"}, std::pair{"dark", "Dark"}, std::pair{"system", "Follow System"}}) {
      // For a fixed key the handler stays empty, so choosing a radio button has nothing to run.
      std::function<void(const std::string&)> onChanged;
      if (!fixed) {
        onChanged = bindToLifetime(lifetime_.token(), [this](const std::string& v) {
          // Any value other than "light" and "dark" maps to the system mode, which matches the
          // third entry of the list above.
          const ThemeMode mode = v == "light" ? ThemeMode::light : v == "dark" ? ThemeMode::dark : ThemeMode::system;
          auto run = [](GeneralTab* self, ShellContext& ctx, ThemeMode mode) -> QCoro::Task<void> {
            co_await guarded(self->lifetime_.token(), ctx.theme().changeDarkMode(mode));
            self->rebuild();
          };
          run(this, ctx_, mode);
        });
      }
      card->add(new settings::Radio(ctx_, value, group, label, onChanged));
    }
    return card;
  }

  // Returns the empty holder at once; the card appears when the core has answered with the
  // language list. If the call fails, the holder stays empty.
  QWidget* language() {
    QWidget* holder = slot("language");
    auto fill = [](GeneralTab* self, QPointer<QWidget> holder, std::function<bool()> current) -> QCoro::Task<void> {
      SettingsCore& core = self->core_;
      const auto langs = co_await guarded(self->lifetime_.token(), core.mainGetLangs());
      // The currency check comes first because a rebuild may have replaced the holder during the
      // wait. The guarded pointer covers a holder deleted for another reason.
      if (!current() || !holder || !langs) co_return;
      ShellContext& ctx = self->ctx_;
      std::vector<std::string> codes;
      std::map<std::string, std::string> names;
      base::StrictJsonOptions options;
      // The expected answer is an array of [code, name] pairs, so an object at the top level must
      // not be demanded.
      options.requireObject = false;
      const auto parsed = base::parseStrict(*langs, options);
      if (parsed && parsed->is_array()) {
        for (const auto& pair : *parsed) {
          // A malformed pair is skipped and the others are kept. If the whole text does not parse,
          // the list holds just the default entry.
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
          const std::string code = pair[0].get<std::string>();
          // `codes` keeps the order of the answer, which the map would lose by sorting. A code
          // given twice is listed once, at its first position but with its last name.
          if (!names.count(code)) codes.push_back(code);
          names[code] = pair[1].get<std::string>();
        }
      }
      const std::string defaultKey = defaultOptionLang(ctx);
      std::vector<std::string> keys{defaultKey}, values{translate(ctx, "Default")};
      for (const auto& c : codes) {
        keys.push_back(c);
        values.push_back(names[c]);
      }
      std::string selected = ctx.core().mainGetLocalOption("lang").value_or("");
      // A stored language that is not in the list, or none at all, shows as the default entry.
      // Only the selection changes here; nothing is written back.
      if (std::find(keys.begin(), keys.end(), selected) == keys.end()) selected = defaultKey;
      auto* card = new Card(ctx, "Language");
      // The handler captures the context and not the tab, because the reload it triggers rebuilds
      // the tab, and with it this combo box, while the coroutine is still running.
      auto* combo = new ComboBox(keys, values, selected, [&ctx](const std::string& key) {
        auto store = [](ShellContext& ctx, std::string key) -> QCoro::Task<void> {
          // The option is written before the windows reload, so that they read the new language.
          // The environment is looked up afterwards, as the core call needs it and it may be
          // absent.
          co_await ctx.core().mainSetLocalOption("lang", key);
          reloadAllWindows(ctx);
          if (SettingsEnv* env = settingsEnv(ctx); env && env->core) co_await env->core->mainChangeLanguage(key);
        };
        store(ctx, key);
      }, !fixedKey(ctx, "lang"));
      combo->setObjectName("langCombo");
      card->add(combo);
      holder->layout()->addWidget(card);
    };
    fill(this, holder, current());
    return holder;
  }

  QWidget* hwcodec() {
    auto* card = new Card(ctx_, "Hardware Codec");
    card->setObjectName("hwcodec");
    OptionCheckBox::Params p;
    SettingsCore* core = &core_;
    // The codec check is started only when the box is switched on; switching it off needs no
    // check.
    p.update = [core](bool on) {
      if (on) core->mainCheckHwcodec();
    };
    card->add(new OptionCheckBox(ctx_, "Enable hardware codec", "enable-hwcodec", std::move(p)));
    return card;
  }

  QWidget* audio() {
    QWidget* holder = slot("audio");
    // The audio widget calls this builder with the device list, which can be after the tab has
    // gone. The token is therefore tested before `ctx_` is used, and null means no card.
    auto builder = [this, alive = lifetime_.token()](const std::vector<std::string>& devices, const std::string& current,
                                                     std::function<void(const std::string&)> select) -> QWidget* {
      if (alive.expired()) return nullptr;
      auto* card = new Card(ctx_, "Audio Input Device");
      // Device names serve as both the keys and the shown texts, so the string handed to `select`
      // is the device name itself.
      auto* combo = new ComboBox(devices, devices, current, [select](const std::string& device) { select(device); });
      combo->setObjectName("audioCombo");
      card->add(combo);
      return card;
    };
    auto* choice = new AudioInput(ctx_, std::make_shared<SettingsAudioCore>(core_, ctx_.core()), builder, false, false);
    choice->setOnStored(bindToLifetime(lifetime_.token(), [this] { rebuild(); }));
    holder->layout()->addWidget(choice);
    return holder;
  }

  QLabel* folderText(const std::string& path) {
    auto* label = new QLabel(QString::fromStdString(path));
    label->setObjectName("folder");
    // Only an existing directory gets the underline, the hand cursor and the click. An empty path
    // or a folder not yet created stays plain text, so there is never a link that leads nowhere.
    if (!path.empty() && QFileInfo(QString::fromStdString(path)).isDir()) {
      QFont f = label->font();
      f.setUnderline(true);
      label->setFont(f);
      label->setCursor(Qt::PointingHandCursor);
      SettingsEnv* env = &env_;
      // The label is the filter's parent, so the filter is deleted with it. The path is copied
      // into the action, which does not need the tab.
      label->installEventFilter(new ClickFilter(label, [env, path] {
        if (env->openFolder) env->openFolder(path);
      }));
    }
    return label;
  }

  // Runs an action on a left click of the watched widget.
  class ClickFilter : public QObject {
   public:
    ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonRelease) action_();
      // Returning false lets the event go on to the label, so the filter only observes it.
      return false;
    }

   private:
    std::function<void()> action_;
  };

  // Which folder rows appear depends on the role. Installed with both directions, there is an
  // "Incoming" row for the service's folder and an "Outgoing" row for the user's. Installed and
  // incoming-only, there is just the service's folder, without a button. Otherwise there is just
  // the user's folder, labelled "Directory".
  QWidget* record() {
    auto* card = new Card(ctx_, "Recording");
    card->setObjectName("record");
    const std::string userDir = core_.mainVideoSaveDirectory(false).value_or("");
    const std::string serviceDir = installed_ ? core_.mainVideoSaveDirectory(true).value_or("") : std::string();
    if (!outgoingOnly_) card->add(new OptionCheckBox(ctx_, "Automatically record incoming sessions", "allow-auto-record-incoming"));
    if (!incomingOnly_) {
      OptionCheckBox::Params p;
      p.isServer = false;
      card->add(new OptionCheckBox(ctx_, "Automatically record outgoing sessions", "allow-auto-record-outgoing", p));
    }
    if (installed_ && !outgoingOnly_) {
      auto* label = new QLabel(tx(ctx_, incomingOnly_ ? "Directory" : "Incoming") + ":");
      QWidget* r = settings::row({label, folderText(serviceDir)});
      r->setObjectName("incomingDir");
      card->add(r);
    }
    // An installed incoming-only client has already shown its single folder, so the row with the
    // Change button is left out.
    if (installed_ && incomingOnly_) return card;
    const bool plain = !installed_ || outgoingOnly_;
    auto* label = new QLabel(tx(ctx_, plain ? "Directory" : "Outgoing") + ":");
    QPushButton* change = settings::Button(ctx_, "Change", bindToLifetime(lifetime_.token(), [this, userDir] {
      if (!env_.pickFolder) return;
      const auto chosen = env_.pickFolder(userDir);
      // A cancelled picker returns no value and leaves the stored folder untouched.
      if (!chosen) return;
      auto store = [](GeneralTab* self, ShellContext& ctx, std::string dir) -> QCoro::Task<void> {
        co_await guarded(self->lifetime_.token(), ctx.core().mainSetLocalOption("video-save-directory", dir));
        // The rebuild reads the folder from the core again, so the row shows the path in effect
        // and renews its link.
        self->rebuild();
      };
      store(this, ctx_, *chosen);
    }), !fixedKey(ctx_, "video-save-directory"));
    change->setObjectName("changeDir");
    QWidget* r = settings::row({label, folderText(userDir), change});
    r->setObjectName("outgoingDir");
    card->add(r);
    return card;
  }

  QWidget* wayland() {
    QWidget* holder = slot("WaylandCard");
    auto fill = [](GeneralTab* self, QPointer<QWidget> holder, std::function<bool()> current) -> QCoro::Task<void> {
      SettingsCore& core = self->core_;
      const auto token =
          co_await guarded(self->lifetime_.token(), core.mainHandleWaylandScreencastRestoreToken("wayland-restore-token", "get"));
      // The card is offered only when a restore token is stored. A failed read or an empty token
      // leaves the holder empty, as there is nothing to clear.
      if (!current() || !holder || !token || token->empty()) co_return;
      ShellContext& ctx = self->ctx_;
      auto* card = new Card(ctx, "Wayland");
      QPushButton* clear = settings::Button(ctx, "Clear Wayland screen selection",
                                            bindToLifetime(self->lifetime_.token(), [self] { self->confirmWaylandClear(); }), true,
                                            "clear_Wayland_screen_selection_tip");
      clear->setObjectName("clearWayland");
      QColor c = QColor::fromRgba(ctx.theme().current().error);
      c.setAlphaF(0.75);
      // The ARGB form is needed because the default name of a QColor leaves out the alpha, and the
      // 0.75 set above would be lost.
      clear->setStyleSheet(QString("QPushButton { background: %1; color: white; }").arg(c.name(QColor::HexArgb)));
      card->add(settings::row({clear}));
      holder->layout()->addWidget(card);
    };
    fill(this, holder, current());
    return holder;
  }

  void confirmWaylandClear() {
    OverlayDialogManager& dialogs = ctx_.globalFFI().dialogManager();
    GeneralTab* self = this;
    // The dialog can outlive the tab, so the answer's coroutine gets the token by value and tests
    // it before it uses `self`.
    LifetimeToken alive = lifetime_.token();
    ShellContext& ctx = ctx_;
    QWidget* content = msgboxContent(ctx, "info", "", "confirm_clear_Wayland_screen_selection_tip");
    QPushButton* ok = dialogButton(ctx, "OK", [self, alive, &ctx, &dialogs] {
      // The dialog goes with the answer even when the tab went meanwhile; only the rebuild needs the tab.
      auto run = [](GeneralTab* self, LifetimeToken alive, ShellContext& ctx, OverlayDialogManager& dialogs) -> QCoro::Task<void> {
        SettingsEnv* env = settingsEnv(ctx);
        if (!env || !env->core) co_return;
        const auto answer = co_await env->core->mainHandleWaylandScreencastRestoreToken("wayland-restore-token", "clear");
        // The confirmation is dismissed before the error box below is opened. In the other order
        // the error box would be dismissed along with it.
        dialogs.dismissAll();
        // Empty text means the token was cleared. Otherwise the text is the message to show,
        // either the core's own answer or the error of the failed call.
        const std::string text = answer ? *answer : answer.error();
        if (!text.empty()) {
          msgBox("", "custom-nocancel", "Error", text, "", dialogs);
          co_return;
        }
        // The rebuild asks for the token again; once it is cleared, the Wayland card no longer
        // appears.
        if (alive.alive()) self->rebuild();
      };
      run(self, alive, ctx, dialogs);
    });
    DialogButtonOptions outline;
    outline.isOutline = true;
    QPushButton* cancel = dialogButton(ctx, "Cancel", [&dialogs] { dialogs.dismissAll(); }, outline);
    msgBoxCommon(dialogs, "Confirmation", content, {ok, cancel});
  }

  // Builds a check box for an option of the local store. It overrides `isServer` in the given
  // parameters, so callers need to set only the other fields.
  QWidget* local(const char* label, const char* key, OptionCheckBox::Params p = {}) {
    p.isServer = false;
    return new OptionCheckBox(ctx_, label, key, std::move(p));
  }

  QWidget* other() {
    auto* card = new Card(ctx_, "Other");
    card->setObjectName("other");
    ShellContext& ctx = ctx_;
    const bool customClient = ctx_.isCustomClient();
    if (!incomingOnly_) {
      card->add(local("Confirm before closing multiple tabs", "enable-confirm-closing-tabs"));
      OptionCheckBox::Params dock;
      dock.update = [&ctx](bool) { reloadAllWindows(ctx); };
      card->add(local("allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", dock));
    }
    if (!outgoingOnly_) card->add(new OptionCheckBox(ctx_, "Adaptive bitrate", "enable-abr"));
    if (!outgoingOnly_) card->add(wallpaper());
    if (!incomingOnly_) {
      card->add(local("Open connection in new tab", "enable-open-new-connections-in-tabs"));
      OptionCheckBox::Params mux;
      mux.tooltip = "port-forward-mux-tip";
      card->add(local("Reuse one connection for port forwarding", "enable-port-forward-mux", mux));
      OptionCheckBox::Params texture;
      texture.tooltip = "texture_render_tip";
      SettingsCore* core = &core_;
      // The box shows the core's answer, not the stored option, so it reflects whether texture
      // rendering is really used. The setter still writes the local option, as an explicit "Y" or
      // "N".
      texture.optGetter = [core] { return core->mainGetUseTextureRender().value_or(false); };
      texture.optSetter = [&ctx](std::string key, bool on) -> QCoro::Task<CoreWritten> {
        co_return co_await ctx.core().mainSetLocalOption(key, on ? "Y" : "N");
      };
      card->add(local("Use texture rendering", "use-texture-render", texture));
      OptionCheckBox::Params d3d;
      d3d.tooltip = "d3d_render_tip";
      card->add(local("Use D3D rendering", "allow-d3d-render", d3d));
    }
    if (!customClient) card->add(local("Check for software update on startup", "enable-check-update"));
    if (installed_) card->add(new OptionCheckBox(ctx_, "Auto update", "allow-auto-update"));
    if (!outgoingOnly_) card->add(new OptionCheckBox(ctx_, "Capture screen using DirectX", "enable-directx-capture"));
    if (!incomingOnly_) {
      card->add(local("Enable TCP hole punching", "enable-tcp-punch"));
      card->add(local("Enable UDP hole punching", "enable-udp-punch"));
      card->add(local("Enable IPv6 P2P connection", "enable-ipv6-punch"));
      OptionCheckBox::Params webrtc;
      // The relay delay row below exists only while this option is on, so a change has to rebuild
      // the card.
      webrtc.update = bindToLifetime(lifetime_.token(), [this](bool) { rebuild(); });
      card->add(local("Enable WebRTC P2P connection", "enable-webrtc", webrtc));
      // An unreadable option counts as on here, and relayDelay() makes the same assumption, so the
      // row and its enabled state agree.
      if (mainGetLocalBoolOptionSync(ctx_, "enable-webrtc").value_or(true)) card->add(relayDelay());
      OptionCheckBox::Params sync;
      sync.tooltip = "sync-clipboard-between-sessions-tip";
      card->add(local("Sync clipboard between sessions", "allow-sync-clipboard-between-sessions", sync));
      card->add(local("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions"));
    }
    if (!core_.isDisableAccount().value_or(false)) card->add(noteAtConnEnd());
    OptionCheckBox::Params mainToolbar;
    mainToolbar.update = [this, alive = lifetime_.token(), &ctx](bool on) {
      // The other windows reload after the write even when this tab went meanwhile.
      auto run = [](GeneralTab* self, LifetimeToken alive, ShellContext& ctx, bool on) -> QCoro::Task<void> {
        // Switching the main toolbar button off also clears the dependent option for the minimized
        // toolbar. This is awaited before the rebuild and the reload, so that neither sees the
        // minimized option on without its parent.
        if (!on) co_await mainSetLocalBoolOption(ctx, "allow-monitor-switch-min-toolbar", false);
        if (alive.alive()) self->rebuild();
        reloadAllWindows(ctx);
        // The token is tested again because the reload in between may have ended the tab.
        if (on && alive.alive()) {
          // The row has just been created and has no final position yet. A timer of zero
          // milliseconds runs the scroll from the event loop, after this handler has returned.
          self->scrollTimer_ = ctx.timers().singleShot(std::chrono::milliseconds(0),
                                                       bindToLifetime(alive, [self] { self->scrollToMinToolbar(); }));
        }
      };
      run(this, alive, ctx, on);
    };
    card->add(local("Show monitor switch button on the main toolbar", "allow-monitor-switch-main-toolbar", mainToolbar));
    if (mainGetLocalBoolOptionSync(ctx_, "allow-monitor-switch-main-toolbar").value_or(false)) {
      OptionCheckBox::Params minToolbar;
      minToolbar.update = [&ctx](bool) { reloadAllWindows(ctx); };
      // The dependent box is indented under its parent and exists only while the parent option is
      // on.
      QWidget* min = settings::row({local("Show on the minimized toolbar", "allow-monitor-switch-min-toolbar", minToolbar)}, 30);
      min->setObjectName("minToolbarRow");
      minToolbarRow_ = min;
      card->add(min);
    }
    return card;
  }

  void scrollToMinToolbar() {
    if (!minToolbarRow_) return;
    const int y = minToolbarRow_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    // Centres the row in the viewport. With the row at 900, a viewport height of 400 and a row
    // height of 30, the value is 900 - 200 + 15 = 715, which puts the row's middle, 915, at the
    // viewport's middle. The scroll bar clamps values outside its range.
    scroll_->verticalScrollBar()->setValue(y - scroll_->viewport()->height() / 2 + minToolbarRow_->height() / 2);
  }

  QWidget* wallpaper() {
    QWidget* holder = slot("wallpaper");
    auto fill = [](GeneralTab* self, QPointer<QWidget> holder, std::function<bool()> current) -> QCoro::Task<void> {
      SettingsCore& core = self->core_;
      const auto supported = co_await guarded(self->lifetime_.token(), core.mainSupportRemoveWallpaper());
      // The answer has two layers: the call may have failed, or it may have succeeded with false.
      // In both cases the holder stays empty.
      if (!current() || !holder || !supported || !*supported) co_return;
      ShellContext& ctx = self->ctx_;
      OptionCheckBox::Params p;
      // The Test button exists only while the option is on, so a change rebuilds the tab to add or
      // remove it.
      p.update = bindToLifetime(self->lifetime_.token(), [self](bool) { self->rebuild(); });
      if (mainGetBoolOptionSync(ctx, "allow-remove-wallpaper").value_or(false)) {
        SettingsCore* corePtr = &core;
        p.trailing = new TestCountDownButton(ctx, "Test", [corePtr] { corePtr->mainTestWallpaper(5); });
        p.trailing->setObjectName("wallpaperTest");
      }
      holder->layout()->addWidget(
          new OptionCheckBox(ctx, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", std::move(p)));
    };
    fill(this, holder, current());
    return holder;
  }

  // The row edits a copy of the option and stores it only through Apply. The Apply button is
  // visible while the trimmed text differs from the last applied one, and enabled only if that
  // text may be stored.
  QWidget* relayDelay() {
    const bool webrtc = mainGetLocalBoolOptionSync(ctx_, "enable-webrtc").value_or(true);
    const bool enabled = webrtc && !fixedKey(ctx_, "relay-fallback-delay");
    auto* field = new QLineEdit;
    field->setObjectName("relayDelayField");
    field->setFixedWidth(95);
    field->setPlaceholderText("2.5");
    field->setText(QString::fromStdString(ctx_.core().mainGetLocalOption("relay-fallback-delay").value_or("")));
    field->setEnabled(enabled);
    settings::allowOnly(field, kRelayFallbackDelayPattern);
    // Shared by the refresh lambda and the click's coroutine, so that a finished write changes
    // what the field is compared with. With "2.5" applied, typing "3." shows a disabled Apply,
    // "3.5" enables it and going back to "2.5" hides it.
    auto applied = std::make_shared<QString>(field->text().trimmed());
    auto* apply = new QPushButton(tx(ctx_, "Apply"));
    apply->setObjectName("relayDelayApply");
    auto refresh = [field, apply, applied, enabled] {
      const QString trimmed = field->text().trimmed();
      apply->setVisible(trimmed != *applied);
      apply->setEnabled(enabled && relayDelayApplicable(trimmed));
    };
    // `apply` is the context object, so the connection ends with the button and the lambda does
    // not run on a deleted one.
    QObject::connect(field, &QLineEdit::textChanged, apply, refresh);
    ShellContext& ctx = ctx_;
    QPointer<QLineEdit> fieldGuard = field;
    QObject::connect(apply, &QPushButton::clicked, apply, [&ctx, fieldGuard, applied, refresh] {
      if (!fieldGuard) return;
      auto run = [](ShellContext& ctx, QPointer<QLineEdit> field, std::shared_ptr<QString> applied,
                    std::function<void()> refresh) -> QCoro::Task<void> {
        // The text is taken before the await, so the value recorded as applied is the one that was
        // sent, even if the user goes on typing.
        const QString trimmed = field->text().trimmed();
        co_await ctx.core().mainSetLocalOption("relay-fallback-delay", trimmed.toStdString());
        // A rebuild during the write deletes the field; the option is stored by then and there is
        // nothing left to refresh.
        if (!field) co_return;
        if (field->text() != trimmed) field->setText(trimmed);
        *applied = trimmed;
        // An explicit call is needed because textChanged does not fire when the field already held
        // the trimmed text, and Apply would then stay visible.
        refresh();
      };
      run(ctx, fieldGuard, applied, refresh);
    });
    refresh();
    QWidget* r = settings::SubLabeledWidget(ctx_, "Relay fallback delay in seconds", settings::row({field, apply}), enabled);
    r->setObjectName("relayDelay");
    r->setToolTip(tx(ctx_, "relay-fallback-delay-tip"));
    return r;
  }

  QWidget* noteAtConnEnd() {
    OptionCheckBox::Params p;
    p.isServer = false;
    SettingsEnv* env = &env_;
    ShellContext& ctx = ctx_;
    // Switching this option on needs a signed-in account, while switching it off is written
    // directly. The setter captures the environment and the context, not the tab, because the
    // login dialog may stay open for longer than the tab lives.
    p.optSetter = [env, &ctx](std::string key, bool on) -> QCoro::Task<CoreWritten> {
      if (on && env->account && env->account->userName().get().empty()) {
        // The dialog's result is not relied on; the user name tested below decides whether the
        // user is signed in.
        const auto signedIn = co_await env->account->loginDialog();
        (void)signedIn;
        // Stored only once the user signed in.
        if (env->account->userName().get().empty()) co_return CoreWritten{};
      } else if (on && !env->account) {
        // Without account models nobody can sign in, so nothing is stored and an empty result is
        // returned.
        co_return CoreWritten{};
      }
      co_return co_await mainSetLocalBoolOption(ctx, key, on);
    };
    return new OptionCheckBox(ctx_, "note-at-conn-end-tip", "allow-ask-for-note", std::move(p));
  }

  // Both check boxes carry the key "keyboard-shortcuts" but read and write through the shortcut
  // model, so their own getters and setters tell them apart. The separate object names are needed
  // for the same reason.
  QWidget* keyboardShortcuts() {
    auto* card = new Card(ctx_, "Keyboard shortcuts");
    card->setObjectName("keyboardShortcuts");
    ShellContext& ctx = ctx_;
    auto rebuildAfter = bindToLifetime(lifetime_.token(), [this](bool) { rebuild(); });
    OptionCheckBox::Params enable;
    enable.isServer = false;
    enable.objectName = "shortcutsEnable";
    enable.optGetter = [&ctx] { return models::ShortcutModel::isEnabled(ctx); };
    enable.optSetter = [&ctx](std::string, bool on) { return models::ShortcutModel::setEnabled(ctx, on); };
    enable.update = rebuildAfter;
    card->add(new OptionCheckBox(ctx_, "Enable keyboard shortcuts in remote session", "keyboard-shortcuts", enable));
    // While shortcuts are off, the pass-through box and the configure row are left out; switching
    // them on rebuilds the tab and adds both.
    if (!models::ShortcutModel::isEnabled(ctx_)) return card;
    OptionCheckBox::Params pass;
    pass.isServer = false;
    pass.objectName = "shortcutsPassThrough";
    pass.optGetter = [&ctx] { return models::ShortcutModel::isPassThrough(ctx); };
    pass.optSetter = [&ctx](std::string, bool on) { return models::ShortcutModel::setPassThrough(ctx, on); };
    pass.update = rebuildAfter;
    pass.trailing = new InfoTooltipIcon(ctx_, "shortcut-passthrough-tip");
    card->add(new OptionCheckBox(ctx_, "Pass-through to remote", "keyboard-shortcuts", pass));
    card->add(new ShortcutsConfigureRow(ctx_, bindToLifetime(lifetime_.token(), [this] { pushShortcutsPage(); })));
    return card;
  }

  // The shortcuts page goes on the settings' navigation stack; its back arrow returns here.
  void pushShortcutsPage() {
    // Searches upwards for the navigation stack by its object name. If the tab is not inside one,
    // the click does nothing.
    QWidget* w = parentWidget();
    while (w && w->objectName() != "settingsNavigation") w = w->parentWidget();
    auto* stack = dynamic_cast<QStackedWidget*>(w);
    if (!stack) return;
    QPointer<QStackedWidget> guard = stack;
    auto* page = new DesktopKeyboardShortcutsPage(ctx_, [guard, this, alive = lifetime_.token()] {
      if (!guard) return;
      // The page has to be taken before the index changes, since afterwards the current widget is
      // the settings page itself.
      QWidget* top = guard->currentWidget();
      guard->setCurrentIndex(0);
      guard->removeWidget(top);
      // removeWidget does not delete the page. Deletion is deferred because this callback is
      // called by the page, which must not vanish under its own running code.
      top->deleteLater();
      if (alive.alive()) rebuild();
    });
    stack->addWidget(page);
    stack->setCurrentWidget(page);
  }

  ShellContext& ctx_;
  SettingsEnv& env_;
  SettingsCore& core_;
  std::shared_ptr<ServiceStoppedFlag> stopped_;
  int stoppedListener_ = 0;
  bool serviceButtonEnabled_ = true;
  bool outgoingOnly_ = false, incomingOnly_ = false, installed_ = false;
  Lifetime build_;  // renewed by each rebuild; ends with the tab, too
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* service_ = nullptr;
  // Becomes null when a rebuild deletes the row, so a scroll that comes late finds nothing to do.
  QPointer<QWidget> minToolbarRow_;
  // Owned here so that pending timers go with the tab. Starting a new one replaces the previous.
  std::unique_ptr<UiTimer> serviceTimer_, scrollTimer_;
  // Members are destroyed in reverse order, so being declared last this ends first, and bound
  // callbacks are already dead when the timers and the other members go.
  Lifetime lifetime_;
};

}  // namespace

// `env.core` must be set, because the constructor dereferences it at once. The context and the
// environment are kept by reference and must outlive the tab.
QWidget* buildGeneralTab(ShellContext& ctx, SettingsEnv& env) { return new GeneralTab(ctx, env); }

}  // namespace tarnwick::app
