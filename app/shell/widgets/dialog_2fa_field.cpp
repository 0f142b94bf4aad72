/*
 * Wraps a text field for a numeric code and reports its state to the surrounding dialog. Each text
 * change updates the format error, then calls onChanged, and last readyCallback if the text is a
 * complete code. isReady reads the controller's text instead of the field, and a caller that
 * passes its own controller shares it.
 */
#include "app/shell/widgets/dialog_2fa_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"

namespace tarnwick::app {

namespace {
bool allDigits(const QString& t) {
  // Empty text passes here; the length test in isSixDigitCode turns it down.
  for (QChar c : t)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

bool isSixDigitCode(const QString& text) { return text.size() == 6 && allDigits(text); }

Dialog2FaField::Dialog2FaField(ShellContext& ctx, Dialog2FaFieldParams p, QWidget* parent)
    : QWidget(parent), controller_(p.controller ? p.controller : std::make_shared<TextEditingController>()) {
  setObjectName("code2fa");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  DialogTextFieldParams fp;
  fp.title = QString::fromStdString(translate(ctx, p.title.value_or("2FA code")));
  fp.controller = controller_;
  fp.errorText = p.errorText;
  // Limits the characters but not the length, so a seventh digit can be typed and brings up the
  // error.
  fp.inputFormatter = new QRegularExpressionValidator(QRegularExpression("[0-9]*"));
  field_ = new DialogTextField(ctx, fp);
  l->addWidget(field_);
  auto* formError =
      errorLine(ctx, QString::fromStdString(translate(ctx, "2FA code must be 6 digits.")), "codeFormError");
  l->addWidget(formError);
  // Short input counts as unfinished, not wrong: "123" shows no error, "1234567" does.
  auto update = [formError](const QString& t) { formError->setVisible(t.size() >= 7 || !allDigits(t)); };
  update(controller_->text);
  QObject::connect(field_->field(), &QLineEdit::textChanged,
                   [update, onChanged = p.onChanged, ready = p.readyCallback](const QString& t) {
                     update(t);
                     if (onChanged) onChanged();
                     if (ready && isSixDigitCode(t)) ready();
                   });
}

bool Dialog2FaField::isReady() const { return isSixDigitCode(controller_->text); }

}  // namespace tarnwick::app
