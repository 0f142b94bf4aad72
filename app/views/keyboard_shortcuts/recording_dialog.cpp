/*
 * Records a key combination for one action and reports it through the close callback, together
 * with another action that already has it. Key presses reach recordKeyDown by way of eventFilter
 * and rewrite state_; refresh then derives the texts, colours and Save button from that state
 * alone. Cancel and Escape close with no result, and Save closes with the binding as JSON. The
 * dialog works on its own copy of the bindings and changes none of them, which is left to the
 * caller. Whoever creates it must set close and install the event filters, as showRecordingDialog
 * does.
 */
#include "app/shell/images.h"
#include "app/views/keyboard_shortcuts/recording_dialog.h"

#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/models/shortcut_utils.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "engine/key_usage.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

namespace {
using text_helpers::q;
using widget_helpers::hexArgb;

// Escape as a USB HID code: the keyboard page 0x07 in the upper half, usage 0x29 in the lower.
constexpr uint32_t kEscapeUsage = 0x70029;
constexpr const char* kAltGrLabel = "Alt Graph";
constexpr Argb kRed = 0xFFE53935, kAmber = 0xFFFFA000, kGreen = 0xFF43A047;


// Shift, Control, Alt and the system key on either side, and the lock keys: they are held
// with a key rather than bound themselves.
bool isModifierKey(const QKeyEvent& e) {
  // Either the usage or the Qt key is enough. recordKeyDown relies on the answer so that a
  // modifier pressed alone is not refused as an unsupported key.
  if (engine::isHidModifierUsage(engine::hidUsageOf(e))) return true;
  switch (e.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}

// Prefers the key's name and falls back to the text it types. Both can be empty, so the caller
// needs a substitute.
std::string keyLabel(const QKeyEvent& e) {
  QString label = e.key() && e.key() != Qt::Key_unknown ? QKeySequence(e.key()).toString(QKeySequence::NativeText) : QString();
  if (label.trimmed().isEmpty()) label = e.text().trimmed();
  return label.toStdString();
}

// Fills the first "{}" only: "No {} here" with "F1" becomes "No F1 here". A translation without
// the mark comes back unchanged.
std::string replaceMark(std::string text, const std::string& with) {
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, with);
  return text;
}

}  // namespace

// Modifiers alone already give a text, so the box follows the user before a key is chosen.
std::optional<std::string> RecordingDialogState::combinationText() const {
  if (mods.empty() && !key) return std::nullopt;
  return shortcutCombinationText(mods, key);
}

// Returns the first other action that has the same key and the same modifiers. *key is read below,
// so canSave() must imply that a key is present.
std::optional<std::string> RecordingDialogState::conflictWith(const std::string& actionId,
                                                              const std::vector<base::Json>& bindings) const {
  if (!canSave()) return std::nullopt;
  for (const auto& b : bindings) {
    const auto action = b.find("action");
    // The action's own entry is passed over, so recording its present combination again is no
    // conflict.
    if (action == b.end() || !action->is_string() || action->get<std::string>() == actionId) continue;
    if (b.value("key", base::Json()) != *key) continue;
    // Compared as sets, so the order in which a binding lists its modifiers does not matter.
    if (shortcutModSetFrom(b.value("mods", base::Json())) != mods) continue;
    return action->get<std::string>();
  }
  return std::nullopt;
}

RecordingDialog::RecordingDialog(ShellContext& ctx, std::string actionId, std::vector<base::Json> bindings,
                                 std::function<std::string(const std::string&)> labelFor, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      actionId_(std::move(actionId)),
      bindings_(std::move(bindings)),
      labelFor_(std::move(labelFor)) {
  setObjectName("shortcutRecordingDialog");
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* instruction = new QLabel(q(translate(ctx, "shortcut-recording-instruction")));
  instruction->setWordWrap(true);
  column->addWidget(instruction);

  auto* box = new QFrame;
  box->setObjectName("shortcutRecordingBox");
  box->setFrameShape(QFrame::StyledPanel);
  const auto& theme = ctx.theme().current();
  box->setStyleSheet(QString("#shortcutRecordingBox { border: 1px solid %1; border-radius: 8px; }").arg(hexArgb(theme.hintColor)));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(12, 16, 12, 16);
  combination_ = new QLabel;
  combination_->setObjectName("shortcutRecordingCombination");
  combination_->setAlignment(Qt::AlignCenter);
  boxLayout->addWidget(combination_);
  column->addSpacing(12);
  column->addWidget(box);
  column->addSpacing(12);

  auto* statusRow = new QHBoxLayout;
  statusIcon_ = new QLabel;
  statusIcon_->setObjectName("shortcutRecordingStatusIcon");
  status_ = new QLabel;
  status_->setObjectName("shortcutRecordingStatus");
  status_->setWordWrap(true);
  statusRow->addWidget(statusIcon_);
  statusRow->addWidget(status_, 1);
  column->addLayout(statusRow);

  // close is still empty here, as the creator sets it after construction. The lambda captures this
  // and reads it at the click.
  cancel_ = dialogButton(ctx, "Cancel", [this] {
    if (close) close(std::nullopt);
  }, outlineButtonOptions());
  cancel_->setObjectName("shortcutRecordingCancel");
  save_ = dialogButton(ctx, "Save", [this] { saveAndClose(); });
  save_->setObjectName("shortcutRecordingSave");
  // The dialog keeps the keyboard: its buttons take clicks only.
  cancel_->setFocusPolicy(Qt::NoFocus);
  save_->setFocusPolicy(Qt::NoFocus);
  // Comes last, because it writes to the labels and the Save button made above.
  refresh();
}

// Works everything out again from state_, so each change to the state must be followed by a call.
void RecordingDialog::refresh() {
  const auto& theme = ctx_.theme().current();
  const auto text = state_.combinationText();
  combination_->setText(q(text ? *text : translate(ctx_, "shortcut-recording-press-keys-tip")));
  // Modifiers alone stay in the hint colour; the text turns to the full colour once a key
  // completes it.
  combination_->setStyleSheet(QString("font-size: 18px; font-weight: 600; color: %1;")
                                  .arg(hexArgb(state_.key ? theme.onSurface : theme.hintColor)));
  const auto conflict = state_.conflictWith(actionId_, bindings_);
  auto show = [this](const char* icon, Argb colour, const std::string& line) {
    // An empty icon name clears the picture and hides its label, so the hint line starts without a
    // gap.
    statusIcon_->setPixmap(*icon ? assetIconPixmap(ctx_, icon, colour, 18) : QPixmap());
    statusIcon_->setVisible(*icon != '\0');
    const QString c = hexArgb(colour);
    status_->setStyleSheet(QString("color: %1;").arg(c));
    status_->setText(q(line));
  };
  // The order decides which message wins. A refusal comes first, as it leaves no key to judge.
  // After that, a named key alone is red, one with Ctrl is amber if another action has it and
  // green if not, and Ctrl alone shows the hint.
  if (state_.refusedLabel) {
    show("close", kRed, replaceMark(translate(ctx_, "shortcut-key-not-supported"), *state_.refusedLabel));
  } else if (state_.key && state_.mods.empty()) {
    show("close", kRed, replaceMark(translate(ctx_, "shortcut-must-include-modifiers"), "Ctrl / Alt / Shift"));
  } else if (state_.key && conflict) {
    show("warning", kAmber, translate(ctx_, "shortcut-already-bound-to") + " \"" + labelFor_(*conflict) + "\"");
  } else if (state_.key) {
    show("check", kGreen, translate(ctx_, "Valid"));
  } else {
    show("", theme.hintColor, translate(ctx_, "shortcut-recording-press-keys-tip"));
  }
  // A conflict renames the button but does not disable it: conflictWith() only reports one when
  // canSave() holds.
  save_->setText(q(translate(ctx_, conflict ? "Replace" : "Save")));
  save_->setEnabled(state_.canSave());
}

// Drops the key so that nothing can be saved, and leaves the reason for refresh() to show. The
// modifiers stay as recordKeyDown set them.
void RecordingDialog::recordAltGr() {
  state_.key.reset();
  state_.refusedLabel = kAltGrLabel;
  refresh();
}

// Builds the state afresh from each press instead of adding to the last one. Releases do not touch
// it, so the combination stays on show after the keys are let go.
void RecordingDialog::recordKeyDown(const QKeyEvent& event) {
  // Tested by usage and by Qt key, before anything is recorded, so Escape always cancels and
  // cannot be bound.
  if (engine::hidUsageOf(event) == kEscapeUsage || event.key() == Qt::Key_Escape) {
    if (close) close(std::nullopt);
    return;
  }
  // Remembered until its release in eventFilter, because the modifiers of a later key need not
  // show that AltGr is down.
  if (event.key() == Qt::Key_AltGr) altGrHeld_ = true;
  const auto name = shortcutKeyNameForEvent(event);
  const auto mods = event.modifiers();
  state_.mods.clear();
  if (mods & Qt::AltModifier) state_.mods.insert("alt");
  if (mods & Qt::ShiftModifier) state_.mods.insert("shift");
  if (mods & Qt::ControlModifier) state_.mods.insert("primary");
  // The key pressed now is held as well: a modifier key records itself.
  const uint32_t usage = engine::hidUsageOf(event);
  // 0x700E0 to 0x700E2 are the left Control, Shift and Alt, 0x700E4 to 0x700E6 the right ones.
  if (usage == 0x700E0 || usage == 0x700E4 || event.key() == Qt::Key_Control) state_.mods.insert("primary");
  if (usage == 0x700E1 || usage == 0x700E5 || event.key() == Qt::Key_Shift) state_.mods.insert("shift");
  // The right Alt counts as Alt unless the layout makes it AltGr, which is refused below.
  if (usage == 0x700E2 || (usage == 0x700E6 && event.key() != Qt::Key_AltGr) || event.key() == Qt::Key_Alt)
    state_.mods.insert("alt");
  // Must return before the key is stored, or a combination made with AltGr would become valid.
  if (altGrHeld_ || (mods & Qt::GroupSwitchModifier)) {
    recordAltGr();
    return;
  }
  // A press without a name clears the earlier key too, so an old key is not left beside new
  // modifiers.
  state_.key = name;
  state_.refusedLabel.reset();
  // Only a real key without a name is refused; a bare modifier simply waits for its key.
  if (!name && !isModifierKey(event)) {
    const auto label = keyLabel(event);
    state_.refusedLabel = label.empty() ? std::string("this key") : label;
  }
  refresh();
}

void RecordingDialog::saveAndClose() {
  if (!state_.canSave() || !close) return;
  base::Json binding = base::Json::object();
  binding["action"] = actionId_;
  binding["mods"] = canonicalShortcutModsForSave(state_.mods);
  binding["key"] = *state_.key;
  // The conflict goes with the binding, so the caller knows which action had the combination
  // before.
  close(RecordingResult{std::move(binding), state_.conflictWith(actionId_, bindings_)});
}

// Serves both the frame and the dialog itself, so keys are recorded whichever of the two receives
// them.
bool RecordingDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyRelease) {
      // Ends the AltGr state that recordKeyDown set; until then each key pressed is refused.
      if (key->key() == Qt::Key_AltGr) altGrHeld_ = false;
    } else if (!key->isAutoRepeat()) {
      recordKeyDown(*key);
    }
    // Taken even when nothing was recorded, as for repeats and releases, so Tab or Enter cannot
    // move the focus or press a button.
    return true;
  }
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // no window shortcut takes a key the dialog is recording
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

Future<RecordingResult> showRecordingDialog(ShellContext& ctx, const std::string& actionId, const std::string& label,
                                            std::function<std::string(const std::string&)> labelFor,
                                            std::vector<base::Json> bindings) {
  // The builder may run after this function has returned, so it copies its arguments. Only ctx is
  // held by reference and has to outlive it.
  OverlayDialogManager::Builder<RecordingResult> builder =
      [&ctx, actionId, label, labelFor, bindings](OverlayDialogManager::SetState, OverlayDialogManager::Close<RecordingResult> close,
                                                  QWidget*) -> QWidget* {
    auto* content = new RecordingDialog(ctx, actionId, bindings, labelFor);
    // Set before the widget is handed on, since Cancel, Save and Escape do nothing while it is
    // empty.
    content->close = close;
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, translate(ctx, "Set shortcut") + ": " + label, std::nullopt, 0xFF0071FF, /*translated=*/false);
    p.content = content;
    p.actions = {content->cancelButton(), content->saveButton()};
    p.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(ctx, std::move(p));
    // Installed after the frame's own, so the dialog sees every key first.
    frame->installEventFilter(content);
    // An object's eventFilter() does not see its own events unless it is installed on itself, and
    // the dialog is what holds the focus.
    content->installEventFilter(content);
    content->setFocus(Qt::OtherFocusReason);
    return frame;
  };
  return ctx.globalFFI().dialogManager().show<RecordingResult>(std::move(builder), /*clickMaskDismiss=*/false,
                                                               /*backDismiss=*/false);
}

}  // namespace tarnwick::app
