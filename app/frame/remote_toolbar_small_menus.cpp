// The toolbar's small menus: pin, mobile actions, control actions, chat, voice call,
// recording and close.
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/native/soft_assert.h"
#include "app/shell/common.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/audio_input.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/views/keyboard_shortcuts/display.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/frame/toolbar.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/toolbar_state.h"
#include "app/window/links.h"
#include "app/models/chat_model.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/recording_model.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app::toolbar {

namespace {

// Null without a session, and the callers below take a null shell as "show the untranslated text,
// with no theme colours".
ShellContext* shellOf(const std::shared_ptr<models::FFI>& ffi) { return ffi ? ffi->window().shell() : nullptr; }

// The theme constants carry their alpha in the QRgb value; the plain QColor(QRgb) constructor
// would drop it.
QColor rgba(QRgb v) { return QColor::fromRgba(v); }

// Device names of the voice-call menu are cut to this width.
constexpr int kDeviceNameWidth = 250;

// Ends the session's voice call, or withdraws the request for one.
void closeVoiceCall(const LifetimePtr<models::FFI>& weak) {
  // A press can come after the session or its core went, so both are looked up at the moment of
  // the press and a missing one makes it do nothing.
  auto s = weak.get();
  if (!s || !s->core()) return;
  runDetached(s->core()->sessionCloseVoiceCall(s->sessionId()));
}

// A holder of one button that can be swapped when what it shows changes.
QBoxLayout* holderLayout(QWidget* holder) {
  // Making the box with the holder as its parent installs it as the holder's layout, which
  // replaceButton later reaches through layout().
  auto* box = new QBoxLayout(QBoxLayout::LeftToRight, holder);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  return box;
}

// Puts next in the holder in place of current and returns it with its own type, so a caller can
// store it in a typed field. With a null next the holder is left empty and hidden, so it takes no
// room in the toolbar.
template <class Button>
Button* replaceButton(QWidget* holder, QWidget*& current, Button* next) {
  if (current) {
    // The swap can be set off by the old button's own press, so that button must outlive its
    // handler: it is hidden now, which takes it out of the layout's reckoning, and deleted once
    // control is back in the event loop.
    current->hide();
    current->deleteLater();
  }
  current = next;
  if (next) holder->layout()->addWidget(next);
  holder->setVisible(next != nullptr);
  holder->adjustSize();
  return next;
}

// A one-line label that cuts its text with an ellipsis when it gets less room than it needs.
class ElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // A plain QLabel asks for at least the width of its text, and the layout would then never make
  // it narrow enough to be cut. A minimum width of 0 allows that; the height stays that of the
  // label.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // The text is cut anew on each paint and text() keeps the whole of it, so a label that gets
  // wider shows more again. The pen comes from the palette, because controlLabel sets the hint
  // colour there.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

// The label of a control entry: its text, and 16 pixels to its right the key combination
// bound to its action in the hint colour, cut with an ellipsis.
QWidget* controlLabel(ShellContext* ctx, const MenuLabel& child, const std::optional<std::string>& actionId) {
  const std::string text = child.current();
  // Handled as a QLabel below, so toolbarMenuLabel has to go on returning one.
  QWidget* label = toolbarMenuLabel(QString::fromStdString(text));
  if (child.reactive) {
    auto reactive = child.reactive;
    // The text can change while the menu is open. The listener holds the label through a QPointer,
    // which turns null when the label is deleted, and the destroyed signal then takes the listener
    // off the reactive value.
    QPointer<QLabel> shown = static_cast<QLabel*>(label);
    const int id = reactive->listen([shown](const std::string& now) {
      if (shown) shown->setText(QString::fromStdString(now));
    });
    QObject::connect(label, &QObject::destroyed, [reactive, id] { reactive->unlisten(id); });
  }
  std::optional<std::string> keys;
  if (ctx && actionId) keys = ShortcutDisplay::formatFor(*ctx, *actionId);
  // Without a shell, an action id or a bound combination there is nothing to put beside the text,
  // so the label goes out alone and no row is built.
  if (!keys) return label;
  auto* row = new QWidget;
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(16);
  // Label and hint have the same stretch, so they share the row's spare width evenly. When room is
  // short the hint can shrink to nothing, and its tooltip still gives the whole combination.
  box->addWidget(label, 1);
  auto* hint = new ElidedLabel;
  hint->setObjectName("toolbar-shortcut-hint");
  QFont small = hint->font();
  if (ctx) small.setPointSizeF(ctx->theme().current().bodySmall.size);
  hint->setFont(small);
  if (ctx) {
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(ctx->theme().current().hintColor));
    hint->setPalette(pal);
  }
  const QString keyText = QString::fromStdString(*keys);
  hint->setText(keyText);
  hint->setToolTip(keyText);
  hint->setWordWrap(false);
  hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  box->addWidget(hint, 1);
  return row;
}

}  // namespace

// ---- pin ----

PinMenu::PinMenu(ShellContext* ctx, std::shared_ptr<ToolbarState> state, QWidget* parent)
    : QWidget(parent), ctx_(ctx), state_(std::move(state)) {
  setObjectName("toolbar-pin");
  holderLayout(this);
  // The listener holds a bare this, so the destructor must take it off. Later changes of the pin
  // arrive through it, while the first button is built by the direct call below.
  watcher_ = state_->pin.listen([this](const bool&) { rebuild(); });
  rebuild();
}

// state_ is a shared pointer held by this menu, so the pin value is still there to unlisten from,
// even if the toolbar has let go of it.
PinMenu::~PinMenu() { state_->pin.unlisten(watcher_); }

// Icon, tooltip and colours are fixed when an IconMenuButton is made, so each change of the pin
// makes a new button instead of altering the old one.
void PinMenu::rebuild() {
  const bool pinned = state_->pin.get();
  IconMenuButton::Options o;
  o.icon = ToolbarIcon::ofAsset(pinned ? "assets/pinned.svg" : "assets/unpinned.svg");
  o.tooltip = pinned ? "Unpin Toolbar" : "Pin Toolbar";
  o.color = rgba(pinned ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor);
  o.hoverColor = rgba(pinned ? ToolbarTheme::hoverBlueColor : ToolbarTheme::hoverInactiveColor);
  // The handler holds the state weakly, so a button waiting for its deferred deletion does not
  // keep the toolbar's state alive.
  std::weak_ptr<ToolbarState> weak = state_;
  o.onPressed = [weak] {
    if (auto s = weak.lock()) s->switchPin();
  };
  // replaceButton takes a reference to a QWidget pointer, to which the typed field cannot bind. A
  // local copy goes in, and the field is set from the return value.
  QWidget* current = button_;
  button_ = replaceButton(this, current, new IconMenuButton(ctx_, std::move(o)));
}

// ---- mobile actions ----

MobileActionMenu::MobileActionMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
  setObjectName("toolbar-mobile-actions");
  holderLayout(this);
  // Decided once, at construction: for a peer on another platform the holder stays hidden and
  // empty, and no listener is registered.
  if (ffi_->ffiModel().peerInfo->platform != "Android") {
    hide();
    return;
  }
  watcher_ = ffi_->dialogManager().mobileActionsOverlayVisible.listen([this](const bool&) { rebuild(); });
  rebuild();
}

MobileActionMenu::~MobileActionMenu() {
  // Only the Android path of the constructor registers a listener, so there may be none to remove.
  if (watcher_) ffi_->dialogManager().mobileActionsOverlayVisible.unlisten(watcher_);
}

void MobileActionMenu::rebuild() {
  const bool shown = ffi_->dialogManager().mobileActionsOverlayVisible.get();
  IconMenuButton::Options o;
  o.icon = ToolbarIcon::ofAsset("assets/actions_mobile.svg");
  o.tooltip = "Mobile Actions";
  o.color = rgba(shown ? ToolbarTheme::blueColor : ToolbarTheme::inactiveColor);
  o.hoverColor = rgba(shown ? ToolbarTheme::hoverBlueColor : ToolbarTheme::hoverInactiveColor);
  LifetimePtr<models::FFI> weak = ffi_;
  o.onPressed = [weak] {
    // The overlay's state is read at the press and not taken from shown, so the press flips what
    // is true then, even if the overlay was switched elsewhere.
    if (auto s = weak.get()) s->dialogManager().setMobileActionsOverlayVisible(!s->dialogManager().mobileActionsOverlayVisible.get());
  };
  QWidget* current = button_;
  button_ = replaceButton(this, current, new IconMenuButton(shellOf(ffi_), std::move(o)));
}

// ---- control actions ----

ControlMenu::ControlMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)) {
  setObjectName("toolbar-control");
  auto* box = holderLayout(this);
  ShellContext* ctx = shellOf(ffi_);
  LifetimePtr<models::FFI> weak = ffi_;
  const std::string peer = peerId_;
  // Builds the entries anew on each call, so they follow the session's state at that time. It
  // captures copies and a weak session and not this, so it does not depend on the menu object.
  auto getter = [weak, peer, ctx](IconSubmenuButton& button) {
    std::vector<QWidget*> entries;
    auto session = weak.get();
    // A session that has gone gives an empty menu.
    if (!session) return entries;
    for (const auto& item : toolbarControls(&button, peer, *session)) {
      if (item.divider) {
        entries.push_back(new MenuDivider(ctx));
        continue;
      }
      // An item without an action is passed on as an empty optional and not as a function that
      // does nothing, so the button can tell the two apart.
      std::optional<std::function<void()>> pressed;
      if (item.onPressed) {
        // Copied out of item, which belongs to the list this loop walks, while the entry and its
        // handler live on after the loop.
        auto action = item.onPressed;
        pressed = [action] {
          runDetached(action());
        };
      }
      QIcon trailing;
      // An item may have a trailing icon record with no asset; it then gets no picture, but its
      // action is still attached below.
      if (item.trailingIcon && !item.trailingIcon->asset.empty())
        trailing = QIcon(toolbarIconPixmap(ctx, ToolbarIcon::ofAsset(item.trailingIcon->asset), 16, toolbarMenuInk(ctx)));
      auto* entry = new MenuButton(pressed, controlLabel(ctx, item.child, item.actionId), weak, trailing);
      // The trailing icon has an action of its own, apart from the one that runs when the entry
      // itself is pressed.
      if (item.trailingIcon && item.trailingIcon->onPressed) {
        auto action = item.trailingIcon->onPressed;
        entry->setTrailingAction(
            [action] {
              runDetached(action());
            },
            QString::fromStdString(ctx ? translate(*ctx, item.trailingIcon->tooltip) : item.trailingIcon->tooltip));
      }
      entries.push_back(entry);
    }
    return entries;
  };
  button_ = new IconSubmenuButton(ctx, "Control Actions", ToolbarIcon::ofAsset("assets/actions.svg"), getter, ffi_);
  box->addWidget(button_);
}

// ---- chat ----

ChatMenu::ChatMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
  setObjectName("toolbar-chat");
  auto* box = holderLayout(this);
  ShellContext* ctx = shellOf(ffi_);
  LifetimePtr<models::FFI> weak = ffi_;
  auto tr = [ctx](const char* text) { return QString::fromStdString(ctx ? translate(*ctx, text) : std::string(text)); };
  // The two entries are guarded differently: text chat calls a method of this menu and so is bound
  // to the menu's lifetime token, while the voice call needs only the session and goes through the
  // weak pointer.
  auto getter = [weak, tr, this, alive = lifetime_.token()](IconSubmenuButton&) {
    std::vector<QWidget*> entries;
    entries.push_back(new MenuButton(std::function<void()>(bindToLifetime(alive, [this] { textChatOnPressed(); })),
                                     tr("Text chat"), weak));
    entries.push_back(new MenuButton(std::function<void()>([weak] {
                                       auto s = weak.get();
                                       if (!s || !s->core()) return;
                                       // Only sends the request. Nothing is shown from here:
                                       // VoiceCallMenu follows voiceCallStatus and brings up its
                                       // button when that changes.
                                       runDetached(s->core()->sessionRequestVoiceCall(s->sessionId()));
                                     }),
                                     tr("Voice call"), weak));
    return entries;
  };
  button_ = new IconSubmenuButton(ctx, "Chat", ToolbarIcon::ofAsset("assets/chat.svg"), getter, ffi_);
  button_->setObjectName("toolbar-chat-button");
  box->addWidget(button_);
}

// Works out where the overlay should open: at the button's left edge, 12 pixels below its top, in
// window coordinates. A button at (300, 8) gives (300, 20). With no visible button the position
// stays empty and the chat model gets no place to go by.
void ChatMenu::textChatOnPressed() {
  std::optional<QPointF> position;
  if (button_ && button_->isVisible()) {
    const QPoint corner = button_->mapTo(button_->window(), QPoint(0, 0));
    position = QPointF(corner.x(), corner.y() + 12);
  }
  auto& chat = ffi_->chatModel();
  // The chat is switched to this session's key before the toggle, so the overlay changes with the
  // right conversation current.
  chat.changeCurrentKey(models::MessageKey{ffi_->id, models::ChatModel::clientModeID});
  chat.toggleChatOverlay(position);
}

// ---- voice call ----

VoiceCallMenu::VoiceCallMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
  setObjectName("toolbar-voice-call");
  holderLayout(this);
  watcher_ = ffi_->chatModel().voiceCallStatus.listen([this](const models::VoiceCallStatus&) { rebuild(); });
  rebuild();
}

// The listener captured this, so it has to go before the menu does; ffi_ keeps the chat model
// within reach until then.
VoiceCallMenu::~VoiceCallMenu() { ffi_->chatModel().voiceCallStatus.unlisten(watcher_); }

// Shows one of two buttons by the call's status: while waiting, a plain button that withdraws the
// request; once connected, a submenu with the input devices and the end of the call. In other
// statuses next stays null and replaceButton hides the holder.
void VoiceCallMenu::rebuild() {
  ShellContext* ctx = shellOf(ffi_);
  LifetimePtr<models::FFI> weak = ffi_;
  const auto status = ffi_->chatModel().voiceCallStatus.get();
  QWidget* next = nullptr;
  if (status == models::VoiceCallStatus::waitingForResponse) {
    IconMenuButton::Options o;
    o.icon = ToolbarIcon::ofAsset("assets/call_wait.svg");
    o.tooltip = "Waiting";
    o.color = rgba(ToolbarTheme::redColor);
    o.hoverColor = rgba(ToolbarTheme::hoverRedColor);
    o.onPressed = [weak] { closeVoiceCall(weak); };
    next = new IconMenuButton(ctx, std::move(o));
  } else if (status == models::VoiceCallStatus::connected) {
    // callEntries uses this menu's fields, so the token is asked first, and a menu that has gone
    // yields no entries.
    next = new IconSubmenuButton(
        ctx, "Voice call", ToolbarIcon::ofAsset("assets/voice_call.svg"),
        [this, alive = lifetime_.token()](IconSubmenuButton&) { return alive.alive() ? callEntries() : std::vector<QWidget*>{}; },
        ffi_);
  }
  // button_ is a plain QWidget pointer here, because the two buttons differ in type, so it can be
  // passed by reference and is updated in place.
  replaceButton(this, button_, next);
}

// Without a shell the device list is left out, but the divider and the entry that ends the call
// are still built, so a call can be ended either way.
std::vector<QWidget*> VoiceCallMenu::callEntries() {
  ShellContext* ctx = shellOf(ffi_);
  LifetimePtr<models::FFI> weak = ffi_;
  std::vector<QWidget*> entries;
  // The call's input devices: one radio entry each, the current one selected; choosing one
  // stores it as this session's voice-call input and closes the menu. Nothing without a device.
  if (ctx) {
    // AudioInput gets this function to build its content from the devices, the current one and a
    // select callback. It captures only the weak session, so it does not rely on this menu.
    AudioInput::Builder builder = [weak](const std::vector<std::string>& devices, const std::string& current,
                                         std::function<void(const std::string&)> select) -> QWidget* {
      auto* column = new QWidget;
      column->setObjectName("toolbar-voice-call-devices");
      auto* box = new QVBoxLayout(column);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(0);
      std::function<void(const std::string&)> choose = [select](const std::string& device) { select(device); };
      for (const auto& device : devices) {
        // The label is made empty first, so that the name is measured with the label's own font.
        auto* label = static_cast<QLabel*>(toolbarMenuLabel({}));
        label->setText(label->fontMetrics().elidedText(QString::fromStdString(device), Qt::ElideRight, kDeviceNameWidth));
        label->setToolTip(QString::fromStdString(device));
        label->setMaximumWidth(kDeviceNameWidth);
        // The entry's value is the full device name, not the cut one, as it is compared with
        // current and handed to select. Two long names that look alike once cut stay distinct.
        box->addWidget(new RdoMenuButton<std::string>(device, current, choose, label, weak));
      }
      return column;
    };
    auto* input = new AudioInput(*ctx, makeCorvexaAudioInputCore(ffi_->window().platformFFI(), ffi_->window().aliveToken()), std::move(builder),
                                 /*isCm=*/false, /*isVoiceCall=*/true);
    input->setObjectName("toolbar-voice-call-input");
    entries.push_back(input);
  }
  entries.push_back(new MenuDivider(ctx));
  entries.push_back(new MenuButton(std::function<void()>([weak] { closeVoiceCall(weak); }),
                                   QString::fromStdString(ctx ? translate(*ctx, "End call") : std::string("End call")),
                                   weak));
  return entries;
}

// ---- recording ----

RecordMenu::RecordMenu(std::shared_ptr<models::FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {
  setObjectName("toolbar-record");
  holderLayout(this);
  // Two models decide what is shown: the permissions come from one and the running state from the
  // other, so a change in either leads to rebuild.
  modelWatcher_ = ffi_->ffiModel().addListener([this] { rebuild(); });
  recordingWatcher_ = ffi_->recordingModel().addListener([this] { rebuild(); });
  rebuild();
}

RecordMenu::~RecordMenu() {
  ffi_->ffiModel().removeListener(modelWatcher_);
  ffi_->recordingModel().removeListener(recordingWatcher_);
}

// Shows the button if the local option does not hide it and recording is either permitted or
// already running. If the permission is withdrawn during a recording, the button stays, so that
// the recording can be stopped. The option "Y" hides it even then.
void RecordMenu::rebuild() {
  CorvexaImpl* core = ffi_->core();
  const bool hidden = core && core->mainGetLocalOption("hide-recording-button").value_or("") == "Y";
  const bool recording = ffi_->recordingModel().start;
  const auto& permissions = ffi_->ffiModel().permissions;
  const auto perm = permissions.find("recording");
  // A permission the map does not mention counts as granted; only an explicit false denies it.
  const bool permitted = perm == permissions.end() || perm->second;
  const bool shown = !hidden && (recording || permitted);
  if (!shown) {
    QWidget* current = button_;
    // The button type is spelled out because it cannot be deduced from nullptr.
    replaceButton<IconMenuButton>(this, current, nullptr);
    button_ = nullptr;
    return;
  }
  // The same button stays while nothing it shows changed.
  const std::string tooltip = recording ? "Stop session recording" : "Start session recording";
  // The models also report changes that do not matter here. Tooltip and colours all follow from
  // recording, so comparing the tooltip is enough to tell whether the button would look different.
  if (button_ && button_->tooltipText() == tooltip) return;
  IconMenuButton::Options o;
  o.icon = ToolbarIcon::ofAsset("assets/rec.svg");
  o.tooltip = tooltip;
  o.color = rgba(recording ? ToolbarTheme::redColor : ToolbarTheme::blueColor);
  o.hoverColor = rgba(recording ? ToolbarTheme::hoverRedColor : ToolbarTheme::hoverBlueColor);
  LifetimePtr<models::FFI> weak = ffi_;
  o.onPressed = [weak] {
    if (auto s = weak.get()) {
      // The button is not touched here; the recording model's listener calls rebuild when the
      // state changes.
      runDetached(s->recordingModel().toggle());
    }
  };
  QWidget* current = button_;
  button_ = replaceButton(this, current, new IconMenuButton(shellOf(ffi_), std::move(o)));
}

// ---- close ----

CloseMenu::CloseMenu(std::string peerId, std::shared_ptr<models::FFI> ffi, QWidget* parent)
    : QWidget(parent), peerId_(std::move(peerId)), ffi_(std::move(ffi)) {
  setObjectName("toolbar-close");
  auto* box = holderLayout(this);
  IconMenuButton::Options o;
  o.icon = ToolbarIcon::ofAsset("assets/close.svg");
  o.tooltip = "Close";
  o.color = rgba(ToolbarTheme::redColor);
  o.hoverColor = rgba(ToolbarTheme::hoverRedColor);
  // The bare this is sound while the button is a child of this menu and goes with it.
  o.onPressed = [this] {
    runDetached(close());
  };
  button_ = new IconMenuButton(shellOf(ffi_), std::move(o));
  box->addWidget(button_);
}

// Asks about the audit note first and closes the connection only if that was not cancelled. The
// menu may be destroyed while the dialog is open, so what is needed after the wait is copied into
// locals beforehand and no field is read after it.
QCoro::Task<void> CloseMenu::close() {
  LifetimeToken alive = lifetime_.token();
  std::shared_ptr<models::FFI> ffi = ffi_;
  ShellContext* ctx = shellOf(ffi);
  TARNWICK_ASSERT(ctx, co_return);
  WindowContext* window = &ffi->window();
  // Holding ffi keeps the session object but not its window, so the window has a token of its own.
  // It is tested after the wait, before the bare window pointer is used again.
  LifetimeToken windowAlive = window->aliveToken();
  const std::string peer = peerId_;
  auto asking = showConnEndAuditDialogCloseCanceled(*ctx, *ffi);
  const bool cancelled = co_await std::move(asking);
  if (cancelled || windowAlive.expired()) co_return;
  closeConnection(*window, peer);
  (void)alive;
}

}  // namespace tarnwick::app::toolbar
