// The display menu, with its resolutions submenu and the virtual-display rows.
#include "app/frame/remote_toolbar_menus.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QToolButton>

#include "app/shell/async_errors.h"
#include "app/shell/shared_state.h"
#include "app/frame/remote_toolbar_menus_parts.h"
#include "app/frame/scale_controls.h"
#include "app/frame/screen_adjustor.h"
#include "app/models/canvas_model.h"
#include "app/models/ffi_model.h"
#include "app/models/session_shortcut_actions.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"
#include "base/json/json_numbers.h"

namespace tarnwick::app::toolbar {

// The token belongs to the window, not to the session, so an awaited call can be tied to the
// window even after the coroutine has let go of its session pointer.
LifetimeToken windowLifetime(models::FFI& ffi) { return ffi.window().aliveToken(); }

using models::FFI;

namespace {

// Wait between sending a new resolution and resizing the local window to it. fitWindowIfResized
// checks the remote size after this delay, not right after the request.
constexpr std::chrono::seconds kResolutionFitDelay{3};

// Folds a failed read and an absent value into the empty string, so callers compare with one plain
// string. It serves the scroll style as well as the view style: in fillScrollStyle an empty result
// makes the canvas's own style step in.
std::string viewStyleOf(const BridgeResult<std::optional<std::string>>& read) { return read && *read ? **read : std::string(); }

constexpr std::chrono::milliseconds kCustomScaleSwitch{220};

// The custom-scale controls fade in when the custom style was just chosen in the open menu.
QWidget* fadingIn(QWidget* controls) {
  // The effect starts at opacity 0 before the animation runs, so the controls do not flash fully
  // visible for a frame. Effect and animation are both children of the controls and go with them
  // if the menu closes during the fade.
  auto* effect = new QGraphicsOpacityEffect(controls);
  effect->setOpacity(0);
  controls->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", controls);
  fade->setDuration(static_cast<int>(kCustomScaleSwitch.count()));
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  // Setting a null effect deletes the opacity effect. Left in place, it would keep routing every
  // repaint of the controls through an offscreen pixmap.
  QObject::connect(fade, &QPropertyAnimation::finished, controls, [controls] { controls->setGraphicsEffect(nullptr); });
  fade->start();
  return controls;
}

// `customChosen` is set while the menu rebuilds because the custom style was just chosen.
QCoro::Task<void> fillViewStyle(QPointer<MenuSection> section, std::shared_ptr<FFI> ffi, QPointer<IconSubmenuButton> button,
                                std::shared_ptr<bool> customChosen) {
  // From here the session is held weakly. The shared pointer is dropped before the first await, so
  // a suspended fill does not keep a closed session alive, and the session is looked up again
  // after each await.
  LifetimePtr<FFI> weak = ffi;
  const LifetimeToken window = windowLifetime(*ffi);
  ffi.reset();
  // The task is created before the await and then moved into the guard together with the window's
  // token. The changeScrollStyle path handles its canvas update the same way.
  auto building = toolbarViewStyle(weak);
  auto items = co_await guarded(window, std::move(building));
  auto s = weak.get();
  // The menu may have closed or the session ended during the await, and the QPointer and the weak
  // pointer show this as null. With no items the section stays empty.
  if (!section || !s || !s->core() || items.empty()) co_return;
  // The custom-scale controls follow directly while the custom style is on.
  CorvexaImpl* core = s->core();
  // Copied while the session is held, because the next await runs with the session pointer
  // released.
  const std::string sessionId = s->sessionId();
  s = nullptr;
  auto style = co_await guarded(window, core->sessionGetViewStyle(sessionId));
  s = weak.get();
  if (!section || !s) co_return;
  // The group value is taken from the first item and stands for the style selected when the items
  // were built. It decides whether choosing "custom" is a change or a repeat.
  const std::string group = items.front().groupValue;
  std::vector<QWidget*> entries;
  for (const auto& item : items) {
    TRadioMenu shown = item;
    bool close = true;
    std::function<void()> after;
    if (item.value == "custom") {
      shown.child.text = translate(s->shell(), "Scale custom");
      shown.child.reactive.reset();
      // Choosing the custom scale opens its controls in the open menu.
      if (group != "custom") {
        // The menu stays open for this entry, so the rebuild that follows can show the scale
        // controls in place. When custom is already selected, the entry closes the menu like the
        // other styles and triggers no rebuild.
        close = false;
        after = [button, customChosen] {
          *customChosen = true;
          // The rebuild is queued rather than run inside the entry's own press handler, since it
          // replaces the entries of the menu that is still handling the press. By then the button
          // may be gone, hence the check.
          QMetaObject::invokeMethod(
              qApp,
              [button] {
                if (button) button->rebuild();
              },
              Qt::QueuedConnection);
        };
      }
    }
    entries.push_back(radioEntry(shown, s, close, after));
  }
  if (group != "custom") entries.push_back(new MenuDivider(&s->shell()));
  // Uses the freshly read style rather than the group value of the items, because the controls
  // depend on what the session has stored now.
  if (viewStyleOf(style) == "custom") {
    QWidget* controls = new CustomScaleMenuControls(s->shell(), s->shared_from_this());
    // The flag is shared between the press handler and this fill. It is cleared once the controls
    // are built, so opening the menu later with custom already on shows them without a fade.
    entries.push_back(*customChosen ? fadingIn(controls) : controls);
  }
  *customChosen = false;
  section->fill(entries);
}

// Runs in three steps whose order matters: store the style in the session, let the canvas take it
// up, then rebuild the menu. Rebuilding earlier could draw the radios and the thickness control
// from the old style.
QCoro::Task<void> changeScrollStyle(LifetimePtr<FFI> weak, std::string value, QPointer<IconSubmenuButton> button) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  co_await guarded(window, core->sessionSetScrollStyle(sessionId, value));
  s = weak.get();
  if (!s) co_return;
  // The update task is started while the session is held, then the strong pointer is released
  // before waiting for it.
  auto updating = s->canvasModel().updateScrollStyle();
  s = nullptr;
  co_await guarded(window, std::move(updating));
  if (button) button->rebuild();
}

}  // namespace

QCoro::Task<void> onChangeEdgeScrollEdgeThickness(LifetimePtr<FFI> weak, double value) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  // The control reports a double while the session stores whole numbers. Rounding to the nearest
  // means 20.6 is stored as 21, where a plain cast would give 20.
  const int thickness = static_cast<int>(std::lround(value));
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  co_await guarded(window, core->sessionSetEdgeScrollEdgeThickness(sessionId, thickness));
  // The canvas gets the same rounded number that was sent to the session, so both agree without
  // reading it back.
  if (auto again = weak.get()) again->canvasModel().updateEdgeScrollEdgeThickness(thickness);
}

namespace {

// The scroll-style radios follow the overflow flag while the menu is open.
class ScrollStyleSection final : public QWidget {
 public:
  // Style and thickness are snapshots taken when the menu was filled. The overflow flag is the one
  // input followed live, and a change of style reaches this section through a rebuild of the whole
  // menu, which makes a new one.
  ScrollStyleSection(LifetimePtr<FFI> ffi, QPointer<IconSubmenuButton> button, std::string scrollStyle, int thickness)
      : ffi_(ffi), button_(button), style_(std::move(scrollStyle)), thickness_(thickness) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    LifetimePtr<FFI> weak = ffi;
    // The listener captures this, so it is bound to the widget's lifetime token and also removed
    // in the destructor. The explicit build afterwards draws the first state without waiting for a
    // change.
    listener_ = ffi->canvasModel().imageOverflow.listen(bindToLifetime(lifetime_.token(), [this](const bool&) { build(); }));
    build();
  }
  ~ScrollStyleSection() override {
    if (auto s = ffi_.get()) s->canvasModel().imageOverflow.unlisten(listener_);
  }

 private:
  // Redraws the section from scratch. It runs once from the constructor and again whenever the
  // overflow flag changes.
  void build() {
    auto s = ffi_.get();
    if (!s) return;
    // A layout does not own the widgets in its items, so the widget and the item are deleted
    // separately. Deleting just the item would leave the old radio on screen.
    while (QLayoutItem* item = layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    const bool overflow = s->canvasModel().imageOverflow.get();
    LifetimePtr<FFI> weak = s;
    QPointer<IconSubmenuButton> button = button_;
    for (auto [text, value] : {std::pair{"ScrollAuto", "scrollauto"}, std::pair{"Scrollbar", "scrollbar"},
                               std::pair{"ScrollEdge", "scrolledge"}}) {
      // Without overflow there is nothing to scroll, so the callback stays empty and the radios
      // are given no action.
      std::optional<std::function<void(const std::string&)>> change;
      if (overflow)
        change = [weak, button](const std::string& v) {
          runDetached(changeScrollStyle(weak, v, button));
        };
      // Entering or leaving edge scrolling adds or removes the thickness control, so the menu
      // stays open to show it. Going from "scrollauto" to "scrollbar" closes the menu, while
      // "scrollauto" to "scrolledge", or anything chosen while "scrolledge" is on, keeps it open.
      const bool close = std::string(value) != "scrolledge" && style_ != "scrolledge";
      layout()->addWidget(new RdoMenuButton<std::string>(value, style_, change, qtr(*s, text), s, close));
    }
    // The control appears for the style in force, not for the one being pressed. Choosing edge
    // scrolling brings it in through the rebuild at the end of changeScrollStyle.
    if (style_ == "scrolledge") {
      auto* control = new EdgeThicknessControl(s->shell(), thickness_, [weak](double v) {
        runDetached(onChangeEdgeScrollEdgeThickness(weak, v));
      });
      layout()->addWidget(control);
    }
    layout()->addWidget(new MenuDivider(&s->shell()));
  }

  LifetimePtr<FFI> ffi_;
  QPointer<IconSubmenuButton> button_;
  std::string style_;
  int thickness_;
  int listener_ = 0;
  // Declared last, so it is destroyed first among the members, and callbacks bound to its token
  // end before the fields they read are gone.
  Lifetime lifetime_;
};

QCoro::Task<void> fillScrollStyle(QPointer<MenuSection> section, std::shared_ptr<FFI> ffi, QPointer<IconSubmenuButton> button) {
  LifetimePtr<FFI> weak = ffi;
  CorvexaImpl* core = ffi->core();
  // These values are copied out before the shared pointer is reset, since the three reads that
  // follow all need them.
  const std::string sessionId = ffi->sessionId();
  const LifetimeToken window = windowLifetime(*ffi);
  ffi.reset();
  if (!core) co_return;
  auto view = co_await guarded(window, core->sessionGetViewStyle(sessionId));
  // Rechecked after each read, so a menu that closed halfway does not go on asking the session for
  // values nobody will see.
  if (!section || weak.expired()) co_return;
  auto scroll = co_await guarded(window, core->sessionGetScrollStyle(sessionId));
  if (!section || weak.expired()) co_return;
  auto thickness = co_await guarded(window, core->sessionGetEdgeScrollEdgeThickness(sessionId));
  auto s = weak.get();
  if (!section || !s) co_return;
  const std::string viewStyle = viewStyleOf(view);
  // Other view styles get no scroll choice, and the section simply stays empty.
  if (viewStyle != "original" && viewStyle != "custom") co_return;
  // Without a stored thickness the canvas's own is shown.
  const int edge = thickness && *thickness ? **thickness : s->canvasModel().edgeScrollEdgeThickness;
  // Without a scroll style of the session's own, the canvas's is the one in force.
  std::string scrollStyle = viewStyleOf(scroll);
  if (scrollStyle.empty()) scrollStyle = models::scrollStyleName(s->canvasModel().scrollStyle);
  section->fill({new ScrollStyleSection(s, button, scrollStyle, edge)});
}

// Shared by the image quality and codec submenus. The caller passes an already created task, and
// the submenu is made once its items have arrived, so an empty list leaves no submenu behind.
QCoro::Task<void> fillRadioSubmenu(QPointer<MenuSection> section, LifetimePtr<FFI> weak, QCoro::Task<std::vector<TRadioMenu>> building,
                                   std::string label) {
  LifetimeToken window;
  // Without a session or core the token keeps its default value. The session is held just for this
  // statement and not across the await.
  if (auto s = weak.get(); s && s->core()) window = windowLifetime(*s);
  auto items = co_await guarded(window, std::move(building));
  auto s = weak.get();
  if (!section || !s || items.empty()) co_return;
  std::vector<QWidget*> entries;
  for (const auto& item : items) entries.push_back(radioEntry(item, s));
  auto* submenu = new SubmenuButton(std::move(entries), qtr(*s, label), s);
  // The object name uses the untranslated label, for example "submenu:Codec", so it stays the same
  // in every language.
  submenu->setObjectName(QString::fromStdString("submenu:" + label));
  section->fill({submenu});
}

// Fills a section with plain check entries. The divider belongs to the section, so if no items
// come back, no stray divider is left in the menu.
QCoro::Task<void> fillChecks(QPointer<MenuSection> section, LifetimePtr<FFI> weak, QCoro::Task<std::vector<TToggleMenu>> building,
                             bool dividerFirst) {
  LifetimeToken window;
  if (auto s = weak.get(); s && s->core()) window = windowLifetime(*s);
  auto items = co_await guarded(window, std::move(building));
  auto s = weak.get();
  if (!section || !s || items.empty()) co_return;
  std::vector<QWidget*> entries;
  if (dividerFirst) entries.push_back(new MenuDivider(&s->shell()));
  for (const auto& item : items) entries.push_back(checkEntry(item, s));
  section->fill(entries);
}

std::vector<QWidget*> privacyModeEntries(FFI& ffi) {
  std::vector<QWidget*> entries;
  const auto holder = PrivacyModeState::find(ffi.shell(), ffi.id);
  const std::string state = holder ? holder->get() : std::string();
  const auto& model = ffi.ffiModel();
  // An empty state means no privacy mode is on. Then the peer must offer the feature and the
  // keyboard must be permitted. A mode that is already on keeps its entries even without these.
  if (state.empty() && (!model.peerInfo->features.privacyMode || !model.keyboard())) return entries;
  const auto items = toolbarPrivacyMode(state, ffi);
  auto self = ffi.shared_from_this();
  // One item goes straight into the menu as a check. Two or more are grouped in a submenu with a
  // divider before it, and none gives an empty result.
  if (items.size() == 1) {
    entries.push_back(checkEntry(items.front(), self));
  } else if (items.size() > 1) {
    entries.push_back(new MenuDivider(&ffi.shell()));
    std::vector<QWidget*> checks;
    for (const auto& item : items) checks.push_back(checkEntry(item, self));
    entries.push_back(new SubmenuButton(std::move(checks), qtr(ffi, "Privacy mode"), self));
  }
  return entries;
}

// A button of the virtual-display rows: compact, disabled as told.
QToolButton* rowButton(const QString& text, bool enabled, std::function<void()> onPressed) {
  auto* b = new QToolButton;
  b->setText(text);
  b->setEnabled(enabled);
  b->setAutoRaise(true);
  QObject::connect(b, &QToolButton::clicked, b, [onPressed] { onPressed(); });
  return b;
}

// Sends one plug or unplug request and then calls the optional callback. The callback runs
// whatever the request returned, but not when the session has gone in the meantime.
QCoro::Task<void> toggleVirtualDisplay(LifetimePtr<FFI> weak, int index, bool on, std::function<void()> after) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  co_await guarded(window, core->sessionToggleVirtualDisplay(sessionId, index, on));
  if (after && !weak.expired()) after();
}

}  // namespace

namespace {

// The rows for the session's driver as the session reports them now.
std::vector<QWidget*> virtualDisplayRows(const LifetimePtr<FFI>& ffi, const std::string& peerId, const std::function<void()>& onChanged) {
  std::vector<QWidget*> out;
  const auto& pi = *ffi->ffiModel().peerInfo;
  const auto privacy = PrivacyModeState::find(ffi->shell(), peerId);
  // While any privacy mode is on, the controls below are drawn disabled. A missing holder counts
  // as no privacy mode.
  const bool locked = privacy && !privacy->get().empty();
  LifetimePtr<FFI> weak = ffi;
  // Makes a press handler with the index and direction fixed in it. The handler holds the session
  // weakly, so a row that outlives the session does nothing harmful when pressed.
  auto toggle = [weak, onChanged](int index, bool on) {
    return [weak, onChanged, index, on] {
      runDetached(toggleVirtualDisplay(weak, index, on, onChanged));
    };
  };
  bool anyPlugged = false;
  if (pi.isCorvexaIdd()) {
    const auto plugged = pi.CorvexaVirtualDisplays();
    anyPlugged = !plugged.empty();
    // This driver addresses its displays by index, so there are four fixed rows numbered 1 to 4,
    // each checked if its number is in the plugged list. With {1, 3} plugged, rows 1 and 3 are
    // checked, and pressing row 2 asks for display 2.
    for (int i = 1; i <= 4; ++i) {
      const bool on = std::find(plugged.begin(), plugged.end(), i) != plugged.end();
      std::optional<std::function<void(bool)>> change;
      if (!locked)
        change = [weak, onChanged, i](bool v) {
          runDetached(toggleVirtualDisplay(weak, i, v, onChanged));
        };
      auto* row = new CkbMenuButton(on, change, QString::fromStdString(translate(ffi->shell(), "Virtual display") + " " + std::to_string(i)), ffi);
      row->setObjectName(QString("virtualDisplay%1").arg(i));
      out.push_back(row);
    }
  } else if (pi.isAmyuniIdd()) {
    // This driver is shown by a count instead of by separate displays. Both buttons therefore send
    // index 0 and differ in the direction alone.
    const int count = pi.amyuniVirtualDisplayCount();
    anyPlugged = count > 0;
    auto* row = new QWidget;
    row->setObjectName("virtualDisplayCount");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 0);
    // The two conditions keep the count between 0 and 4: at 0 minus is disabled, at 4 plus is
    // disabled, and at 2 both work unless privacy mode locks them.
    auto* minus = rowButton("-", !locked && count > 0, toggle(0, false));
    minus->setObjectName("virtualDisplayMinus");
    auto* plus = rowButton("+", !locked && count < 4, toggle(0, true));
    plus->setObjectName("virtualDisplayPlus");
    auto* number = new QLabel(QString::number(count));
    number->setObjectName("virtualDisplayNumber");
    number->setAlignment(Qt::AlignCenter);
    line->addWidget(minus);
    line->addWidget(number, 1);
    line->addWidget(plus);
    out.push_back(row);
  } else {
    // An unknown driver gets no rows at all, so this returns before the divider and the "Plug out
    // all" entry are added.
    return out;
  }
  out.push_back(new MenuDivider(&ffi->shell()));
  // The indexed driver keeps this entry enabled even with nothing plugged, while the counting
  // driver needs at least one display. Privacy mode disables it for both.
  const bool plugOutEnabled = !locked && (pi.isCorvexaIdd() || anyPlugged);
  std::optional<std::function<void()>> plugOut;
  // Index -1 with the direction off stands for all displays at once.
  if (plugOutEnabled) plugOut = toggle(-1, false);
  auto* all = new MenuButton(plugOut, qtr(*ffi, "Plug out all"), ffi);
  all->setObjectName("virtualDisplayPlugOutAll");
  out.push_back(all);
  return out;
}

// The rows in one block that draws them again whenever the peer's privacy mode changes, since
// their controls are disabled while it is on.
class VirtualDisplayRows final : public QWidget {
 public:
  VirtualDisplayRows(std::shared_ptr<FFI> ffi, std::string peerId, std::function<void()> onChanged)
      : ffi_(ffi), peerId_(std::move(peerId)), onChanged_(std::move(onChanged)) {
    setObjectName("virtualDisplayRows");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Held weakly, so the rows neither keep the privacy state alive nor touch it in the destructor
    // after it has gone.
    privacy_ = PrivacyModeState::find(ffi->shell(), peerId_);
    if (auto holder = privacy_.lock()) {
      const LifetimeToken alive = lifetime_.token();
      listener_ = holder->listen([this, alive](const std::string&) {
        // Not while the holder notifies: the rows' own press may be what changed it.
        QMetaObject::invokeMethod(qApp, bindToLifetime(alive, [this] { build(); }), Qt::QueuedConnection);
      });
    }
    build();
  }
  ~VirtualDisplayRows() override {
    if (auto holder = privacy_.lock()) holder->unlisten(listener_);
  }

 private:
  void build() {
    auto s = ffi_.get();
    // The queued rebuild can arrive after the session has closed. The old rows are then left as
    // they are instead of being read from a closed session.
    if (!s || s->closed()) return;
    while (QLayoutItem* item = layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // The rows are made anew from the current peer info, so plugged displays and counts are also
    // brought up to date when a privacy change triggers the build.
    for (QWidget* w : virtualDisplayRows(s, peerId_, onChanged_)) layout()->addWidget(w);
  }

  LifetimePtr<FFI> ffi_;
  std::string peerId_;
  std::function<void()> onChanged_;
  std::weak_ptr<Reactive<std::string>> privacy_;
  int listener_ = 0;
  Lifetime lifetime_;
};

}  // namespace

// Returns either nothing or a single widget that holds all rows, which lets the block redraw
// itself without the surrounding submenu taking part. The driver check keeps an empty block out of
// the submenu.
std::vector<QWidget*> getVirtualDisplayMenuChildren(std::shared_ptr<FFI> ffi, const std::string& peerId,
                                                    std::function<void()> onChanged) {
  if (!ffi || !models::showVirtualDisplayMenu(*ffi)) return {};
  const auto& pi = *ffi->ffiModel().peerInfo;
  if (!pi.isCorvexaIdd() && !pi.isAmyuniIdd()) return {};
  return {new VirtualDisplayRows(ffi, peerId, std::move(onChanged))};
}

DisplayMenu::DisplayMenu(std::string peerId, std::shared_ptr<FFI> ffi, std::function<void(bool)> setFullscreen, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)), setFullscreen_(std::move(setFullscreen)) {
  setObjectName("toolbar-display");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The button calls back into this object to build its entries, so the callback carries a token
  // and returns an empty list once the menu is being destroyed.
  LifetimeToken alive = lifetime_.token();
  button_ = new IconSubmenuButton(&ffi_->shell(), "Display Settings", ToolbarIcon::ofAsset("assets/display.svg"),
                                  [this, alive](IconSubmenuButton& b) {
                                    return alive.expired() ? std::vector<QWidget*>{} : buildChildren(b);
                                  },
                                  ffi_, 32, this);
  row->addWidget(button_);
}

// Expired in the destructor body, before any member is destroyed, so a late callback finds the
// token dead and does not reach half-destroyed fields.
DisplayMenu::~DisplayMenu() { lifetime_.expire(); }

// Created on first use and then kept, so the window entry and the resolutions menu share one
// adjustor. Its callback leaves fullscreen through the function given to the constructor, if there
// is one.
ScreenAdjustor& DisplayMenu::screenAdjustor() {
  if (!screenAdjustor_) {
    auto leave = setFullscreen_;
    screenAdjustor_ = std::make_unique<ScreenAdjustor>(ffi_, [leave] {
      if (leave) leave(false);
    });
  }
  return *screenAdjustor_;
}

// Runs for each opening or rebuild of the menu. Entries that need answers from the session are
// added as empty sections first and filled by coroutines later.
std::vector<QWidget*> DisplayMenu::buildChildren(IconSubmenuButton& button) {
  std::vector<QWidget*> entries;
  if (!ffi_ || ffi_->closed() || !ffi_->core()) return entries;
  ShellContext& ctx = ffi_->shell();
  const bool isDefaultConn = ffi_->connType == models::ConnType::defaultConn;
  QPointer<IconSubmenuButton> b(&button);
  LifetimePtr<FFI> weak = ffi_;
  // Adds a placeholder at the current position and hands back a guarded pointer to it. The menu
  // order is thus fixed by these calls and not by which answer arrives first, and a fill that
  // finishes after the menu closed sees null.
  auto section = [&entries] {
    auto* s = new MenuSection;
    entries.push_back(s);
    return QPointer<MenuSection>(s);
  };

  entries.push_back(screenAdjustor().adjustWindow(ctx, this));
  // QCoro tasks start at the call and keep running after their Task object is dropped, so these
  // four fill their sections without being awaited here.
  auto view = fillViewStyle(section(), ffi_, b, customChosen_);
  auto scroll = fillScrollStyle(section(), ffi_, b);
  auto quality = fillRadioSubmenu(section(), weak, toolbarImageQuality(peerId_, weak), "Image Quality");
  auto codec = fillRadioSubmenu(section(), weak, toolbarCodec(weak), "Codec");
  (void)view, (void)scroll, (void)quality, (void)codec;
  if (isDefaultConn) {
    auto* resolutions = new ResolutionsMenu(peerId_, ffi_, screenAdjustor());
    // The first rebuild happens before the widget has a parent, a case that rebuild handles
    // specially when it sets visibility.
    resolutions->rebuild();
    entries.push_back(resolutions);
  }
  if (isDefaultConn && models::showVirtualDisplayMenu(*ffi_)) {
    LifetimeToken alive = lifetime_.token();
    entries.push_back(new SubmenuButton(getVirtualDisplayMenuChildren(ffi_, peerId_), qtr(*ffi_, "Virtual display"), ffi_));
  }
  if (isDefaultConn) {
    runDetached(fillChecks(section(), weak, toolbarCursor(peerId_, weak), /*dividerFirst=*/true));
  }
  entries.push_back(new MenuDivider(&ctx));
  runDetached(fillChecks(section(), weak, toolbarDisplayToggle(peerId_, weak), /*dividerFirst=*/false));
  if (isDefaultConn)
    for (QWidget* w : privacyModeEntries(*ffi_)) entries.push_back(w);
  return entries;
}

// ---- resolutions ----

ResolutionsMenu::ResolutionsMenu(std::string peerId, std::shared_ptr<FFI> ffi, ScreenAdjustor& adjustor, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)), adjustor_(adjustor) {
  setObjectName("resolutionsMenu");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The local size is read after the first frame, for the next build.
  LifetimeToken alive = lifetime_.token();
  // Queued so that the constructor returns first. Until the size has been read,
  // isRemoteResolutionFitLocal reports true and the "fit local" entry is left out.
  QMetaObject::invokeMethod(
      this,
      [this, alive] {
        if (!alive.expired()) readLocalResolution();
      },
      Qt::QueuedConnection);
}

ResolutionsMenu::~ResolutionsMenu() { lifetime_.expire(); }

// Finds the size of the local screen for the "fit local" entry. On Wayland it comes from the
// window's screen and the menu is rebuilt at once; elsewhere it comes from the core as JSON and is
// used by the next rebuild.
void ResolutionsMenu::readLocalResolution() {
  CorvexaImpl* core = ffi_->core();
  if (!core) return;
  if (core->mainCurrentIsWayland().value_or(false)) {
    // The screen that holds the window, as the window service reports it.
    QScreen* screen = window() ? window()->screen() : nullptr;
    if (!screen) {
      ffi_->log("Failed to get local resolution on Wayland: no screen");
      return;
    }
    const QRect frame = screen->geometry();
    localResolution_ = std::pair{frame.width(), frame.height()};
    rebuild();
    return;
  }
  // Cleared before parsing, so a failed read leaves no size rather than an outdated one.
  localResolution_.reset();
  const std::string text = core->mainGetMainDisplay().value_or("");
  if (text.empty()) return;
  auto parsed = base::parseStrict(text);
  if (!parsed || !parsed->is_object()) {
    ffi_->log("Failed to decode " + text + ", " + (parsed ? std::string("not an object") : parsed.error().message));
    return;
  }
  const auto w = parsed->find("w"), h = parsed->find("h");
  // A text such as {"w":1920,"h":1080} gives the pair 1920 and 1080. If either key is missing or
  // not usable as a whole number, no size is stored, as half a size could not be compared.
  const auto width = w != parsed->end() ? base::truncatedInt(*w) : std::nullopt;
  const auto height = h != parsed->end() ? base::truncatedInt(*h) : std::nullopt;
  if (width && height) localResolution_ = std::pair{*width, *height};
}

std::optional<ResolutionsMenu::RemoteSize> ResolutionsMenu::currentRemoteSize() const {
  const auto& model = ffi_->ffiModel();
  if (!model.rect) return std::nullopt;
  // The rect is divided by the display's scale to get the size that resolutions are compared with.
  // A rect of 3840 by 2160 at scale 2 gives 1920 by 1080, with fractions cut off.
  const double scale = model.peerInfo->scaleOfDisplay(model.peerInfo->currentDisplay);
  return RemoteSize{static_cast<int>(model.rect->width() / scale), static_cast<int>(model.rect->height() / scale)};
}

// Picks the remote resolution that equals the local screen. A virtual display takes the local size
// directly, while another display must list exactly that size; there is no nearest match.
std::optional<std::pair<int, int>> ResolutionsMenu::bestFit() const {
  if (!localResolution_) return std::nullopt;
  if (ffi_->ffiModel().isVirtualDisplayResolution()) return localResolution_;
  for (const auto& r : ffi_->ffiModel().peerInfo->resolutions)
    if (r.width == localResolution_->first && r.height == localResolution_->second) return std::pair{r.width, r.height};
  return std::nullopt;
}

bool ResolutionsMenu::isRemoteResolutionFitLocal() const {
  const auto fit = bestFit();
  // Returns true when there is no local size or no matching resolution. Nothing could be offered
  // then, so the caller leaves the entry out.
  if (!localResolution_ || !fit) return true;
  const auto current = currentRemoteSize();
  return current && current->width == fit->first && current->height == fit->second;
}

void ResolutionsMenu::_onChanged(std::optional<std::string> value) {
  const int display = ffi_->ffiModel().peerInfo->currentDisplay;
  // Index -1 means all displays are shown together, so there is no single display whose resolution
  // could be changed or remembered.
  if (display == -1) return;
  // Remembered per peer and display before the size is parsed. Choosing "custom" therefore stays
  // selected in the next rebuild even if its fields are still empty or equal the current size.
  ffi_->stateGlobal().setLastResolutionGroupValue(peerId_, display, value);
  if (!value) return;
  std::optional<int> w, h;
  auto number = [](const std::string& text) -> std::optional<int> {
    // Accepts digits only, so signs and spaces are refused. The limit of nine digits keeps
    // std::stoi from throwing: the largest value, 999999999, still fits in a 32-bit int.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(text);
  };
  if (*value == "custom") {
    // The custom size comes from the kept text, not from the line edits, since those are destroyed
    // and made again by each rebuild.
    w = number(customWidthText_.value_or(""));
    h = number(customHeightText_.value_or(""));
  } else if (const auto x = value->find('x'); x != std::string::npos && value->find('x', x + 1) == std::string::npos) {
    // Requires exactly one "x". "1920x1080" splits at position 4 into 1920 and 1080, while "1x2x3"
    // leaves both values empty and is dropped below.
    w = number(value->substr(0, x));
    h = number(value->substr(x + 1));
  }
  if (!w || !h) return;
  const auto current = currentRemoteSize();
  // Choosing the size already in use sends no request, which also spares the local window a
  // needless refit.
  if (current && current->width == *w && current->height == *h) return;
  changeResolution(*w, *h);
}

namespace {

// Second half of a resolution change, run after the delay. It resizes the local window unless the
// remote size differs from the request, or the window is fullscreen, maximized or gone.
QCoro::Task<void> fitWindowIfResized(LifetimePtr<FFI> weak, QPointer<QWidget> context, int width, int height) {
  auto s = weak.get();
  if (!s) co_return;
  const auto& rect = s->ffiModel().rect;
  // The remote rect must have taken exactly the requested size. If the peer refused the change or
  // another one came in between, the local window is left alone.
  if (!rect || static_cast<int>(rect->width()) != width || static_cast<int>(rect->height()) != height) co_return;
  if (s->stateGlobal().fullscreen.get()) co_return;
  // This coroutine owns its own adjustor, because the one in the display menu may be destroyed
  // with the menu while the checks below are still waiting.
  auto adjustor = std::make_shared<ScreenAdjustor>(s->shared_from_this(), [] {});
  // The window's: the session's aggregate may outlive it while it closes.
  const LifetimeToken windowAlive = s->shell().lifetime();
  s = nullptr;
  const bool canFit = co_await adjustor->isWindowCanBeAdjusted(context.data());
  if (!canFit || windowAlive.expired() || !context) co_return;
  const auto maximized = co_await guarded(windowAlive, adjustor->isWindowMaximized());
  // An unknown answer counts as maximized, so the window is not resized on a failed query.
  if (!context || maximized.value_or(true)) co_return;
  co_await adjustor->doAdjustWindow(context.data());
}

QCoro::Task<void> changeResolutionOf(LifetimePtr<FFI> weak, QPointer<QWidget> context, int width, int height) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  // The display index is read before the await, so the request goes to the display that was
  // current at the time of the choice even if the user switches meanwhile.
  const int display = s->ffiModel().peerInfo->currentDisplay;
  if (display == -1) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  ShellContext* ctx = &s->shell();
  // The window's: the session's aggregate may outlive it while it closes.
  const LifetimeToken windowAlive = ctx->lifetime();
  s = nullptr;
  co_await guarded(windowAlive, core->sessionChangeResolution(sessionId, display, width, height));
  if (weak.expired()) co_return;
  // The fit runs three seconds later whether or not the menu is still open.
  auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
  *holder = ctx->timers().singleShot(kResolutionFitDelay, [weak, context, width, height, holder] {
    runDetached(fitWindowIfResized(weak, context, width, height));
    // Breaks that ownership cycle. Resetting is queued because destroying the timer here would
    // destroy the callback while it is still running.
    QMetaObject::invokeMethod(qApp, [holder] { holder->reset(); }, Qt::QueuedConnection);
  });
}

}  // namespace

void ResolutionsMenu::changeResolution(int width, int height) {
  // The window checks later need a widget as context, and the parent is preferred to this one. It
  // is passed as a QPointer, so it reads as null once that widget is destroyed.
  runDetached(changeResolutionOf(ffi_, QPointer<QWidget>(parentWidget() ? parentWidget() : this), width, height));
}

void ResolutionsMenu::rebuild() {
  // The old submenu is removed before any early return below, so a menu that loses its session or
  // its choices does not keep stale entries.
  while (QLayoutItem* item = layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!ffi_ || !ffi_->core()) return;
  auto& model = ffi_->ffiModel();
  const auto& pi = *model.peerInfo;
  const int display = pi.currentDisplay;
  // The selection: kept while all displays are shown; "custom" when it was chosen last.
  if (display != -1) {
    const auto last = ffi_->stateGlobal().getLastResolutionGroupValue(peerId_, display);
    // "custom" is the one remembered value that is used. Any other selection is derived from the
    // actual remote size, so the checked radio follows changes made on the peer itself.
    if (last && *last == "custom") {
      groupValue_ = "custom";
    } else {
      // An unknown size falls back to a default one, and its text then normally matches none of
      // the listed radios, so none is checked.
      const auto size = currentRemoteSize().value_or(RemoteSize{});
      groupValue_ = std::to_string(size.width) + "x" + std::to_string(size.height);
    }
  }
  const bool virtualDisplay = model.isVirtualDisplayResolution();
  // Hidden without keyboard permission, while all displays are shown, or when there are fewer than
  // two resolutions to choose from. A virtual display is exempt from the count because its custom
  // row accepts a typed size.
  if (!model.keyboard() || (!virtualDisplay && pi.resolutions.size() < 2) || display == -1) {
    setVisible(false);
    return;
  }
  // Built before the open menu takes it, it has no parent yet: shown now it would become a
  // window of its own, which closes the open menu. The menu shows the entries it takes.
  if (parentWidget())
    setVisible(true);
  else
    setAttribute(Qt::WA_WState_ExplicitShowHide, false);
  std::vector<QWidget*> entries;
  LifetimeToken alive = lifetime_.token();
  const auto shown = pi.tryGetDisplayIfNotAllDisplay();
  bool special = false;
  // Offered when the original size is known, is not the one in use, and is still in the peer's
  // list.
  if (shown && model.isOriginalResolutionSet() && !model.isOriginalResolution() &&
      std::find(pi.resolutions.begin(), pi.resolutions.end(), models::Resolution{shown->originalWidth, shown->originalHeight}) !=
          pi.resolutions.end()) {
    // Copied by value into the handler, as the display entry may have been replaced by the time of
    // the press.
    const int w = shown->originalWidth, h = shown->originalHeight;
    entries.push_back(new MenuButton([this, alive, w, h] { if (!alive.expired()) changeResolution(w, h); },
                                     qtr(*ffi_, "resolution_original_tip") + QString(" %1x%2").arg(w).arg(h), ffi_));
    entries.back()->setObjectName("resolutionOriginal");
    special = true;
  }
  if (!isRemoteResolutionFitLocal()) {
    const auto local = localResolution_.value_or(std::pair{0, 0});
    entries.push_back(new MenuButton(
        [this, alive] {
          if (alive.expired()) return;
          // The fit is computed again at the press, because the local size or the peer's list may
          // have changed since the entry was built.
          if (const auto fit = bestFit()) changeResolution(fit->first, fit->second);
        },
        qtr(*ffi_, "resolution_fit_local_tip") + QString(" %1x%2").arg(local.first).arg(local.second), ffi_));
    entries.back()->setObjectName("resolutionFitLocal");
    special = true;
  }
  auto choose = [this, alive](const std::string& v) {
    if (!alive.expired()) _onChanged(v);
  };
  if (virtualDisplay) {
    const auto size = currentRemoteSize();
    // Makes one number field and links it to the members that outlive it. The text is captured by
    // reference to a member of this object, so the handler checks the lifetime token before
    // writing to it.
    auto field = [&](QPointer<QLineEdit>& kept, std::optional<std::string>& text, int initial) {
      auto* edit = new QLineEdit;
      // Typed text outlives a rebuild of the submenu.
      if (!text) text = size ? std::to_string(initial) : std::string();
      edit->setText(QString::fromStdString(*text));
      QObject::connect(edit, &QLineEdit::textChanged, edit, [alive, &text](const QString& now) {
        if (!alive.expired()) text = now.toStdString();
      });
      edit->setMaxLength(4);
      // Together with the length limit this allows zero to four digits, so the largest size is
      // 9999. An empty field is allowed while typing and is rejected in _onChanged.
      edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), edit));
      edit->setFixedWidth(42);
      edit->setFrame(false);
      edit->setTextMargins(3, 3, 3, 3);
      edit->setInputMethodHints(Qt::ImhDigitsOnly);
      kept = edit;
      return edit;
    };
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(qtr(*ffi_, "resolution_custom_tip") + " "));
    QLineEdit* w = field(customWidth_, customWidthText_, size ? size->width : 0);
    w->setObjectName("resolutionCustomWidth");
    line->addWidget(w);
    line->addWidget(new QLabel(" x "));
    QLineEdit* h = field(customHeight_, customHeightText_, size ? size->height : 0);
    h->setObjectName("resolutionCustomHeight");
    line->addWidget(h);
    // The row with both fields serves as the label of the radio. Pressing the radio sends
    // "custom", and _onChanged then takes the numbers from the kept texts.
    auto* custom = new RdoMenuButton<std::string>("custom", groupValue_, choose, row, ffi_, true);
    custom->setObjectName("resolutionCustom");
    entries.push_back(custom);
    special = true;
  }
  // Separates the original, fit and custom entries from the plain list, and is left out when there
  // are none of them.
  if (special) entries.push_back(new MenuDivider(&ffi_->shell()));
  for (const auto& r : pi.resolutions) {
    // Must be written the same way as groupValue_ above, since the radio is selected by comparing
    // the strings. A remote size of 1920 by 1080 checks the entry "1920x1080".
    const std::string value = std::to_string(r.width) + "x" + std::to_string(r.height);
    auto* entry = new RdoMenuButton<std::string>(value, groupValue_, choose, QString::fromStdString(value), ffi_, true);
    entry->setObjectName(QString::fromStdString("resolution_" + value));
    entries.push_back(entry);
  }
  auto* submenu = new SubmenuButton(std::move(entries), qtr(*ffi_, "Resolution"), ffi_);
  submenu->setObjectName("resolutionSubmenu");
  layout()->addWidget(submenu);
}

}  // namespace tarnwick::app::toolbar
