/*
 * Shows the password dialog and stores what it collects. The dialog's builder runs again after
 * setState, so texts, errors and the busy flag live in one shared State that the builder, the
 * submit handler and the storing coroutine all hold. Typing updates the password text, which feeds
 * the rule chips and the strength meter. Submitting checks the rules, then the confirmation, and
 * only then hands the text to the core; the dialog closes when the core reports success and stays
 * open with an error otherwise.
 */
#include "app/desktop/pages/settings/settings_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <memory>
#include <vector>

#include "app/common.h"
#include "app/common/dialog_core.h"
#include "app/common/ffi.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_parts.h"
#include "app/common/widgets/dialog_text_field.h"
#include "app/common/widgets/overlay_dialog_manager.h"
#include "app/common/widgets/password_strength_indicator.h"
#include "app/common/widgets/validation_rule.h"
#include "app/desktop/pages/settings/settings_core.h"

namespace tarnwick::app {
namespace {

// One chip per rule, green once the rule is met.
QLabel* chip(const ValidationRule& rule, bool met) {
  auto* label = new QLabel((met ? QString::fromUtf8("\u2713 ") : QString::fromUtf8("\u2022 ")) +
                           QString::fromStdString(rule.name()));
  label->setObjectName("ruleChip");
  label->setProperty("met", met);
  label->setStyleSheet(met ? "color: #4CAF50;" : "color: grey;");
  return label;
}

}  // namespace

void setPasswordDialog(ShellContext& ctx, SettingsCore& core, std::function<void()> onSet) {
  // Outlives a single build of the dialog: the widgets are made anew each time, while the
  // controllers keep the typed text and the error strings reach the new fields.
  struct State {
    std::shared_ptr<TextEditingController> password = std::make_shared<TextEditingController>();
    std::shared_ptr<TextEditingController> confirm = std::make_shared<TextEditingController>();
    std::shared_ptr<Reactive<std::string>> typed = std::make_shared<Reactive<std::string>>();
    std::vector<std::shared_ptr<ValidationRule>> rules;
    QString passwordError, confirmError;
    // True from the moment a password is sent to the core until its answer arrives, so a second OK
    // or Enter in between does nothing.
    bool busy = false;
  };
  auto s = std::make_shared<State>();
  s->rules = {std::make_shared<DigitValidationRule>(ctx), std::make_shared<UppercaseValidationRule>(ctx),
              std::make_shared<LowercaseValidationRule>(ctx), std::make_shared<MinCharactersValidationRule>(ctx, 8)};
  // Falls back to 0 when there is no dialog core or it reports no limit.
  const int maxLength = ctx.dialogCore ? static_cast<int>(ctx.dialogCore->mainMaxEncryptLen().value_or(0)) : 0;
  SettingsCore* corePtr = &core;
  ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, s, maxLength, corePtr, onSet](OverlayDialogManager::SetState setState,
                                           OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto submit = [&ctx, s, setState, close, corePtr, onSet] {
          if (s->busy) return;
          // The confirmation, the chips and the meter's start value are trimmed the same way, so "
          // Abcdefg1 " is judged and stored as "Abcdefg1".
          const QString password = s->password->text.trimmed();
          const std::string text = password.toStdString();
          s->passwordError.clear();
          s->confirmError.clear();
          bool valid = true;
          for (const auto& rule : s->rules) valid = valid && rule->validate(text);
          // An empty password skips the rules, so two empty fields go on to store an empty text,
          // which removes the password. "abcdefg1" stops here because it has no uppercase letter.
          if (!password.isEmpty() && !valid) {
            setState([&ctx, s] { s->passwordError = QString::fromStdString(translate(ctx, "Too weak")); });
            return;
          }
          if (password != s->confirm->text.trimmed()) {
            setState([&ctx, s] {
              s->confirmError = QString::fromStdString(translate(ctx, "The confirmation is not identical."));
            });
            return;
          }
          s->busy = true;
          // The coroutine captures nothing and takes all it needs as parameters: these are copied
          // into its frame, whereas captures would be gone once submit returns at the first wait.
          // ctx and the core are still passed by reference and pointer, so both must outlive the
          // call.
          auto store = [](ShellContext& ctx, std::shared_ptr<State> s, SettingsCore* core, std::string text,
                          OverlayDialogManager::SetState setState, OverlayDialogManager::Close<bool> close,
                          std::function<void()> onSet) -> QCoro::Task<void> {
            const auto stored = co_await core->mainSetPermanentPasswordWithResult(text);
            // Cleared before the result is looked at, so that after a failure the user can press
            // OK again.
            s->busy = false;
            if (!stored || !*stored) {
              setState([&ctx, s] { s->passwordError = QString::fromStdString(translate(ctx, "Failed")); });
              co_return;
            }
            // Removing the password also succeeds and closes the dialog, but does not run onSet.
            if (!text.empty() && onSet) onSet();
            close(true);
          };
          store(ctx, s, corePtr, text, setState, close, onSet);
        };
        auto field = [&ctx, maxLength](const char* title, std::shared_ptr<TextEditingController> c,
                                       const QString& error, const char* key) {
          DialogTextFieldParams fp;
          fp.title = QString::fromStdString(translate(ctx, title));
          fp.obscureText = true;
          fp.controller = std::move(c);
          fp.maxLength = maxLength;
          if (!error.isEmpty()) fp.errorText = error;
          auto* f = new DialogTextField(ctx, fp);
          f->setObjectName(key);
          return f;
        };
        DialogTextField* password = field("Password", s->password, s->passwordError, "password");
        auto* chips = new QWidget;
        chips->setObjectName("ruleChips");
        auto* chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        auto paintChips = [s, chipRow] {
          // takeAt gives up the layout item but not its widget, so both are disposed of
          // separately; the chip goes through deleteLater, once control is back in the event loop.
          while (QLayoutItem* item = chipRow->takeAt(0)) {
            if (item->widget()) item->widget()->deleteLater();
            delete item;
          }
          const std::string text = s->password->text.trimmed().toStdString();
          for (const auto& rule : s->rules) chipRow->addWidget(chip(*rule, rule->validate(text)));
          chipRow->addStretch(1);
        };
        paintChips();
        // Set before the meter is made, so a rebuilt dialog starts from the text already typed and
        // not from an older value.
        s->typed->set(s->password->text.trimmed().toStdString());
        auto* meter = new PasswordStrengthIndicator(ctx, s->typed);
        // With chips as the context object the connection ends when that widget is destroyed,
        // which keeps the captured chipRow valid whenever the handler runs.
        QObject::connect(password->field(), &QLineEdit::textChanged, chips, [s, paintChips](const QString& t) {
          s->password->text = t;
          s->typed->set(t.trimmed().toStdString());
          paintChips();
        });
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Set Password");
        p.content = column({password, meter, chips, field("Confirmation", s->confirm, s->confirmError, "confirmation")});
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
        p.onSubmit = submit;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

}  // namespace tarnwick::app
