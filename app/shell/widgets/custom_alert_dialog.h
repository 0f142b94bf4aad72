#pragma once
// The frame of every dialog: title, body within its constraints, the button row,
// and the keys every dialog shares. Enter submits, Escape cancels, Tab moves to
// the next control (after which Enter is left to the focused control until the
// frame is rebuilt). A dialog opens with the focus in its first text field.
#include <functional>
#include <optional>
#include <vector>

#include <QMargins>
#include <QWidget>

#include "app/shell/ui_timers.h"

namespace tarnwick::app {

class ShellContext;

struct CustomAlertDialogParams {
  QWidget* title = nullptr;                 // optional; the frame takes ownership
  std::optional<QMargins> titlePadding;     // MyTheme::dialogTitlePadding() when absent
  QWidget* content = nullptr;               // the frame takes ownership
  std::vector<QWidget*> actions;            // shown in order at the bottom
  std::optional<int> contentMaxWidth;       // the dialogs pass 500
  std::function<void()> onSubmit;
  std::function<void()> onCancel;
};

class CustomAlertDialog : public QWidget {
 public:
  CustomAlertDialog(ShellContext& ctx, CustomAlertDialogParams params, QWidget* parent = nullptr);

  bool tabPressed() const { return tabMark_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void watch(QObject* o);
  bool handleKey(QKeyEvent* key);
  // Gives the focus to the first text field, else to the frame, unless it is inside already.
  void takeFocus();
  QWidget* firstField() const;
  void focusNextInScope();

  ShellContext& ctx_;
  std::function<void()> onSubmit_;
  std::function<void()> onCancel_;
  bool tabMark_ = false;
  std::unique_ptr<UiTimer> refocus_;
};

// Shorthand for a plain text body.
QWidget* dialogText(const QString& text);

}  // namespace tarnwick::app
