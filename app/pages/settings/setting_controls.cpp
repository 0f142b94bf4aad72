/*
 * Provides the building blocks of the settings tabs: cards, option rows, radio rows, buttons and
 * the lock bar. The input rows do not treat a click as the new state: they put the control back
 * first and then ask for the change. An option row writes to its store, reads the value back and
 * shows that, while a radio row calls its owner, which decides the group's value. Work that waits
 * copies what it needs beforehand, because a row or the whole window may close in the meantime.
 */
#include "app/pages/settings/setting_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/security_dialogs.h"
#include "app/pages/settings/settings_helpers.h"

namespace tarnwick::app::settings {
namespace {
using settings_helpers::tx;


// Without a colour the label's own style sheet is cleared and the window's applies again.
void paintLabel(QLabel* label, const std::optional<QColor>& color) {
  // The window's style sheet decides label colours, so the disabled colour goes there too.
  if (!color) {
    label->setStyleSheet(QString());
    return;
  }
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, *color);
  label->setPalette(p);
  // The name is written with its alpha, since the disabled colour differs from the normal text
  // colour mainly in its opacity.
  label->setStyleSheet(QString("color: %1;").arg(color->name(QColor::HexArgb)));
}

}  // namespace

QColor disabledTextColor(ShellContext& ctx) {
  QColor c = QColor::fromRgba(ctx.theme().current().titleLarge.color);
  // Scales the alpha the theme already has: an opaque colour ends at 0.6, one at 0.5 ends at 0.3.
  c.setAlphaF(c.alphaF() * 0.6);
  return c;
}

QColor accentColor(ShellContext& ctx) { return QColor::fromRgba(ctx.theme().current().primary); }

Card::Card(ShellContext& ctx, const std::string& title, QWidget* parent) : QWidget(parent) {
  setFixedWidth(540);
  setObjectName("card");
  // A page's column asks its cards how tall they are at the column's width. The card answers
  // through a row holding its 540-wide content, so that wrapped texts are measured as they are
  // shown; measured wider, they took fewer lines and the cards were squeezed over each other.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  content->setObjectName("cardContent");
  content->setFixedWidth(540);
  row->addWidget(content);
  auto* column = new QVBoxLayout(content);
  // Margins of 16 on both sides leave 540 - 32 = 508 for the controls.
  column->setContentsMargins(16, 12, 16, 12);
  auto* caption = new QLabel(tx(ctx, title));
  caption->setObjectName("cardTitle");
  QFont f = caption->font();
  f.setPixelSize(20);
  caption->setFont(f);
  column->addWidget(caption);
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 4, 0, 0);
  body_->setSpacing(2);
  column->addLayout(body_);
  // Read once at construction, so a card keeps this fill until it is built again.
  fill_ = QColor::fromRgba(ctx.theme().current().cardColor);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawRoundedRect(rect(), 10, 10);
}

// The scroll area takes ownership of the body and resizes it to the viewport's width, so callers
// should not delete it themselves.
QScrollArea* scrollArea(QWidget* body) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(body);
  // The page's own background shows through.
  area->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which turns the body's background filling on.
  body->setAutoFillBackground(false);
  area->setStyleSheet("QScrollArea { background: transparent; }");
  return area;
}

void Card::add(QWidget* child) {
  if (child) body_->addWidget(child);
}

OptionCheckBox::OptionCheckBox(ShellContext& ctx, const std::string& label, std::string key, Params params,
                               QWidget* parent)
    : QWidget(parent), ctx_(ctx), key_(std::move(key)), params_(std::move(params)) {
  setObjectName(QString::fromStdString(params_.objectName.empty() ? key_ : params_.objectName));
  // A fake value makes the row read-only whatever params_.enabled says.
  enabled_ = params_.fakeValue ? false : params_.enabled;
  fixed_ = isOptionFixed(ctx_, key_).value_or(false);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 2, 0, 2);
  box_ = new QCheckBox;
  box_->setObjectName("box");
  // A fixed option disables the box just as a disabled row does, but only the latter gets the
  // greyed label below.
  box_->setEnabled(interactive());
  label_ = new QLabel(tx(ctx_, label));
  label_->setObjectName("label");
  // With a trailing widget the label stays on one line at its natural width so that the widget
  // sits right beside it; otherwise the label takes the rest of the row and may wrap.
  label_->setWordWrap(!params_.trailing);
  if (!params_.tooltip.empty()) label_->setToolTip(tx(ctx_, params_.tooltip));
  line->addWidget(box_);
  line->addWidget(label_, params_.trailing ? 0 : 1);
  if (params_.trailing) {
    line->addWidget(params_.trailing);
    line->addStretch(1);
  }
  if (!enabled_) paintLabel(label_, settings::disabledTextColor(ctx_));
  // display negates for reversed options, so the fake value is negated beforehand to come out as
  // given: true with reverse becomes false here and is shown as true.
  display(params_.fakeValue ? *params_.fakeValue != params_.reverse : read());
  QObject::connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
    // The box shows what the store holds; a click only asks for the change.
    box_->setChecked(!checked);
    if (interactive()) change(checked);
  });
}

// A custom getter takes precedence over both stores. When only optSetter is given, the value read
// back still comes from the store under key_, so the setter has to write there for the box to
// change.
bool OptionCheckBox::read() {
  if (params_.optGetter) return params_.optGetter();
  auto text = params_.isServer ? ctx_.core().mainGetOptionSync(key_) : ctx_.core().mainGetLocalOption(key_);
  return option2bool(key_, text.value_or(""));
}

void OptionCheckBox::display(bool stored) {
  // Keeps toggled from being emitted, so showing a stored value does not look like a change made
  // by the user.
  const QSignalBlocker block(box_);
  box_->setChecked(params_.reverse ? !stored : stored);
}

bool OptionCheckBox::shownValue() const { return box_->isChecked(); }

// Makes the whole row clickable: a click on the label, which does not handle it, arrives here. The
// wanted state is the opposite of the one shown.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && interactive()) change(!box_->isChecked());
}

// Takes the state the user wants to see and stores its negation for a reversed option: wanted true
// writes false, reads false back and shows true, while update receives the plain false. Everything
// used across the wait is copied to locals first, because this widget may be gone when the write
// finishes.
QCoro::Task<void> OptionCheckBox::change(bool wanted) {
  const LifetimeToken alive = lifetime_.token();
  ShellContext& ctx = ctx_;
  const std::string key = key_;
  const bool store = params_.reverse ? !wanted : wanted;
  auto setter = params_.optSetter;
  const bool isServer = params_.isServer;
  // The settings window, and its context, may close while the core writes.
  const LifetimeToken ctxAlive = ctx.lifetime();
  CoreWritten written;
  if (setter) written = co_await setter(key, store);
  else if (isServer) written = co_await mainSetBoolOption(ctx, key, store);
  else written = co_await mainSetLocalBoolOption(ctx, key, store);
  // The context is tested before it is used for logging, and the row after that, so a failed write
  // is logged even when only the row has gone.
  if (ctxAlive.expired()) co_return;
  if (!written) ctx.log("[settings] write of " + key + " failed: " + written.error());
  if (alive.expired()) co_return;  // the box went while the core wrote
  // Runs after a failed write too, which leaves the box at the value still stored.
  const bool back = read();
  display(back);
  if (params_.update) {
    // The callback may rebuild the tab and destroy this row, so a local copy of the function is
    // called.
    auto update = params_.update;
    update(back);
  }
}

Radio::Radio(ShellContext& ctx, std::string value, const std::string& groupValue, const std::string& label,
             std::function<void(const std::string&)> onChanged, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), selected_(value_ == groupValue), onChanged_(std::move(onChanged)) {
  setObjectName(QString::fromStdString("radio:" + value_));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  radio_ = new QRadioButton;
  radio_->setObjectName("radio");
  // Qt's own exclusivity between radio buttons of one parent is off, so the checked state follows
  // selected_ alone.
  radio_->setAutoExclusive(false);
  radio_->setChecked(selected_);
  radio_->setEnabled(static_cast<bool>(onChanged_));
  auto* text = new QLabel(tx(ctx, label));
  text->setObjectName("label");
  QFont f = text->font();
  f.setPixelSize(15);
  text->setFont(f);
  if (!onChanged_) paintLabel(text, settings::disabledTextColor(ctx));
  line->addWidget(radio_);
  line->addWidget(text, 1);
  QObject::connect(radio_, &QRadioButton::clicked, this, [this] {
    // The group value decides what is selected; the owner rebuilds on a change.
    radio_->setChecked(selected_);
    choose();
  });
}

bool Radio::selected() const { return radio_->isChecked(); }

// Reports the value even when it is already selected. The callback is copied because the owner may
// rebuild the group, and this row with it, while it runs.
void Radio::choose() {
  if (!onChanged_) return;
  auto onChanged = onChanged_;
  onChanged(value_);
}

void Radio::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) choose();
}

QPushButton* Button(ShellContext& ctx, const std::string& label, std::function<void()> onPressed, bool enabled,
                    const std::string& tooltip) {
  auto* b = new QPushButton(tx(ctx, label));
  b->setEnabled(enabled);
  if (!tooltip.empty()) b->setToolTip(tx(ctx, tooltip));
  // Using the button as context ends the connection when the button is destroyed.
  QObject::connect(b, &QPushButton::clicked, b, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return b;
}

QWidget* row(std::initializer_list<QWidget*> children, int indent) {
  auto* w = new QWidget;
  auto* line = new QHBoxLayout(w);
  line->setContentsMargins(indent, 0, 0, 0);
  for (QWidget* c : children)
    if (c) line->addWidget(c);
  // The stretch takes the spare width, so the children stay together at the left.
  line->addStretch(1);
  return w;
}

QWidget* SubButton(ShellContext& ctx, const std::string& label, std::function<void()> onPressed, bool enabled) {
  QPushButton* b = Button(ctx, label, std::move(onPressed), enabled);
  QWidget* r = row({b}, 48);
  // Named after the untranslated label, so the name is the same in every language.
  r->setObjectName(QString::fromStdString("sub:" + label));
  return r;
}

// The enabled flag only greys the label; the caller has to disable the control itself.
QWidget* SubLabeledWidget(ShellContext& ctx, const std::string& label, QWidget* control, bool enabled) {
  auto* text = new QLabel(tx(ctx, label) + ": ");
  text->setObjectName("subLabel");
  QWidget* r = row({text, control}, 48);
  if (!enabled) paintLabel(text, settings::disabledTextColor(ctx));
  return r;
}

QWidget* _lock(ShellContext& ctx, bool locked, const std::string& label, std::function<void()> unlock) {
  // Callers can pass the null straight on to Card::add or row, which skip it.
  if (!locked) return nullptr;
  auto* card = new QWidget;
  card->setObjectName("lockBar");
  card->setFixedWidth(540);
  auto* line = new QHBoxLayout(card);
  line->setContentsMargins(16, 8, 16, 8);
  auto* b = new QPushButton(dialogIcon(DialogIcon::adminShield, 0xFFFFFFFF, 18), tx(ctx, label));
  b->setObjectName("unlock");
  line->addWidget(b, 1);
  QObject::connect(b, &QPushButton::clicked, b, [&ctx, unlock = std::move(unlock)] {
    // The PIN is read at the click, not when the bar is built, so a PIN changed in between counts.
    // With no PIN available, or with PINs disabled, administrator permission is asked for instead.
    const std::string pin = ctx.dialogCore ? ctx.dialogCore->mainGetUnlockPin().value_or("") : std::string();
    if (!pin.empty() && !isUnlockPinDisabled(ctx)) {
      checkUnlockPinDialog(ctx, pin, unlock);
      return;
    }
    // The context and the callback go in as parameters, so the coroutine's frame holds its own
    // copy of unlock while the permission request is pending, even if the button is deleted.
    auto ask = [](ShellContext& ctx, std::function<void()> unlock) -> QCoro::Task<void> {
      const bool granted = co_await callMainCheckSuperUserPermission(ctx);
      if (granted && unlock) unlock();
    };
    ask(ctx, unlock);
  });
  return card;
}

void allowOnly(QLineEdit* field, const QString& pattern) {
  const QRegularExpression re(pattern);
  // textEdited reports only the user's edits, so the setText call does not trigger this handler
  // again. A rejected edit clears the whole field, not just the last character typed.
  QObject::connect(field, &QLineEdit::textEdited, field, [field, re](const QString& text) {
    if (!re.match(text).hasMatch()) field->setText(QString());
  });
}


}  // namespace tarnwick::app::settings
