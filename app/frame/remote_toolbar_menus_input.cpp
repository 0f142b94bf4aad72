// The keyboard menu, the monitor menu and the display switch buttons.
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <QTransform>

#include "app/shell/themed_icon.h"
#include "app/shell/shared_state.h"
#include "app/shell/async_errors.h"
#include "app/shell/widgets/session_dialogs.h"
#include "app/frame/kb_layout_type_chooser.h"
#include "app/frame/remote_toolbar_menus.h"
#include "app/frame/remote_toolbar_menus_parts.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/models/session_display.h"
#include "app/models/session_shortcut_actions.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app::toolbar {

using models::FFI;

namespace {

// The name the stored input source is compared with. While it is selected, fillKeyboardModes
// narrows the list to a single keyboard mode.
constexpr const char* kInputSource2 = "Input source 2";

// The least version itself passes ("1.2.0" against "1.2.0" compares as 0). An empty version and a
// failed comparison both count as too old, so an entry that depends on the version is held back
// when in doubt.
bool peerVersionAtLeast(ShellContext& ctx, const std::string& version, const std::string& least) {
  if (version.empty()) return false;
  auto cmp = versionCmp(ctx, version, least);
  return cmp && *cmp >= 0;
}

// `key` is the mode as the core knows it, used for the support check and sent back on a choice;
// `label` is only the text handed to translation.
struct InputModeMenu {
  const char* key;
  const char* label;
};
// The array order is the order of the entries in the menu.
constexpr InputModeMenu kInputModes[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

// The strong reference is held only to read what the call needs and is dropped before each wait,
// so a pending answer does not keep a closed session alive. After the wait the session is looked
// up again through `weak`. The input model is brought up to date only once the core has handled
// the new mode.
QCoro::Task<void> setKeyboardMode(LifetimePtr<FFI> weak, std::string mode) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  co_await guarded(window, core->sessionSetKeyboardMode(sessionId, mode));
  auto again = weak.get();
  if (!again) co_return;
  auto updating = again->inputModel().updateKeyboardMode();
  again = nullptr;
  co_await guarded(window, std::move(updating));
}

// Three steps in a fixed order: the new source is stored first, then the keyboard mode is checked
// against it, and last the input model rereads the mode. Between the steps the session is released
// and looked up again, and the chain stops where the session has gone.
QCoro::Task<void> setInputSource(LifetimePtr<FFI> weak, std::string value) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  const LifetimeToken window = windowLifetime(*s);
  auto storing = s->stateGlobal().setInputSource(s->core(), s->sessionId(), value);
  s = nullptr;
  co_await guarded(window, std::move(storing));
  s = weak.get();
  if (!s) co_return;
  auto checking = s->ffiModel().checkDesktopKeyboardMode();
  s = nullptr;
  co_await guarded(window, std::move(checking));
  s = weak.get();
  if (!s) co_return;
  auto updating = s->inputModel().updateKeyboardMode();
  s = nullptr;
  co_await guarded(window, std::move(updating));
}

// Flips a session toggle and reads it back; a missing answer counts as `fallback`.
// Ends with the window (see windowLifetime), and so does the coroutine that awaits it.
QCoro::Task<bool> flipAndRead(LifetimePtr<FFI> weak, LifetimeToken window, CorvexaImpl* core, std::string sessionId,
                              std::string key, bool fallback) {
  // The core flips the option instead of setting it, so the wanted value is not taken as the
  // result. The option is read back, and the answer wins: if the caller wanted true and the core
  // now holds false, false is returned.
  co_await guarded(window, core->sessionToggleOption(sessionId, key));
  if (weak.expired()) co_return fallback;
  auto read = co_await guarded(window, core->sessionGetToggleOption(sessionId, key));
  co_return read && *read ? **read : fallback;
}

// Flips "view-only" and copies the value read back into the model. The cursor option is then only
// read, not flipped, so the model takes over whatever the core holds for it after the change.
QCoro::Task<void> changeViewMode(LifetimePtr<FFI> weak, bool value) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  const bool viewOnly = co_await flipAndRead(weak, window, core, sessionId, "view-only", value);
  if (auto again = weak.get()) again->ffiModel().setViewOnly(again->id, viewOnly);
  else co_return;
  auto cursor = co_await guarded(window, core->sessionGetToggleOption(sessionId, "show-my-cursor"));
  if (auto again = weak.get()) again->ffiModel().setShowMyCursor(cursor && *cursor ? **cursor : value);
}

// Works in up to two flips: the cursor option itself and then, only if it came out on and the
// session is not yet view-only, the view-only option. Turning the cursor off leaves view-only as
// it is.
QCoro::Task<void> changeShowMyCursor(LifetimePtr<FFI> weak, bool value) {
  auto s = weak.get();
  if (!s || !s->core()) co_return;
  CorvexaImpl* core = s->core();
  const std::string sessionId = s->sessionId();
  const LifetimeToken window = windowLifetime(*s);
  s = nullptr;
  const bool on = co_await flipAndRead(weak, window, core, sessionId, "show-my-cursor", value);
  s = weak.get();
  if (!s) co_return;
  s->ffiModel().setShowMyCursor(on);
  // Showing one's own cursor to the peer always makes the session view-only.
  if (!on || s->ffiModel().viewOnly) co_return;
  s = nullptr;
  // This is a flip, so the test of `viewOnly` above is what keeps it right: run on a session that
  // is already view-only, it would switch that off.
  const bool viewOnly = co_await flipAndRead(weak, window, core, sessionId, "view-only", value);
  if (auto again = weak.get()) again->ffiModel().setViewOnly(again->id, viewOnly);
}

// Fills the placeholder that buildChildren has already put in the submenu. The submenu can close
// while the core is answering, which deletes the section, hence the QPointer and the check after
// the wait. From there on nothing waits any more, so `s` may be held to the end.
QCoro::Task<void> fillKeyboardModes(QPointer<MenuSection> section, std::shared_ptr<FFI> ffi) {
  LifetimePtr<FFI> weak = ffi;
  CorvexaImpl* core = ffi->core();
  if (!core) co_return;
  const std::string sessionId = ffi->sessionId();
  const LifetimeToken window = windowLifetime(*ffi);
  ffi.reset();
  auto read = co_await guarded(window, core->sessionGetKeyboardMode(sessionId));
  auto s = weak.get();
  if (!section || !s) co_return;
  const std::string group = read && *read ? **read : std::string("legacy");
  auto supported = [&](const std::string& mode) { return core->sessionIsKeyboardModeSupported(sessionId, mode).value_or(false); };
  std::optional<std::string> only;
  // With this input source one mode is left, "map" before "legacy". If the peer supports neither,
  // `only` stays empty and the support check in the loop drops both, which leaves "translate" at
  // most.
  if (s->stateGlobal().getInputSource(core) == kInputSource2) {
    if (supported("map")) only = "map";
    else if (supported("legacy")) only = "legacy";
  }
  const bool wayland = s->ffiModel().peerInfo->isWayland();
  const bool viewOnly = s->ffiModel().viewOnly;
  std::vector<QWidget*> entries;
  for (const auto& mode : kInputModes) {
    const std::string key = mode.key;
    if (only && *only != key) continue;
    if (!supported(key)) continue;
    // A Wayland peer is offered "map" alone. Together with the narrowing above this can leave the
    // section empty: `only` is "legacy" just when "map" is unsupported.
    if (wayland && key != "map") continue;
    QString text = qtr(*s, mode.label);
    if (key == "translate") text += " beta";
    std::optional<std::function<void(const std::string&)>> change;
    // In a view-only session `change` stays empty: the entries still show which mode is set but
    // have nothing to run.
    if (!viewOnly)
      change = [weak](const std::string& v) {
        runDetached(setKeyboardMode(weak, v));
      };
    entries.push_back(new RdoMenuButton<std::string>(key, group, change, text, s, true));
  }
  section->fill(entries);
}

// The core describes its input sources as a JSON list of pairs, first the value to store, then the
// label to translate. An empty answer gives no entries, one that does not parse as a list is
// logged and gives none, and a malformed pair is skipped without losing the others.
std::vector<QWidget*> inputSourceEntries(FFI& ffi) {
  std::vector<QWidget*> entries;
  CorvexaImpl* core = ffi.core();
  const std::string text = core ? core->mainSupportedInputSource().value_or("") : std::string();
  if (text.empty()) return entries;
  base::StrictJsonOptions options;
  // The top level is a list, which the strict parser would otherwise refuse.
  options.requireObject = false;
  auto parsed = base::parseStrict(text, options);
  if (!parsed || !parsed->is_array()) {
    ffi.log("Failed to decode " + text + ", " + (parsed ? std::string("not a list") : parsed.error().message));
    return entries;
  }
  // A single source leaves nothing to choose. Returning before the divider is added keeps a stray
  // line out of the menu.
  if (parsed->size() < 2) return entries;
  const std::string group = ffi.stateGlobal().getInputSource(core);
  LifetimePtr<FFI> weak = ffi.weakRef();
  std::optional<std::function<void(const std::string&)>> change;
  if (!ffi.ffiModel().viewOnly)
    change = [weak](const std::string& v) {
      runDetached(setInputSource(weak, v));
    };
  entries.push_back(new MenuDivider(&ffi.shell()));
  for (const auto& pair : *parsed) {
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    entries.push_back(new RdoMenuButton<std::string>(pair[0].get<std::string>(), group, change,
                                                     qtr(ffi, pair[1].get<std::string>()), ffi.shared_from_this(), true));
  }
  return entries;
}

// An entry indented by 26 units.
QWidget* indented(QWidget* entry) {
  entry->setContentsMargins(26, 0, 0, 0);
  return entry;
}

}  // namespace

// Both callbacks capture `this` and test `alive` first, since the button and the model can hold
// them independently of this object's teardown. The listener's id is kept because the destructor
// needs it to unregister.
KeyboardMenu::KeyboardMenu(std::string peerId, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)) {
  setObjectName("toolbar-keyboard");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  LifetimeToken alive = lifetime_.token();
  button_ = new IconSubmenuButton(&ffi_->shell(), "Keyboard Settings", ToolbarIcon::ofAsset("assets/keyboard_mouse.svg"),
                                  [this, alive](IconSubmenuButton& b) {
                                    return alive.expired() ? std::vector<QWidget*>{} : buildChildren(b);
                                  },
                                  ffi_, 32, this);
  row->addWidget(button_);
  listener_ = ffi_->ffiModel().addListener([this, alive] {
    if (!alive.expired()) refresh();
  });
  setVisible(offered());
}

// Only a remote-desktop session with the keyboard permission has the menu.
bool KeyboardMenu::offered() const {
  return ffi_->connType == models::ConnType::defaultConn && ffi_->ffiModel().keyboard();
}

// The token expires first, so a callback that still arrives during teardown does nothing; after
// that the listener is taken off the model, which `ffi_` keeps reachable until the members are
// destroyed.
KeyboardMenu::~KeyboardMenu() {
  lifetime_.expire();
  ffi_->ffiModel().removeListener(listener_);
}

// Runs on each notification of the model. The parent test matters because Qt shows a widget
// without a parent as a window of its own.
void KeyboardMenu::refresh() {
  const bool keyboard = offered();
  if (keyboard != isVisible() && parentWidget()) setVisible(keyboard);
  if (!keyboard) return;
  // The open submenu follows permission and view-only changes made elsewhere.
  if (button_->menu()) {
    // The rebuild is queued so that it runs from the event loop and not inside the model's
    // notification. By then the button or its menu may be gone, so both are checked again.
    QPointer<IconSubmenuButton> b(button_);
    QMetaObject::invokeMethod(
        this,
        [b] {
          if (b && b->menu()) b->rebuild();
        },
        Qt::QueuedConnection);
  }
}

// Returns new widgets in menu order, without a parent, for the caller to place. Callbacks hold the
// session weakly and look it up when pressed, so an open menu does not prolong a session. Entries
// that may not be used in view-only mode are still listed, with an empty callback.
std::vector<QWidget*> KeyboardMenu::buildChildren(IconSubmenuButton&) {
  std::vector<QWidget*> entries;
  if (!ffi_ || ffi_->closed() || !ffi_->core() || !offered()) return entries;
  ShellContext& ctx = ffi_->shell();
  CorvexaImpl* core = ffi_->core();
  auto& model = ffi_->ffiModel();
  const auto& pi = *model.peerInfo;
  const bool viewOnly = model.viewOnly;
  LifetimePtr<FFI> weak = ffi_;

  // The section goes in empty to hold its place at the top; the modes arrive later, once the core
  // has answered.
  auto* modes = new MenuSection;
  entries.push_back(modes);
  runDetached(fillKeyboardModes(modes, ffi_));

  // An empty platform means there is no keyboard type to choose for this peer, and then both the
  // divider and the entry are left out.
  const std::string localPlatform = getLocalPlatformForKBLayoutType(pi.platform);
  if (!localPlatform.empty()) {
    entries.push_back(new MenuDivider(&ctx));
    std::optional<std::function<void()>> choose;
    if (!viewOnly)
      choose = [weak, localPlatform] {
        if (auto s = weak.get(); s && s->core()) (void)showKBLayoutTypeChooser(s->shell(), s->core(), localPlatform, s->dialogManager());
      };
    const QString label = qtr(*ffi_, "Local keyboard type") + ": " + QString::fromStdString(KBLayoutType(ctx)->get());
    auto* entry = new MenuButton(choose, label, ffi_, themedAssetIcon("settings"));
    entry->setObjectName("localKeyboardType");
    entries.push_back(entry);
  }
  for (QWidget* w : inputSourceEntries(*ffi_)) entries.push_back(w);
  entries.push_back(new MenuDivider(&ctx));

  std::optional<std::function<void(bool)>> viewMode;
  // The box is shown in any case with the current state, but it can be changed only with the
  // keyboard permission and a peer of at least 1.2.0. For a peer at 1.1.9 `viewMode` stays empty.
  if (peerVersionAtLeast(ctx, pi.version, "1.2.0") && model.keyboard())
    viewMode = [weak](bool v) {
      runDetached(changeViewMode(weak, v));
    };
  auto* view = new CkbMenuButton(viewOnly, viewMode, qtr(*ffi_, "View Mode"), ffi_);
  view->setObjectName("viewMode");
  entries.push_back(view);
  // Unlike the entries around it, this one keeps its callback in view-only mode: showing one's
  // cursor is what brings that mode about, so it must remain possible to switch it off there.
  if (pi.platform == "Windows" || pi.platform == "Mac OS" || pi.platform == "Linux") {
    auto* cursor = new CkbMenuButton(model.showMyCursor,
                                     [weak](bool v) {
                                       runDetached(changeShowMyCursor(weak, v));
                                     },
                                     qtr(*ffi_, "Show my cursor"), ffi_);
    cursor->setObjectName("showMyCursor");
    entries.push_back(indented(cursor));
  }
  entries.push_back(new MenuDivider(&ctx));

  // The closing divider depends on the list, since without toggles two dividers would follow each
  // other.
  const auto toggles = toolbarKeyboardToggles(*ffi_);
  for (const auto& item : toggles) entries.push_back(checkEntry(item, ffi_));
  if (!toggles.empty()) entries.push_back(new MenuDivider(&ctx));

  if (model.keyboard()) {
    std::optional<std::function<void()>> speed;
    if (!viewOnly)
      speed = [weak] {
        if (auto s = weak.get()) trackpadSpeedDialog(s->sessionId(), *s);
      };
    auto* entry = new MenuButton(speed, qtr(*ffi_, "Trackpad speed"), ffi_);
    entry->setObjectName("trackpadSpeed");
    entries.push_back(indented(entry));
  }

  if (pi.platform == "Android" && peerVersionAtLeast(ctx, pi.version, "1.2.7")) {
    entries.push_back(new MenuDivider(&ctx));
    // Pairs each button's label with the call it makes on the input model. The calls' results are
    // dropped on purpose by the casts to void.
    const std::pair<const char*, std::function<void(models::InputModel&)>> actions[] = {
        {"Back", [](models::InputModel& in) { (void)in.onMobileBack(); }},
        {"Home", [](models::InputModel& in) { (void)in.onMobileHome(); }},
        {"Apps", [](models::InputModel& in) { (void)in.onMobileApps(); }},
        {"Volume up", [](models::InputModel& in) { (void)in.onMobileVolumeUp(); }},
        {"Volume down", [](models::InputModel& in) { (void)in.onMobileVolumeDown(); }},
        {"Power", [](models::InputModel& in) { (void)in.onMobilePower(); }},
    };
    for (const auto& [text, run] : actions) {
      // A copy, because the button keeps its callback long after the table has gone out of scope.
      auto act = run;
      entries.push_back(new MenuButton([weak, act] {
        if (auto s = weak.get()) act(s->inputModel());
      }, qtr(*ffi_, text), ffi_));
    }
  }
  (void)core;
  return entries;
}

// ---- displays ----

void chooseMonitor(FFI& ffi, int index, bool updateCursorPos) {
  const auto& pi = *ffi.ffiModel().peerInfo;
  CorvexaImpl* core = ffi.core();
  // A failed call, a missing answer and a missing core all count as "not individual", so the
  // display then opens in this tab.
  const auto individual = core ? core->sessionGetDisplaysAsIndividualWindows(ffi.sessionId()) : BridgeResult<std::optional<std::string>>{};
  if (pi.isSupportMultiUiSession && individual && *individual && **individual == "Y") {
    models::openMonitorInNewTabOrWindow(ffi, index, ffi.id, std::nullopt);
    return;
  }
  models::openMonitorInTheSameTab(index, ffi, /*recordSelection=*/true, updateCursorPos);
}

MonitorCycle::MonitorCycle(std::string peerId, std::shared_ptr<FFI> ffi) : peerId_(std::move(peerId)), ffi_(std::move(ffi)) {}

// The shared state for this peer comes first, as it is also what followDisplays listens to; the
// peer info serves only while no such state exists.
int MonitorCycle::current() const {
  const auto holder = CurrentDisplayState::find(ffi_->shell(), peerId_);
  return holder ? holder->get() : ffi_->ffiModel().peerInfo->currentDisplay;
}
int MonitorCycle::total() const { return static_cast<int>(ffi_->ffiModel().peerInfo->displays.get().size()); }
bool MonitorCycle::inRange() const { return current() >= 0 && current() < total(); }
std::string MonitorCycle::label() const { return inRange() ? std::to_string(current() + 1) : "*"; }
std::string MonitorCycle::tooltip() const {
  return translate(ffi_->shell(), "Switch display") + " (" + label() + "/" + std::to_string(total()) + ")";
}

// With three displays, index 0 gives 1, index 2 gives (3 % 3 + 3) % 3 = 0, and -1 gives 0. With
// one display or none there is nothing to step to, and returning early also avoids a division by
// zero.
void MonitorCycle::next() {
  const int n = total();
  if (n <= 1) return;
  const int target = inRange() ? ((current() + 1) % n + n) % n : 0;
  chooseMonitor(*ffi_, target, /*updateCursorPos=*/false);
}

// Scales the rectangle around all displays to 24 units in height and adds a margin of 4 on each
// side. Two 1920x1080 displays side by side give k = 24 / 1080, boxes of about 42.7 by 24, the
// second one starting at about 46.7, and a map of about 93.3 by 32.
std::optional<MonitorMap> monitorMapOf(const FFI& ffi) {
  const auto& model = ffi.ffiModel();
  const auto r = model.globalDisplaysRect();
  // The height is a divisor below, so an empty rectangle gives no map.
  if (!r || r->height() <= 0) return std::nullopt;
  const double k = 32.0 / r->height() * 0.75;
  const double m = (32.0 - r->height() * k) / 2;
  MonitorMap map;
  for (const auto& d : model.peerInfo->displays.get()) {
    // The size is divided by the display's scale, so 3840 pixels at scale 2 count as 1920. A scale
    // of 1 or less, zero included, is taken as 1. Subtracting the rectangle's origin below keeps
    // displays at negative coordinates inside the map.
    const double s = d.scale > 1 ? d.scale : 1.0;
    const int w = static_cast<int>(d.width / s), h = static_cast<int>(d.height / s);
    map.boxes.push_back(MonitorBox{(d.x - r->left) * k + m, (d.y - r->top) * k + m, w * k, h * k});
  }
  map.width = r->width() * k + 2 * m;
  map.height = r->height() * k + 2 * m;
  return map;
}

namespace {

// The display map: one box per display, the current one filled, each numbered.
QPixmap monitorMapPixmap(const FFI& ffi, const MonitorMap& map, int current, QColor fill) {
  // The picture has two pixels per unit while all drawing below stays in units: a map 93.3 wide
  // becomes 187 pixels by 64.
  const double dpr = 2;
  QPixmap pixmap(QSize(static_cast<int>(std::ceil(map.width * dpr)), static_cast<int>(32 * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double top = (32 - map.height) / 2;
  (void)ffi;
  for (size_t i = 0; i < map.boxes.size(); ++i) {
    const auto& b = map.boxes[i];
    const QRectF box(b.left, top + b.top, b.width, b.height);
    // While all displays are shown `current` is -1, which matches no index, so no box is filled.
    const bool isCurrent = static_cast<int>(i) == current;
    // Set anew for each box, because the pen is changed for the number further down.
    p.setPen(QPen(QColor(0xFF9E9E9E), 1));
    p.setBrush(isCurrent ? fill : QColor(Qt::white));
    p.drawRect(box);
    QFont font;
    font.setBold(true);
    // The number takes 65% of the shorter side, 15 pixels in a box of 42.7 by 24. Qt accepts only
    // sizes above zero, hence the lower limit for tiny boxes.
    font.setPixelSize(std::max(1, static_cast<int>(0.65 * std::min(b.width, b.height))));
    p.setFont(font);
    p.setPen(isCurrent ? QColor(Qt::white) : QColor(ToolbarTheme::inactiveColor));
    p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
  }
  return pixmap;
}

// An asset drawn in a colour with a number over it.
QPixmap numberedIcon(ShellContext& ctx, const std::string& asset, int size, QColor tint, const QString& text, int fontSize,
                     QColor ink, double lift) {
  const double dpr = 2;
  QPixmap pixmap(QSize(static_cast<int>(size * dpr), static_cast<int>(size * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer svg(QString::fromStdString(ctx.assetsRoot + "/" + asset));
  // If the asset cannot be loaded the pixmap stays transparent. The tint then has nothing to
  // cover, and only the number is drawn.
  if (svg.isValid()) svg.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the shape of what is already painted and replaces its colour with the tint. The
  // normal mode has to be restored before the text, which would otherwise be cut to the icon's
  // shape.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), tint);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QFont font;
  font.setBold(true);
  font.setPixelSize(fontSize);
  p.setFont(font);
  p.setPen(ink);
  // Moving the rectangle up moves the centre of the text: with size 32 and lift 2 it lies at 14
  // instead of 16.
  p.drawText(QRectF(0, -lift, size, size), Qt::AlignCenter, text);
  return pixmap;
}

// The display buttons, in the toolbar row or in the submenu.
std::vector<QWidget*> buildMonitorList(std::shared_ptr<FFI> ffi, bool inToolbarRow, int quarterTurns) {
  std::vector<QWidget*> out;
  ShellContext& ctx = ffi->shell();
  const auto& pi = *ffi->ffiModel().peerInfo;
  const int total = static_cast<int>(pi.displays.get().size());
  MonitorCycle cycle(ffi->id, ffi);
  const int current = cycle.current();
  LifetimePtr<FFI> weak = ffi;
  // Makes the handler for one button. The handler is needed before the button exists, so it gets a
  // shared slot that is filled once the button has been made; the slot reads null again after the
  // button is deleted.
  auto press = [weak, inToolbarRow](int index, std::shared_ptr<QPointer<QWidget>> self) {
    return [weak, inToolbarRow, index, self] {
      auto s = weak.get();
      if (!s) return;
      if (!inToolbarRow) {
        menuDismissCallback(weak);
        // A choice in the submenu closes it, as its entries do.
        for (QWidget* p = self->data(); p; p = p->parentWidget())
          if (auto* panel = dynamic_cast<ToolbarMenuPanel*>(p)) {
            panel->closeAll();
            break;
          }
      }
      // The current display is looked up at the time of the press, as it may have changed since
      // the list was built. Pressing the current one does nothing further, though a submenu has
      // already closed by then.
      MonitorCycle c(s->id, s->shared_from_this());
      if (index == c.current()) return;
      chooseMonitor(*s, index, /*updateCursorPos=*/!inToolbarRow);
    };
  };
  std::vector<int> indices;
  for (int i = 0; i < total; ++i) indices.push_back(i);
  // -1 stands for all displays and comes last: three displays give 0, 1, 2, -1. With a single
  // display it would show the same thing twice.
  if (pi.isSupportMultiUiSession && total > 1) indices.push_back(-1);
  for (int index : indices) {
    const bool isCurrent = index == current;
    IconMenuButton::Options o;
    QPixmap picture;
    int width = 32;
    // The button for all displays carries the map in place of a numbered screen and takes its
    // width from it. Without a map it is left out.
    if (index == -1) {
      const auto map = monitorMapOf(*ffi);
      if (!map) continue;
      picture = monitorMapPixmap(*ffi, *map, current, QColor(ToolbarTheme::blueColor));
      width = static_cast<int>(std::ceil(map->width));
    } else {
      picture = numberedIcon(ctx, "assets/screen.svg", 32, Qt::white, QString::number(index + 1), 12,
                             isCurrent ? QColor(ToolbarTheme::blueColor) : QColor(ToolbarTheme::inactiveColor), 2);
    }
    o.icon = ToolbarIcon::of(QIcon(picture));
    if (!inToolbarRow) o.tooltip = index == -1 ? "All monitors" : "#{" + std::to_string(index + 1) + "} monitor";
    o.color = QColor(isCurrent ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor);
    o.hoverColor = QColor(isCurrent ? ToolbarTheme::hoverBlueColor : ToolbarTheme::hoverInactiveColor);
    // Empty until the button exists; the handler made on the next line shares it and uses it to
    // find the panel to close.
    auto self = std::make_shared<QPointer<QWidget>>();
    o.onPressed = press(index, self);
    o.topLevel = false;
    o.width = width;
    auto* b = new IconMenuButton(&ctx, std::move(o));
    b->setQuarterTurns(quarterTurns);
    *self = b;
    b->setObjectName(QString("monitor_%1").arg(index));
    out.push_back(b);
  }
  return out;
}

// A row of buttons, or the column that the row turned by `quarterTurns` becomes: a quarter
// turn clockwise puts its first button on top, three quarters at the bottom.
QWidget* rowOf(const std::vector<QWidget*>& items, int quarterTurns = 0) {
  // The result has no parent yet. The layout makes the items children of the row, so deleting the
  // row deletes them too.
  auto* row = new QWidget;
  QBoxLayout::Direction direction = QBoxLayout::LeftToRight;
  if (quarterTurns == 1) direction = QBoxLayout::TopToBottom;
  if (quarterTurns == 3) direction = QBoxLayout::BottomToTop;
  auto* line = new QBoxLayout(direction, row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  for (QWidget* w : items) line->addWidget(w);
  return row;
}

// Listens to the peer's current display and displays while `owner` lives.
std::vector<std::function<void()>> followDisplays(QWidget* owner, FFI& ffi, const std::string& peerId, std::function<void()> refresh,
                                                  bool privacyToo = false) {
  // Each entry undoes one registration; the owner keeps the list and runs it in its destructor.
  // The entries hold the session and the shared states weakly, so they do nothing for those that
  // have already gone.
  std::vector<std::function<void()>> undo;
  QPointer<QWidget> self(owner);
  // The refresh is queued and not run inside the notification. It deletes the owner's buttons, and
  // a press on one of them can be what changed the display, so an immediate refresh could delete a
  // button whose handler is still running.
  auto later = [self, refresh] {
    QMetaObject::invokeMethod(
        self.data(),
        [self, refresh] {
          if (self) refresh();
        },
        Qt::QueuedConnection);
  };
  LifetimePtr<FFI> weak = ffi.weakRef();
  if (auto holder = CurrentDisplayState::find(ffi.shell(), peerId)) {
    const int id = holder->listen([later](const int&) { later(); });
    std::weak_ptr<Reactive<int>> h = holder;
    undo.push_back([h, id] {
      if (auto l = h.lock()) l->unlisten(id);
    });
  }
  const int id = ffi.ffiModel().peerInfo->displays.addListener(later);
  undo.push_back([weak, id] {
    if (auto s = weak.get()) s->ffiModel().peerInfo->displays.removeListener(id);
  });
  if (privacyToo)
    if (auto holder = PrivacyModeState::find(ffi.shell(), peerId)) {
      const int pid = holder->listen([later](const std::string&) { later(); });
      std::weak_ptr<Reactive<std::string>> h = holder;
      undo.push_back([h, pid] {
        if (auto l = h.lock()) l->unlisten(pid);
      });
    }
  return undo;
}

// Deletes the widgets at once, not through deleteLater, so it must not be reached from a handler
// of one of them. `w` must already have a layout, which is why the constructors set theirs before
// the first refresh.
void clearLayout(QWidget* w) {
  while (QLayoutItem* item = w->layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

MonitorMenu::MonitorMenu(std::string peerId, std::shared_ptr<FFI> ffi, ToolbarEdge edge, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)), edge_(edge) {
  // The left edge turns the menu by 90 degrees clockwise, the right edge by 270; the other edges
  // leave it upright.
  quarterTurns_ = edge == ToolbarEdge::left ? 1 : edge == ToolbarEdge::right ? 3 : 0;
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  unlisten_ = followDisplays(this, *ffi_, peerId_, [this] { refresh(); });
  refresh();
}

MonitorMenu::~MonitorMenu() {
  lifetime_.expire();
  for (auto& u : unlisten_) u();
}

void MonitorMenu::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

// Builds the content from scratch. Without a core, or while no map can be made, the widget stays
// empty until a later change of the displays brings another refresh.
void MonitorMenu::refresh() {
  clearLayout(this);
  inner_ = nullptr;
  CorvexaImpl* core = ffi_->core();
  if (!core) return;
  // On a side edge the menu turns as a whole: its buttons with everything on them.
  if (core->mainGetUserDefaultOption("show_monitors_toolbar").value_or("") == "Y") {
    inner_ = rowOf(buildMonitorList(ffi_, /*inToolbarRow=*/true, quarterTurns_), quarterTurns_);
    layout()->addWidget(inner_);
    return;
  }
  const auto map = monitorMapOf(*ffi_);
  if (!map) return;
  MonitorCycle cycle(peerId_, ffi_);
  // The current display is marked here in black at 97 of 255, about 38% opaque, not in the blue of
  // the display buttons.
  const QPixmap icon = monitorMapPixmap(*ffi_, *map, cycle.current(), QColor(0, 0, 0, 97));
  LifetimePtr<FFI> weak = ffi_;
  // Runs when the submenu is built, not here, so it reads the displays and the window option as
  // they are then. The list inside stays unturned even when the toolbar button is turned.
  auto getter = [weak](IconSubmenuButton&) {
    std::vector<QWidget*> panel;
    auto s = weak.get();
    if (!s) return panel;
    panel.push_back(rowOf(buildMonitorList(s->shared_from_this(), /*inToolbarRow=*/false, 0)));
    if (s->ffiModel().peerInfo->isSupportMultiUiSession) {
      panel.push_back(new MenuDivider(&s->shell()));
      const auto current = s->core() ? s->core()->sessionGetDisplaysAsIndividualWindows(s->sessionId())
                                     : BridgeResult<std::optional<std::string>>{};
      auto* choose = new CkbMenuButton(current && *current && **current == "Y",
                                       [weak](bool v) {
                                         auto s2 = weak.get();
                                         if (!s2 || !s2->core()) return;
                                         runDetached(s2->core()->sessionSetDisplaysAsIndividualWindows(s2->sessionId(), v ? "Y" : "N"));
                                       },
                                       qtr(*s, "Show displays as individual windows"), s);
      choose->setObjectName("chooseDisplayBehavior");
      panel.push_back(choose);
    }
    return panel;
  };
  // The map's width rounded up plus 12 units of room: 93.3 becomes 94, the button 106.
  const int width = static_cast<int>(std::ceil(map->width)) + 12;
  auto* button = new IconSubmenuButton(&ffi_->shell(), "Select Monitor", ToolbarIcon::of(QIcon(icon)), getter, ffi_, width);
  button->setObjectName("selectMonitor");
  button->setQuarterTurns(quarterTurns_);
  // Built again when the displays change: its submenu still opens away from the edge.
  button->setDockedEdge(edge_);
  inner_ = button;
  layout()->addWidget(inner_);
}

MainMonitorSwitchButton::MainMonitorSwitchButton(std::string peerId, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  unlisten_ = followDisplays(this, *ffi_, peerId_, [this] { refresh(); });
  refresh();
}

MainMonitorSwitchButton::~MainMonitorSwitchButton() {
  for (auto& u : unlisten_) u();
}

// With fewer than two displays the widget stays in place but empty. The handler copies the peer's
// id and holds the session weakly, so it does not depend on this object.
void MainMonitorSwitchButton::refresh() {
  clearLayout(this);
  inner_ = nullptr;
  MonitorCycle cycle(peerId_, ffi_);
  if (cycle.total() < 2) return;
  IconMenuButton::Options o;
  o.icon = ToolbarIcon::of(QIcon(numberedIcon(ffi_->shell(), "assets/display_switcher.svg", 32, Qt::white,
                                              QString::fromStdString(cycle.label()), 11, Qt::black, 2)));
  o.tooltip = cycle.tooltip();
  o.color = QColor(ToolbarTheme::blueColor);
  o.hoverColor = QColor(ToolbarTheme::hoverBlueColor);
  LifetimePtr<FFI> weak = ffi_;
  const std::string peer = peerId_;
  o.onPressed = [weak, peer] {
    if (auto s = weak.get()) MonitorCycle(peer, s->shared_from_this()).next();
  };
  auto* button = new IconMenuButton(&ffi_->shell(), std::move(o));
  button->setObjectName("mainMonitorSwitch");
  inner_ = button;
  layout()->addWidget(inner_);
}

MinimizedMonitorSwitchButton::MinimizedMonitorSwitchButton(std::string peerId, std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Privacy mode is followed as well, because refresh decides by it whether the button may be
  // shown.
  unlisten_ = followDisplays(this, *ffi_, peerId_, [this] { refresh(); }, /*privacyToo=*/true);
  refresh();
}

MinimizedMonitorSwitchButton::~MinimizedMonitorSwitchButton() {
  for (auto& u : unlisten_) u();
}

void MinimizedMonitorSwitchButton::refresh() {
  clearLayout(this);
  inner_ = nullptr;
  ShellContext& ctx = ffi_->shell();
  MonitorCycle cycle(peerId_, ffi_);
  // An option that cannot be read counts as off. The options themselves are not listened to here;
  // they are read again at each refresh.
  if (!mainGetLocalBoolOptionSync(ctx, "allow-monitor-switch-main-toolbar").value_or(false) ||
      !mainGetLocalBoolOptionSync(ctx, "allow-monitor-switch-min-toolbar").value_or(false) || cycle.total() <= 1) {
    setVisible(false);
    return;
  }
  const auto privacy = PrivacyModeState::find(ctx, peerId_);
  // While privacy mode is on, the button stays only if switching displays is allowed for this peer
  // in the mode now active.
  if (privacy && !privacy->get().empty() && !models::allowDisplaySwitchInPrivacyMode(*ffi_->ffiModel().peerInfo, privacy->get())) {
    setVisible(false);
    return;
  }
  auto* button = new QToolButton;
  button->setObjectName("minimizedMonitorSwitch");
  button->setAutoRaise(true);
  button->setIcon(QIcon(numberedIcon(ctx, "assets/display_switcher.svg", 20, QColor(ToolbarTheme::blueColor),
                                     QString::fromStdString(cycle.label()), 9, Qt::white, 1)));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(QString::fromStdString(cycle.tooltip()));
  button->setStyleSheet("QToolButton { padding: 0; margin: 0; border: none; min-width: 0; min-height: 0; }"
                        "QToolButton:hover { background: rgba(44, 140, 255, 38); }");
  LifetimePtr<FFI> weak = ffi_;
  const std::string peer = peerId_;
  // The button is also the context of the connection, so Qt drops the connection when refresh
  // deletes the button.
  QObject::connect(button, &QToolButton::clicked, button, [weak, peer] {
    if (auto s = weak.get()) MonitorCycle(peer, s->shared_from_this()).next();
  });
  inner_ = button;
  layout()->addWidget(inner_);
  // Needed because an earlier refresh may have hidden the widget.
  setVisible(true);
}

}  // namespace tarnwick::app::toolbar
