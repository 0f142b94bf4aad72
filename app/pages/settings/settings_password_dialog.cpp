/*
 * Asks for a new permanent password, or removes the local one, and hands the text to the core. The
 * coroutine first learns which kind of password is in force, then shows a dialog whose builds
 * share one state object, so that texts and errors survive a rebuild. Submitting checks the rules,
 * then the confirmation, and only then stores. Typing takes another path: it changes the state and
 * the existing widgets directly. Storing and removing end in the same coroutine, a removal being
 * the empty text.
 */
#include "app/pages/settings/settings_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <vector>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/password_strength_indicator.h"
#include "app/shell/widgets/validation_rule.h"
#include "app/pages/settings/settings_core.h"

namespace tarnwick::app {
namespace {

// One chip per rule: green once the rule is met, pink while it is not.
QLabel* chip(const ValidationRule& rule, bool met) {
  auto* label = new QLabel(QString::fromStdString(rule.name()));
  label->setObjectName("ruleChip");
  label->setProperty("met", met);
  label->setStyleSheet(met ? "color: #0A9471; background: #D0F7ED; border-radius: 8px; padding: 2px 8px;"
                           : "color: #C6569D; background: #F7CDE8; border-radius: 8px; padding: 2px 8px;");
  return label;
}

// Outlives each build of the dialog. The value in typed mirrors the trimmed password; the strength
// meter and the chips take it from there, not from the field.
struct PasswordDialogState {
  std::shared_ptr<TextEditingController> password = std::make_shared<TextEditingController>();
  std::shared_ptr<TextEditingController> confirm = std::make_shared<TextEditingController>();
  std::shared_ptr<Reactive<std::string>> typed = std::make_shared<Reactive<std::string>>();
  std::vector<std::shared_ptr<ValidationRule>> rules;
  QString passwordError, confirmError;
  bool localPasswordSet = false;
  std::string tip;
  int maxLength = 0;
  bool busy = false;
  // The OK button of the current build; it follows "can submit" as the fields change.
  QPointer<QPushButton> ok;

  // Text in either field is enough: with only the confirmation filled, submit skips the rules for
  // the empty password and then reports the mismatch. With both empty, OK does nothing, so a
  // removal goes through its own button.
  bool canSubmit() const { return !password->text.trimmed().isEmpty() || !confirm->text.trimmed().isEmpty(); }
};

std::string prompt(ShellContext& ctx, const std::string& what) { return translate(ctx, "Prompt") + ": " + what; }

// Stores `text` as the permanent password (the empty text removes it); on success runs the
// callback for a non-empty one and closes, else shows the failure under the password field.
QCoro::Task<void> storePassword(ShellContext& ctx, std::shared_ptr<PasswordDialogState> s, SettingsCore* core, std::string text,
                        OverlayDialogManager::SetState setState, OverlayDialogManager::Close<bool> close,
                        std::function<void()> notEmptyCallback, LifetimeToken alive) {
  // Set without setState, so the flag alone redraws nothing while the core works; submit and
  // Remove test it and return early. It is cleared before the outcome is handled, so a failed
  // attempt can be repeated.
  s->busy = true;
  const auto stored = co_await guarded(alive, core->mainSetPermanentPasswordWithResult(text));
  s->busy = false;
  // Two failures share one message: the call itself failed, or the core answered false.
  if (!stored || !*stored) {
    setState([&ctx, s] { s->passwordError = QString::fromStdString(prompt(ctx, translate(ctx, "Failed"))); });
    co_return;
  }
  if (!text.empty() && notEmptyCallback) notEmptyCallback();
  close(true);
}

}  // namespace

QCoro::Task<void> setPasswordDialog(ShellContext& ctx, SettingsCore& core, std::function<void()> notEmptyCallback) {
  auto s = std::make_shared<PasswordDialogState>();
  // A window closed while the core answered shows no dialog.
  const LifetimeToken windowAlive = ctx.globalFFI().dialogManager().lifetime();
  const auto local = co_await guarded(windowAlive, ctx.core().mainGetCommon("local-permanent-password-set"));
  const auto preset = co_await guarded(windowAlive, ctx.core().mainGetCommon("permanent-password-set"));
  // Anything but the exact answer "true", a failed call included, counts as not set. A local
  // password takes precedence: with both answers "true", presetInUse is false and the tip is the
  // one for a hidden password.
  s->localPasswordSet = local && *local == "true";
  const bool presetInUse = preset && *preset == "true" && !s->localPasswordSet;
  if (s->localPasswordSet)
    s->tip = translate(ctx, "password-hidden-tip");
  else if (presetInUse)
    s->tip = translate(ctx, "preset-password-in-use-tip");
  s->rules = {std::make_shared<DigitValidationRule>(ctx), std::make_shared<UppercaseValidationRule>(ctx),
              std::make_shared<LowercaseValidationRule>(ctx), std::make_shared<MinCharactersValidationRule>(ctx, 8)};
  s->maxLength = ctx.dialogCore ? static_cast<int>(ctx.dialogCore->mainMaxEncryptLen().value_or(0)) : 0;
  SettingsCore* corePtr = &core;
  auto shown = ctx.globalFFI().dialogManager().show<bool>([&ctx, s, corePtr, notEmptyCallback, windowAlive](
                                                              OverlayDialogManager::SetState setState,
                                                              OverlayDialogManager::Close<bool> close,
                                                              QWidget*) -> QWidget* {
    auto submit = [&ctx, s, setState, close, corePtr, notEmptyCallback, windowAlive] {
      // The dialog's onSubmit calls this without going through the OK button, so the button's
      // enabled state is not enough and the conditions are tested here.
      if (s->busy || !s->canSubmit()) return;
      setState([s] {
        s->passwordError.clear();
        s->confirmError.clear();
      });
      // Outer spaces are cut in both fields, so they are neither compared nor stored.
      const std::string text = s->password->text.trimmed().toStdString();
      if (!text.empty()) {
        std::string failing;
        // Goes through all the rules instead of stopping at the first failure, so that one message
        // names everything missing: if the uppercase and length rules fail, their two names are
        // joined by a comma.
        for (const auto& rule : s->rules)
          if (!rule->validate(text)) failing += (failing.empty() ? "" : ", ") + rule->name();
        if (!failing.empty()) {
          setState([&ctx, s, failing] { s->passwordError = QString::fromStdString(prompt(ctx, failing)); });
          return;
        }
      }
      if (s->confirm->text.trimmed().toStdString() != text) {
        setState([&ctx, s] {
          s->confirmError = QString::fromStdString(prompt(ctx, translate(ctx, "The confirmation is not identical.")));
        });
        return;
      }
      runDetached(storePassword(ctx, s, corePtr, text, setState, close, notEmptyCallback, windowAlive));
    };
    auto field = [&ctx, s](const char* title, std::shared_ptr<TextEditingController> c, const QString& error,
                           const char* key, bool autofocus) {
      DialogTextFieldParams fp;
      fp.title = QString::fromStdString(translate(ctx, title));
      fp.obscureText = true;
      fp.controller = std::move(c);
      fp.maxLength = s->maxLength;
      fp.autofocus = autofocus;
      if (!error.isEmpty()) fp.errorText = error;
      auto* f = new DialogTextField(ctx, fp);
      f->setObjectName(key);
      return f;
    };
    DialogTextField* password = field("Password", s->password, s->passwordError, "password", true);
    DialogTextField* confirmation = field("Confirmation", s->confirm, s->confirmError, "confirmation", false);
    auto* chips = new QWidget;
    chips->setObjectName("ruleChips");
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    auto paintChips = [s, chipRow] {
      // Taking an item out of the layout leaves its widget alive, so each is disposed of
      // separately; the trailing stretch has no widget. With deleteLater() the old chips go once
      // control is back in the event loop.
      while (QLayoutItem* item = chipRow->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
      }
      for (const auto& rule : s->rules) chipRow->addWidget(chip(*rule, rule->validate(s->typed->get())));
      chipRow->addStretch(1);
    };
    // Must precede the painting, which reads typed. In a rebuild the text comes from the state, so
    // chips and meter match the refilled field.
    s->typed->set(s->password->text.trimmed().toStdString());
    paintChips();
    auto* meter = new PasswordStrengthIndicator(ctx, s->typed);
    // Typing clears the field's error and follows "can submit" without rebuilding the
    // dialog, so that the caret stays where it is.
    QObject::connect(password->field(), &QLineEdit::textChanged, chips, [s, paintChips, password](const QString& t) {
      s->password->text = t;
      s->typed->set(t.trimmed().toStdString());
      // Cleared in the state as well as hidden on screen, or the next rebuild would show it again.
      s->passwordError.clear();
      if (password->errorLine()) password->errorLine()->hide();
      if (s->ok) s->ok->setEnabled(s->canSubmit());
      paintChips();
    });
    // The rules judge the password alone, so neither typed nor the chips change here.
    QObject::connect(confirmation->field(), &QLineEdit::textChanged, chips, [s, confirmation](const QString& t) {
      s->confirm->text = t;
      s->confirmError.clear();
      if (confirmation->errorLine()) confirmation->errorLine()->hide();
      if (s->ok) s->ok->setEnabled(s->canSubmit());
    });
    QWidget* tip = nullptr;
    if (!s->tip.empty()) {
      tip = new QWidget;
      tip->setObjectName("passwordTip");
      auto* row = new QHBoxLayout(tip);
      row->setContentsMargins(0, 0, 0, 0);
      auto* icon = new QLabel;
      icon->setPixmap(dialogIconPixmap(DialogIcon::info, 0xFFFFC107, 16));
      row->addWidget(icon);
      auto* text = new QLabel(QString::fromStdString(s->tip));
      text->setObjectName("tipText");
      text->setWordWrap(true);
      row->addWidget(text, 1);
    }
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Set Password", DialogIcon::password);
    p.content = column({password, meter, confirmation, tip, chips});
    p.contentMaxWidth = 500;
    p.actions.push_back(outlinedButton(
        ctx, "Cancel", [close] { close(false); }, DialogIcon::close));
    // Removing takes no notice of the two fields: the empty text goes straight to storePassword,
    // past the rules and the confirmation. The button exists only when a local password is set.
    if (s->localPasswordSet) {
      QPushButton* remove = filledButton(
          ctx, "Remove",
          [&ctx, s, setState, close, corePtr, windowAlive] {
            if (s->busy) return;
            setState([s] {
              s->passwordError.clear();
              s->confirmError.clear();
            });
            // A removal never runs the callback: it is for a password that now exists.
            runDetached(storePassword(ctx, s, corePtr, std::string(), setState, close, {}, windowAlive));
          },
          DialogIcon::deleteIcon);
      remove->setStyleSheet("QPushButton { background: #E04F5F; color: white; }");
      p.actions.push_back(remove);
    }
    QPushButton* ok = filledButton(ctx, "OK", submit, DialogIcon::check);
    // A rebuild creates a new button while the fields may already hold text, so its state is
    // worked out at once, and the shared pointer moves to it for the typing handlers.
    ok->setEnabled(s->canSubmit());
    s->ok = ok;
    p.actions.push_back(ok);
    p.onSubmit = submit;
    p.onCancel = [close] { close(false); };
    return new CustomAlertDialog(ctx, std::move(p));
  });
  (void)shown;
}

}  // namespace tarnwick::app
