/*
 * Builds small pieces of pages: a labelled radio row, a clickable powered-by line and a warning
 * about preset passwords. The powered-by line and the warning box depend on built-in options and
 * may come back as null, which callers have to handle. The asynchronous warning widget puts up a
 * busy bar at once, awaits the core's answer, and then swaps the bar for an error, the warning box
 * or nothing.
 */
#include "app/common/widgets/small_widgets.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/theme.h"

namespace tarnwick::app {

QWidget* getRadio(const QString& title, const std::string& value, const std::string& groupValue,
                  std::function<void(const std::string&)> onChanged, bool dense) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromStdString("radio-" + value));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(dense ? 4 : 8, dense ? 0 : 2, dense ? 4 : 8, dense ? 0 : 2);
  l->addWidget(new QLabel(title), 1);
  // Qt's automatic exclusivity works among siblings, and each radio sits in its own row, so the
  // checked state comes from comparing with groupValue.
  auto* radio = new QRadioButton;
  radio->setChecked(value == groupValue);
  QObject::connect(radio, &QRadioButton::clicked, [onChanged, value] {
    if (onChanged) onChanged(value);
  });
  l->addWidget(radio);
  return row;
}

namespace {
class PoweredLabel : public QLabel {
 public:
  PoweredLabel(const QString& text, std::string homepage) : QLabel(text), homepage_(std::move(homepage)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!homepage_.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(homepage_)));
  }

 private:
  std::string homepage_;
};
}  // namespace

QWidget* loadPowered(ShellContext& ctx, const std::string& homepage) {
  // A build whose options cannot be read shows neither line: either may be switched off.
  const auto hidden = ctx.core().mainGetBuildinOption("hide-powered-by-me");
  if (!hidden || *hidden == "Y") return nullptr;
  auto* label = new PoweredLabel(QString::fromStdString(translate(ctx, "powered_by_me")), homepage);
  label->setObjectName("powered-by");
  label->setCursor(Qt::PointingHandCursor);
  label->setContentsMargins(0, 6, 0, 0);
  // The colour is split into channels and its alpha byte gives way to a fixed 0.5: 0xFF336699
  // becomes rgba(51,102,153,0.5).
  const auto c = ctx.theme().current().bodySmall.color;
  label->setStyleSheet(QStringLiteral("font-size: 9pt; text-decoration: underline; color: rgba(%1,%2,%3,0.5);")
                           .arg((c >> 16) & 0xFF)
                           .arg((c >> 8) & 0xFF)
                           .arg(c & 0xFF));
  return label;
}

QWidget* buildPresetPasswordWarningBox(ShellContext& ctx) {
  const auto removed = ctx.core().mainGetBuildinOption("remove-preset-password-warning");
  // The box needs an explicit "N"; an option that is unreadable, empty or set to something else
  // suppresses it.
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
  // The coroutine runs inside this constructor up to its first real suspension, so the layout and
  // the busy bar exist when the constructor returns.
  explicit PresetPasswordWarning(ShellContext& ctx) : runner_(run(ctx, QPointer<PresetPasswordWarning>(this))) {}

 private:
  static QCoro::Task<void> run(ShellContext& ctx, QPointer<PresetPasswordWarning> self) {
    auto* l = new QVBoxLayout(self);
    l->setContentsMargins(0, 0, 0, 0);
    auto* waiting = new QProgressBar;
    waiting->setObjectName("preset-password-waiting");
    // A minimum and maximum of 0 turn the bar into a busy indicator.
    waiting->setRange(0, 0);
    l->addWidget(waiting);
    const auto answer = co_await ctx.core().isPresetPassword();
    // The widget may be destroyed during the wait, taking the layout and the bar with it, so
    // neither may be touched before this check.
    if (!self) co_return;
    delete waiting;
    if (!answer) {
      l->addWidget(new QLabel(QString::fromStdString("Error: " + answer.error())));
    } else if (*answer) {
      if (auto* box = buildPresetPasswordWarningBox(ctx)) l->addWidget(box);
    }
  }
  QCoro::Task<void> runner_;
};
}  // namespace

QWidget* buildPresetPasswordWarning(ShellContext& ctx) { return new PresetPasswordWarning(ctx); }

}  // namespace tarnwick::app
