/*
 * Builds a text field with optional label, helper and error lines, and a password field that wraps
 * it with an eye button and a delayed focus. Typed text flows from the line edit into a shared
 * controller, which seeds the next field built with it. The flow is one way: changing the
 * controller later does not alter a field already on screen. Autofocus is decided when the widget
 * is shown, because only then can it see which control of the dialog holds the focus.
 */
#include "app/shell/widgets/dialog_text_field.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/images.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"
#include "app/shell/widgets/custom_alert_dialog.h"

namespace tarnwick::app {


DialogTextField::DialogTextField(ShellContext& ctx, DialogTextFieldParams p, QWidget* parent)
    : QWidget(parent), autofocus_(p.autofocus) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  if (!p.title.isEmpty()) {
    auto* label = new QLabel(p.title);
    label->setObjectName("field-label");
    column->addWidget(label);
  }
  auto* row = new QWidget;
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit;
  field_->setObjectName("field");
  field_->setPlaceholderText(p.hintText);
  if (!p.prefixIcon.isNull()) field_->addAction(p.prefixIcon, QLineEdit::LeadingPosition);
  if (p.maxLength > 0) field_->setMaxLength(p.maxLength);
  if (p.inputFormatter) {
    // The field becomes the validator's parent and deletes it, so one validator must not be given
    // to two fields.
    p.inputFormatter->setParent(field_);
    field_->setValidator(p.inputFormatter);
  }
  if (p.controller) {
    field_->setText(p.controller->text);
    // The lambda keeps its own reference, so the controller lives at least as long as the
    // connection.
    auto controller = p.controller;
    QObject::connect(field_, &QLineEdit::textChanged, [controller](const QString& t) { controller->text = t; });
  }
  rl->addWidget(field_, 1);
  if (p.suffixIcon) rl->addWidget(p.suffixIcon);
  column->addWidget(row);
  setObscured(p.obscureText);
  if (!p.helperText.isEmpty()) {
    auto* helper = new QLabel(p.helperText);
    helper->setWordWrap(true);
    helper->setObjectName("field-helper");
    column->addWidget(helper);
  }
  errorStyle_ = QStringLiteral("color: %1; font-size: 12px;").arg(widget_helpers::hexArgb(ctx.theme().current().error));
  // Has to follow the line above, since setErrorText reads errorStyle_ when it creates the label.
  // Coming after the helper text also puts the error below it.
  setErrorText(p.errorText);
  setFocusProxy(field_);
}

void DialogTextField::setErrorText(const std::optional<QString>& text) {
  if (!text) {
    delete error_;
    // Cleared so that the next text builds a new label instead of writing to the deleted one.
    error_ = nullptr;
    return;
  }
  if (!error_) {
    error_ = new QLabel;
    error_->setObjectName("field-error");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setAlignment(Qt::AlignLeft);
    error_->setContentsMargins(12, 8, 0, 0);
    error_->setStyleSheet(errorStyle_);
    layout()->addWidget(error_);
  }
  error_->setText(*text);
}

void DialogTextField::setObscured(bool obscured) {
  field_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
  if (obscured) field_->setStyleSheet("lineedit-password-character: 8226;");  // "•"
}

void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!autofocus_) return;
  // As with any autofocus, the first field of a dialog wins: a later one leaves the
  // focus where an earlier control of the same dialog took it.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    // Walks up to the nearest CustomAlertDialog; without one the field takes the focus
    // unconditionally.
    if (!dynamic_cast<CustomAlertDialog*>(w)) continue;
    auto* focused = QApplication::focusWidget();
    // Focus on the dialog itself or outside it does not count as an earlier control.
    if (focused && focused != w && w->isAncestorOf(focused)) return;
    break;
  }
  field_->setFocus(Qt::OtherFocusReason);
}

PasswordWidget::PasswordWidget(ShellContext& ctx, PasswordWidgetParams p, QWidget* parent)
    : QWidget(parent), ctx_(ctx), autoFocus_(p.autoFocus) {
  const auto ink = ctx.theme().current().bodyMedium.color;
  auto* eye = new QToolButton;
  eye->setObjectName("password-eye");
  eye->setCheckable(true);
  eye->setAutoRaise(true);
  eye->setStyleSheet("QToolButton { border: none; background: transparent; }");
  eye->setIcon(glyphIcon(Glyph::visibilityOff, ink));
  DialogTextFieldParams fp;
  // Title and hint are translation keys here, whereas DialogTextFieldParams takes finished text.
  fp.title = QString::fromStdString(translate(ctx, p.title.value_or("Password")));
  fp.hintText = QString::fromStdString(translate(ctx, p.hintText.value_or("Enter your password")));
  fp.obscureText = true;
  fp.errorText = p.errorText;
  fp.prefixIcon = glyphIcon(Glyph::lockOutline, ink);
  fp.suffixIcon = eye;
  fp.controller = p.controller;
  // Left at its default of true, the inner field would take the focus even when autoFocus is
  // false.
  fp.autofocus = false;
  field_ = new DialogTextField(ctx, std::move(fp));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(field_);
  QObject::connect(eye, &QToolButton::toggled, [this, eye, ink](bool on) {
    visible_ = on;
    eye->setIcon(glyphIcon(on ? Glyph::visibility : Glyph::visibilityOff, ink));
    field_->setObscured(!on);
  });
}

PasswordWidget::~PasswordWidget() {
  // The pending callback reaches through this and field_, so its timer is released first. The
  // field itself is still valid below, as child widgets are deleted by the QWidget base after this
  // body.
  focusTimer_.reset();
  if (field_->field()->hasFocus()) field_->field()->clearFocus();
}

void PasswordWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_ || !autoFocus_) return;
  // Limits the timer to the first show, so showing the widget again does not pull the focus back.
  shownOnce_ = true;
  focusTimer_ = ctx_.timers().singleShot(std::chrono::milliseconds(50),
                                          [this] { field_->field()->setFocus(Qt::OtherFocusReason); });
}

void updateTextAndPreserveSelection(QLineEdit& field, const std::string& text) {
  // Read before setText, which drops the selection. With "b" selected in "abc", a new text "hello"
  // ends up selected from 0 to 5.
  const bool hadRange = field.hasSelectedText() && field.selectionLength() > 0;
  const auto q = QString::fromStdString(text);
  field.setText(q);
  if (hadRange) {
    field.setSelection(0, q.size());
  } else {
    field.deselect();
  }
}

}  // namespace tarnwick::app
