#pragma once
// The labelled text field of the dialogs and the password field built on it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QIcon>
#include <QLineEdit>
#include <QWidget>

#include "app/shell/ui_timers.h"

class QLabel;

namespace tarnwick::app {

class ShellContext;

// The text of a field, kept outside the view so that it survives a dialog's rebuild.
struct TextEditingController {
  QString text;
};

struct DialogTextFieldParams {
  QString title;  // the floating label
  QString hintText;
  bool obscureText = false;
  std::optional<QString> errorText;  // an empty text still shows an (empty) error line
  QString helperText;
  QIcon prefixIcon;
  QWidget* suffixIcon = nullptr;  // taken over by the field
  std::shared_ptr<TextEditingController> controller;
  QValidator* inputFormatter = nullptr;
  int maxLength = 0;  // 0: no limit
  // The password field takes the focus by its own timer instead.
  bool autofocus = true;
};

class DialogTextField : public QWidget {
 public:
  explicit DialogTextField(ShellContext& ctx, DialogTextFieldParams params, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  // Null when the field has no error text.
  QLabel* errorLine() const { return error_; }
  // Shows `text` under the field, or removes the line when none; the field and its focus stay.
  void setErrorText(const std::optional<QString>& text);
  void setObscured(bool obscured);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* field_ = nullptr;
  QLabel* error_ = nullptr;
  QString errorStyle_;
  bool autofocus_ = true;
};

struct PasswordWidgetParams {
  std::shared_ptr<TextEditingController> controller;
  bool autoFocus = false;
  std::optional<std::string> hintText;
  std::optional<QString> errorText;
  std::optional<std::string> title;
};

class PasswordWidget : public QWidget {
 public:
  PasswordWidget(ShellContext& ctx, PasswordWidgetParams params, QWidget* parent = nullptr);
  ~PasswordWidget() override;
  DialogTextField* textField() const { return field_; }
  bool isVisibleText() const { return visible_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ShellContext& ctx_;
  DialogTextField* field_ = nullptr;
  bool autoFocus_ = false;
  bool visible_ = false;
  bool shownOnce_ = false;
  std::unique_ptr<UiTimer> focusTimer_;
};

// Replaces the field's text; a selected range becomes the whole new text, anything
// else no selection.
void updateTextAndPreserveSelection(QLineEdit& field, const std::string& text);

}  // namespace tarnwick::app
