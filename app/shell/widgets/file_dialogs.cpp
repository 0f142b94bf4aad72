/*
 * Builds three dialogs that answer with a Future<bool>. Each function hands the dialog manager a
 * builder that lays out a CustomAlertDialog, whose buttons, submit and cancel lead to the
 * manager's close; the value given there is the answer. What must outlast one run of the builder,
 * such as typed text, an error or the checkbox state, sits in shared pointers made before show.
 * Rename alone does work before closing: it checks the name and awaits the rename hook. The two
 * questions only report the choice and leave acting on it to the caller.
 */
#include "app/shell/widgets/file_dialogs.h"

#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_icons.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;
constexpr std::uint32_t kWarningRed = 0xFFF44336;
constexpr std::uint32_t kSkipBlue = 0xFF0071FF;

// The red warning icon and, 10 to its right, the title.
QWidget* warningTitle(const std::string& title) {
  return iconTitleRow(dialogIconPixmap(DialogIcon::warning, kWarningRed, 24), QString::fromStdString(title));
}

// "Do this for all conflicts": its state kept in `isChecked`, each change also told to `onChecked`.
QWidget* allConflictsBox(ShellContext& ctx, const std::shared_ptr<bool>& isChecked,
                         const std::function<void(bool)>& onChecked) {
  return dialogCheckBox(ctx, "Do this for all conflicts", *isChecked, [isChecked, onChecked](bool on) {
    *isChecked = on;
    if (onChecked) onChecked(on);
  });
}

QLabel* wrapped(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Exactly 400 wide and at least 100 high.
QWidget* questionBody(std::initializer_list<QWidget*> parts) {
  // Null parts are skipped, so callers can pass optional rows without testing them. Spacing is
  // zero, which leaves the gaps between rows to the spacer() parts.
  auto* body = new QWidget;
  auto* l = new QVBoxLayout(body);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  for (auto* p : parts)
    if (p) l->addWidget(p);
  body->setFixedWidth(400);
  body->setMinimumHeight(100);
  return body;
}

QWidget* spacer(int height) {
  auto* w = new QWidget;
  w->setFixedHeight(height);
  return w;
}

QPushButton* skipButton(ShellContext& ctx, std::function<void()> onPressed) {
  auto* b = outlinedButton(ctx, "Skip", std::move(onPressed));
  b->setIcon(dialogIcon(DialogIcon::next, kSkipBlue));
  return b;
}

struct RenameState {
  QString error;
  bool busy = false;
};

// Takes its arguments by value because they must live in the coroutine frame across the co_await;
// references to the caller's locals would dangle. The dialog stays open until the rename is done,
// and closes with true at once when there is no rename hook.
QCoro::Task<void> submitRename(std::shared_ptr<RenameState> state, std::function<QCoro::Task<void>(std::string)> rename, std::string name,
                               Manager::Close<bool> close) {
  // From here on, further submits return early.
  state->busy = true;
  if (rename) co_await rename(std::move(name));
  close(true);
}

}  // namespace

Future<bool> showRenameDialog(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& name,
                              RenameDialogHooks hooks) {
  auto state = std::make_shared<RenameState>();
  auto controller = std::make_shared<TextEditingController>();
  controller->text = QString::fromStdString(name);
  // Captures ctx by reference, so it must outlive the dialog; the rest are copies, as the
  // callbacks run after this function has returned.
  return dialogs.show<bool>([&ctx, state, controller, name, hooks](Manager::SetState setState,
                                                                   Manager::Close<bool> close, QWidget*) -> QWidget* {
    DialogTextFieldParams params;
    params.title = QString::fromStdString(translate(ctx, "Rename") + " " + name);
    params.controller = controller;
    params.errorText = state->error;
    auto* field = new DialogTextField(ctx, params);
    field->setObjectName("renameField");
    // A QPointer turns null when the label is deleted, so an edit signal arriving later does not
    // touch a dead widget.
    QPointer<QLabel> errorLabel = field->errorLine();
    QObject::connect(field->field(), &QLineEdit::textEdited, [state, controller, errorLabel](const QString& t) {
      controller->text = t;
      // The first edit after a refusal drops the error in two places: in the state, so a later
      // build does not bring it back, and in the label directly, so typing needs no setState.
      if (state->error.isEmpty()) return;
      state->error.clear();
      if (errorLabel) errorLabel->clear();
    });
    auto ok = [&ctx, state, controller, name, hooks, setState, close] {
      if (state->busy) return;
      const std::string typed = controller->text.toStdString();
      // An empty or unchanged name counts as cancelling: for "a.txt" left as it is, the answer is
      // false and neither hook runs.
      if (typed.empty() || typed == name) {
        close(false);
        return;
      }
      // check returns an empty string for an acceptable name, otherwise a message key to
      // translate. A refused name keeps the dialog open with that message.
      const std::string problem = hooks.check ? hooks.check(typed) : std::string();
      if (!problem.empty()) {
        const QString error = QString::fromStdString(translate(ctx, problem));
        setState([state, error] { state->error = error; });
        return;
      }
      // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
      submitRename(state, hooks.rename, typed, close);
    };
    CustomAlertDialogParams p;
    p.content = column({field});
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", ok)};
    p.onSubmit = ok;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

Future<bool> showRemoveQuestion(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& title,
                                const std::string& content, bool showCheckbox, bool checked,
                                std::function<void(bool)> onChecked) {
  // The Future carries only the button pressed, not the checkbox; a caller that needs it must
  // follow onChecked, starting from the checked value it passed in.
  auto isChecked = std::make_shared<bool>(checked);
  return dialogs.show<bool>([&ctx, title, content, showCheckbox, isChecked, onChecked](
                                Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* warning = wrapped(QString::fromStdString(translate(ctx, "This is irreversible!")), "irreversible");
    warning->setStyleSheet("color: #F44336; font-weight: bold;");
    QWidget* box = showCheckbox ? allConflictsBox(ctx, isChecked, onChecked) : nullptr;
    CustomAlertDialogParams p;
    p.title = warningTitle(title);
    p.content = questionBody({wrapped(QString::fromStdString(content), "content"), spacer(20), warning, box});
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }, DialogIcon::close),
                 filledButton(ctx, "OK", [close] { close(true); }, DialogIcon::check)};
    p.onSubmit = [close] { close(true); };
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

Future<bool> showOverwriteQuestion(ShellContext& ctx, OverlayDialogManager& dialogs, const std::string& title,
                                   const std::string& content, bool showCheckbox, bool isIdentical, bool checked,
                                   std::function<void(bool)> onChecked) {
  auto isChecked = std::make_shared<bool>(checked);
  return dialogs.show<bool>([&ctx, title, content, showCheckbox, isIdentical, isChecked, onChecked](
                                Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto* question =
        wrapped(QString::fromStdString(translate(ctx, "This file exists, skip or overwrite this file?")), "question");
    question->setStyleSheet("font-weight: bold;");
    QWidget* identical = nullptr;
    if (isIdentical) {
      auto* tip = wrapped(QString::fromStdString(translate(ctx, "identical_file_tip")), "identical");
      tip->setStyleSheet("font-weight: 500;");
      identical = column({spacer(12), tip}, 0);
    }
    QWidget* box = showCheckbox ? allConflictsBox(ctx, isChecked, onChecked) : nullptr;
    CustomAlertDialogParams p;
    p.title = warningTitle(title);
    p.content = questionBody({question, spacer(5), wrapped(QString::fromStdString(content), "content"), identical, box});
    // Skip answers with no value, which is distinct from Cancel's false; a caller must test for a
    // value before reading the bool.
    p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }, DialogIcon::close),
                 skipButton(ctx, [close] { close(std::nullopt); }),
                 filledButton(ctx, "OK", [close] { close(true); }, DialogIcon::check)};
    p.onSubmit = [close] { close(true); };
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

}  // namespace tarnwick::app
