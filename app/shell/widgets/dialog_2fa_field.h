#pragma once
// The six-digit code field of the second-factor dialogs.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::app {

class ShellContext;
class DialogTextField;
struct TextEditingController;

struct Dialog2FaFieldParams {
  std::shared_ptr<TextEditingController> controller;
  std::function<void()> onChanged;
  std::optional<std::string> title;  // "2FA code" when absent
  std::optional<QString> errorText;
  std::function<void()> readyCallback;  // the sixth digit was entered
};

class Dialog2FaField : public QWidget {
 public:
  Dialog2FaField(ShellContext& ctx, Dialog2FaFieldParams params, QWidget* parent = nullptr);
  bool isReady() const;
  DialogTextField* textField() const { return field_; }

 private:
  std::shared_ptr<TextEditingController> controller_;
  DialogTextField* field_ = nullptr;
};

// Exactly six characters, all digits.
bool isSixDigitCode(const QString& text);

}  // namespace tarnwick::app
