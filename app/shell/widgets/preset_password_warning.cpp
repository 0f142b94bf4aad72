/*
 * Shows a security warning once the core has answered whether a preset password is in use. The
 * widget starts a coroutine from its constructor, which puts up a busy bar, waits for the answer
 * and then swaps the bar for an error line, the warning box or nothing. The box has its own gate,
 * a built-in option, so a true answer can still leave the widget empty.
 */
#include "app/shell/widgets/preset_password_warning.h"

#include <optional>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/native/lifetime.h"

namespace tarnwick::app {

QWidget* buildPresetPasswordWarningBox(ShellContext& ctx) {
  const auto removed = ctx.core().mainGetBuildinOption("remove-preset-password-warning");
  if (!removed || *removed != "N") return nullptr;
  auto* box = new QWidget;
  box->setObjectName("preset-password-warning");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet("#preset-password-warning { background: #FFEB3B; } QLabel { color: #F44336; }");
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(8, 8, 8, 8);
  l->setSpacing(8);
  auto* title = new QLabel(QString::fromStdString(translate(ctx, "Security Alert")));
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  l->addWidget(title);
  auto* text = new QLabel(QString::fromStdString(translate(ctx, "preset_password_warning")));
  text->setWordWrap(true);
  l->addWidget(text);
  return box;
}

namespace {
class PresetPasswordWarning : public QWidget {
 public:
  // Started in the body: the lifetime it takes a token of is the last member.
  explicit PresetPasswordWarning(ShellContext& ctx) { runner_.emplace(run(ctx, this, lifetime_.token())); }

 private:
  static QCoro::Task<void> run(ShellContext& ctx, PresetPasswordWarning* self, LifetimeToken alive) {
    auto* l = new QVBoxLayout(self);
    l->setContentsMargins(0, 0, 0, 0);
    auto* waiting = new QProgressBar;
    waiting->setObjectName("preset-password-waiting");
    // An empty range makes the bar a busy indicator, since the wait has no measurable progress.
    waiting->setRange(0, 0);
    l->addWidget(waiting);
    const auto answer = co_await ctx.core().isPresetPassword();
    // The widget may be destroyed during the wait, which leaves self, l and waiting dangling; the
    // token must be checked before they are touched.
    if (alive.expired()) co_return;
    delete waiting;
    if (!answer) {
      l->addWidget(new QLabel(QString::fromStdString("Error: " + answer.error())));
    } else if (*answer) {
      if (auto* box = buildPresetPasswordWarningBox(ctx)) l->addWidget(box);
    }
  }
  std::optional<QCoro::Task<void>> runner_;
  // Members are destroyed in reverse order, so this ends before runner_ does.
  Lifetime lifetime_;
};
}  // namespace

QWidget* buildPresetPasswordWarning(ShellContext& ctx) { return new PresetPasswordWarning(ctx); }

}  // namespace tarnwick::app
