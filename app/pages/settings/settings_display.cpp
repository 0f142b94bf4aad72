/*
 * Builds the cards of the Display tab from the stored options and writes the user's changes back.
 * Radios and check rows store their value, wait for the write and then call rebuild(), which makes
 * all cards anew from the store; the sliders store without waiting or rebuilding. Most values are
 * user defaults in SettingsCore, but the terminal clipboard row and the privacy mode choice live
 * in the shell core's options. Since a write may finish after a row or the whole tab has gone,
 * each waiting step holds a lifetime token or a QPointer.
 */
#include "app/pages/settings/settings_display.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/shell/common.h"
#include "app/shell/ui_timers.h"
#include "app/shell/refresh_wrapper.h"
#include "app/shell/widgets/quality_editors.h"
#include "app/pages/settings/setting_controls.h"
#include "app/pages/settings/settings_core.h"
#include "app/pages/settings/settings_env.h"
#include "app/frame/scale_controls.h"
#include "base/json/strict_json.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app {

using settings::Card;

// Label first, then key. OtherRow translates the label and uses the key both as option name and as
// object name, so a key must match the stored spelling exactly, including its mix of hyphens and
// underscores. The list is built on the first call and the reference stays valid from then on.
const std::vector<std::pair<std::string, std::string>>& otherDefaultSettings() {
  static const std::vector<std::pair<std::string, std::string>> kRows = {
      {"View Mode", "view_only"},
      {"show_monitors_tip", "show_monitors_toolbar"},
      {"Collapse toolbar", "collapse_toolbar"},
      {"Show remote cursor", "show_remote_cursor"},
      {"Follow remote cursor", "follow_remote_cursor"},
      {"Follow remote window focus", "follow_remote_window"},
      {"Zoom cursor", "zoom-cursor"},
      {"Show quality monitor", "show_quality_monitor"},
      {"Mute", "disable_audio"},
      {"Enable file copy and paste", "enable-file-copy-paste"},
      {"Disable clipboard", "disable_clipboard"},
      {"Lock after session end", "lock_after_session_end"},
      {"Privacy mode", "privacy_mode"},
      {"True color (4:4:4)", "i444"},
      {"Reverse mouse wheel", "reverse_mouse_wheel"},
      {"swap-left-right-mouse", "swap-left-right-mouse"},
      {"Show displays as individual windows", "displays_as_individual_windows"},
      {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
      {"Keep terminal sessions on disconnect", "terminal-persistent"},
      {"Allow terminal apps to copy to clipboard", "allow-terminal-clipboard-write"},
  };
  return kRows;
}

namespace {
using settings_helpers::fixedKey;

// The one key of the list above that is kept in the local options. It must stay equal to its entry
// there, because reading, writing and the read-only check all compare against it.
constexpr const char* kTerminalClipboard = "allow-terminal-clipboard-write";


// Reads a stored number: " 50 " gives 50, while "" and "abc" give nothing, so that callers can
// supply their own default.
std::optional<double> parsedDisplayNumber(const std::string& text) {
  bool ok = false;
  const double v = QString::fromStdString(text).trimmed().toDouble(&ok);
  // Qt also accepts texts such as "inf" and "nan" as numbers, which would be useless as a slider
  // position.
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A number's decimal text; whole numbers keep a fractional part of zero ("100.0").
std::string decimalText(double v) {
  if (v == std::floor(v)) return QString::number(v, 'f', 1).toStdString();
  // Fifteen significant digits drop binary rounding noise: 0.1 + 0.2 is written as "0.3".
  return QString::number(v, 'g', 15).toStdString();
}

}  // namespace

std::string getOtherDefaultSettingOption(ShellContext& ctx, SettingsCore& core, const std::string& key) {
  // A failed read gives the same empty text as an unset option, which the row shows as unchecked.
  if (key == kTerminalClipboard) return ctx.core().mainGetLocalOption(key).value_or("");
  return core.mainGetUserDefaultOption(key).value_or("");
}

// Key and value are taken by copy because the coroutine may still need them after the caller's
// strings are gone.
QCoro::Task<CoreWritten> setOtherDefaultSettingOption(ShellContext& ctx, SettingsCore& core, std::string key,
                                                      std::string value) {
  // Local storage gets an explicit "N" for anything but "Y": switching the row off may send "",
  // which is stored here as "N".
  if (key == kTerminalClipboard) co_return co_await ctx.core().mainSetLocalOption(key, value == "Y" ? "Y" : "N");
  co_return co_await core.mainSetUserDefaultOption(key, value);
}

// The terminal clipboard row is also locked when the build disables settings; if the core cannot
// answer that, it counts as not disabled.
bool isOtherDefaultSettingReadOnly(ShellContext& ctx, SettingsCore& core, const std::string& key) {
  if (fixedKey(ctx, key)) return true;
  return key == kTerminalClipboard && core.isDisableSettings().value_or(false);
}

namespace {

// Borrows the shell context and the core inside env, so both must outlive the tab.
class DisplayTab : public QWidget {
 public:
  DisplayTab(ShellContext& ctx, SettingsEnv& env) : ctx_(ctx), core_(*env.core) {
    setObjectName("_Display");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 12, 20, 20);
    column_->setSpacing(12);
    outer->addWidget(settings::scrollArea(body));
    rebuild();
    // The window's rebuild (a new theme or language) builds the cards again; the tab stays.
    onRebuild(this, [this] { rebuild(); });
  }

  // Reads every option again, so a control that depends on another appears or goes without code of
  // its own. Pointers to cards of an earlier build must not be kept across this call.
  void rebuild() {
    settings::clearLayout(column_);
    column_->addWidget(viewStyle());
    column_->addWidget(scrollStyle());
    column_->addWidget(imageQuality());
    column_->addWidget(codec());
    column_->addWidget(trackpad());
    // Null means there is no choice to offer, or that the list could not be read.
    if (QWidget* privacy = privacyMode()) column_->addWidget(privacy);
    column_->addWidget(other());
    // The stretch takes up the spare height, which keeps the cards together at the top.
    column_->addStretch(1);
  }

 private:
  std::string userDefault(const std::string& key) { return core_.mainGetUserDefaultOption(key).value_or(""); }

  // A card of radios over one user default option.
  Card* radios(const char* name, const std::string& title, const std::string& key,
               const std::vector<std::pair<std::string, std::string>>& rows) {
    auto* card = new Card(ctx_, title);
    card->setObjectName(name);
    const std::string group = userDefault(key);
    std::function<void(const std::string&)> onChanged;
    // For a fixed key the callback stays empty, so the radios show the value but have nothing to
    // store with.
    if (!fixedKey(ctx_, key)) {
      onChanged = bindToLifetime(lifetime_.token(), [this, key](const std::string& value) {
        // The lambda captures nothing on purpose: captures live in the lambda object, which is
        // gone once the coroutine waits, while parameters are kept in the coroutine's own frame.
        auto store = [](DisplayTab* self, SettingsCore& core, std::string key, std::string value) -> QCoro::Task<void> {
          // The tab may be closed during the wait, and the next line needs it alive, hence its
          // token.
          co_await guarded(self->lifetime_.token(), core.mainSetUserDefaultOption(key, value));
          // Choosing "custom" image quality, for example, makes the quality editor appear through
          // this rebuild.
          self->rebuild();
        };
        store(this, core_, key, value);
      });
    }
    for (const auto& [label, value] : rows) card->add(new settings::Radio(ctx_, value, group, label, onChanged));
    return card;
  }

  QWidget* viewStyle() {
    return radios("viewStyle", "Default View Style", "view_style",
                  {{"Scale original", "original"}, {"Scale adaptive", "adaptive"}});
  }

  QWidget* scrollStyle() {
    Card* card = radios("scrollStyle", "Default Scroll Style", "scroll_style",
                        {{"ScrollAuto", "scrollauto"}, {"Scrollbar", "scrollbar"}, {"ScrollEdge", "scrolledge"}});
    // The thickness matters only for edge scrolling, so the control is added for that choice
    // alone.
    if (userDefault("scroll_style") == "scrolledge") {
      const auto stored = parsedDisplayNumber(userDefault("edge-scroll-edge-thickness"));
      // A stored "99.6" is rounded to 100; a missing or unreadable value also gives 100.
      const int thickness = stored ? static_cast<int>(std::lround(*stored)) : 100;
      std::function<void(double)> onChanged;
      if (!fixedKey(ctx_, "edge-scroll-edge-thickness")) {
        SettingsCore* core = &core_;
        // Captures the core and not the tab, so the callback does not depend on this object.
        onChanged = [core](double v) {
          core->mainSetUserDefaultOption("edge-scroll-edge-thickness", std::to_string(std::lround(v)));
        };
      }
      // Has to be read before the next line, which moves the callback away and leaves it
      // unspecified.
      const bool editable = static_cast<bool>(onChanged);
      auto* control = new EdgeThicknessControl(ctx_, thickness, std::move(onChanged));
      control->slider()->setEnabled(editable);
      card->add(control);
    }
    return card;
  }

  QWidget* imageQuality() {
    Card* card = radios("imageQuality", "Default Image Quality", "image_quality",
                        {{"Good image quality", "best"}, {"Balanced", "balanced"}, {"Optimize reaction time", "low"},
                         {"Custom", "custom"}});
    if (userDefault("image_quality") == "custom") card->add(customImageQualitySetting());
    return card;
  }

  QWidget* customImageQualitySetting() {
    CustomImageQualityParams p;
    // Without a readable stored value the editor starts at quality 50 and 30 frames per second.
    p.quality = parsedDisplayNumber(userDefault("custom_image_quality")).value_or(50);
    p.fps = parsedDisplayNumber(userDefault("custom-fps")).value_or(30);
    SettingsCore* core = &core_;
    if (!fixedKey(ctx_, "custom_image_quality"))
      p.onQualityChanged = [core](double v) { core->mainSetUserDefaultOption("custom_image_quality", decimalText(v)); };
    if (!fixedKey(ctx_, "custom-fps"))
      p.onFpsChanged = [core](double v) { core->mainSetUserDefaultOption("custom-fps", decimalText(v)); };
    p.showFps = true;
    p.showMoreQuality = true;
    auto* w = new CustomImageQualityWidget(ctx_, p);
    w->setObjectName("customImageQuality");
    return w;
  }

  QWidget* codec() {
    std::vector<std::pair<std::string, std::string>> rows = {{"Auto", "auto"}, {"VP8", "vp8"}, {"VP9", "vp9"}, {"AV1", "av1"}};
    // An unbound core gives empty text, which does not parse: the failure is logged and the card
    // keeps its four fixed rows.
    const std::string answer = core_.mainSupportedHwdecodings().value_or("");
    const auto parsed = base::parseStrict(answer);
    if (!parsed) {
      ctx_.log("failed to parse supported hwdecodings, err=" + parsed.error().message);
    } else {
      // Counts only a real JSON true. {"h264":true,"h265":1} adds H264 but not H265.
      auto truthy = [&](const char* key) {
        return parsed->contains(key) && (*parsed)[key].is_boolean() && (*parsed)[key].get<bool>();
      };
      if (truthy("h264")) rows.push_back({"H264", "h264"});
      if (truthy("h265")) rows.push_back({"H265", "h265"});
    }
    return radios("codec", "Default Codec", "codec-preference", rows);
  }

  QWidget* trackpad() {
    auto* card = new Card(ctx_, "Default trackpad speed");
    card->setObjectName("trackpad");
    const auto stored = QString::fromStdString(userDefault("trackpad-speed")).trimmed();
    bool ok = false;
    // Accepts whole numbers only: "80" gives 80, while "99.5" or "" fails and the next line falls
    // back to 100.
    const int speed = stored.toInt(&ok);
    auto value = std::make_shared<int>(ok ? speed : 100);
    SettingsCore* core = &core_;
    // The editor hands on the whole value one second after the last change.
    auto store = [core](int v) { core->mainSetUserDefaultOption("trackpad-speed", std::to_string(v)); };
    card->add(new TrackpadSpeedWidget(ctx_, value, store, {}, {}));
    return card;
  }

  QWidget* privacyMode() {
    const std::string text = core_.mainSupportedPrivacyModeImpls().value_or("");
    base::StrictJsonOptions options;
    // The answer is a list at the top level, which the parser must be told to accept.
    options.requireObject = false;
    const auto parsed = base::parseStrict(text, options);
    if (!parsed || !parsed->is_array()) {
      ctx_.log("failed to parse supported privacy mode impls, err=" +
               (parsed ? std::string("not a list") : parsed.error().message));
      return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> impls;
    // Entries arrive as [key, label] and are stored as label, key, the order in which the loop
    // below unpacks them. An entry of any other shape is skipped and the rest are kept.
    for (const auto& pair : *parsed)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        impls.emplace_back(pair[1].get<std::string>(), pair[0].get<std::string>());
    // With a single implementation there is nothing to choose.
    if (impls.size() < 2) return nullptr;
    std::string selected = ctx_.core().mainGetOptionSync("privacy-mode-impl-key").value_or("");
    // Falls back to the core's default so that a radio can be selected before the user has ever
    // chosen.
    if (selected.empty()) selected = core_.mainDefaultPrivacyModeImpl().value_or("");
    auto* card = new Card(ctx_, "Privacy mode");
    card->setObjectName("privacyMode");
    auto choose = bindToLifetime(lifetime_.token(), [this](const std::string& key) {
      auto store = [](DisplayTab* self, ShellContext& ctx, std::string key) -> QCoro::Task<void> {
        co_await guarded(self->lifetime_.token(), ctx.core().mainSetOption("privacy-mode-impl-key", key));
        self->rebuild();
      };
      store(this, ctx_, key);
    });
    for (const auto& [label, key] : impls) card->add(new settings::Radio(ctx_, key, selected, label, choose));
    return card;
  }

  // One row of "Other Default Options": the box and a tap on the row invert it.
  class OtherRow : public QWidget {
   public:
    OtherRow(DisplayTab& tab, const std::string& label, const std::string& key) : tab_(&tab), key_(key) {
      setObjectName(QString::fromStdString(key));
      ShellContext& ctx = tab.ctx_;
      readOnly_ = isOtherDefaultSettingReadOnly(ctx, tab.core_, key);
      auto* line = new QHBoxLayout(this);
      line->setContentsMargins(0, 2, 0, 2);
      box_ = new QCheckBox;
      box_->setObjectName("box");
      box_->setChecked(getOtherDefaultSettingOption(ctx, tab.core_, key) == "Y");
      box_->setEnabled(!readOnly_);
      line->addWidget(box_);
      line->addWidget(new QLabel(QString::fromStdString(translate(ctx, label))), 1);
      // Qt has already toggled the box when clicked arrives. It is put back because flip() derives
      // the new value from the old state: an empty box is ticked, unticked here, and flip() then
      // stores "Y". setChecked() does not emit clicked, so this does not loop.
      QObject::connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
        box_->setChecked(!checked);
        flip();
      });
    }

   protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
      QWidget::mouseReleaseEvent(event);
      if (event->button() == Qt::LeftButton) flip();
    }

   private:
    void flip() {
      // A tap on the row gets here even when the box is disabled, so the read-only state is
      // checked again.
      if (readOnly_ || !tab_) return;
      ShellContext& ctx = tab_->ctx_;
      const bool on = !box_->isChecked();
      // Off is normally stored as "", which leaves the option unset; file copy and custom clients
      // need an explicit "N".
      const bool storeN = key_ == "enable-file-copy-paste" || ctx.isCustomClient();
      const std::string value(on ? "Y" : storeN ? "N" : "");
      // Takes everything it needs as parameters and never touches the row, which the rebuild
      // replaces.
      auto store = [](QPointer<DisplayTab> tab, ShellContext& ctx, SettingsCore& core, std::string key,
                      std::string value) -> QCoro::Task<void> {
        co_await setOtherDefaultSettingOption(ctx, core, key, value);
        // The QPointer turns null if the tab was destroyed during the wait.
        if (tab) tab->rebuild();
      };
      store(tab_, ctx, tab_->core_, key_, value);
    }
    QPointer<DisplayTab> tab_;
    std::string key_;
    bool readOnly_ = false;
    QCheckBox* box_ = nullptr;
  };

  QWidget* other() {
    auto* card = new Card(ctx_, "Other Default Options");
    card->setObjectName("otherDefaults");
    for (const auto& [label, key] : otherDefaultSettings()) card->add(new OtherRow(*this, label, key));
    return card;
  }

  ShellContext& ctx_;
  SettingsCore& core_;
  QVBoxLayout* column_ = nullptr;
  // Declared last and so destroyed first: the tokens expire before the other members go.
  Lifetime lifetime_;
};

}  // namespace

// The widget has no parent yet; the caller has to give it one or delete it.
QWidget* buildDisplayTab(ShellContext& ctx, SettingsEnv& env) { return new DisplayTab(ctx, env); }

}  // namespace tarnwick::app
