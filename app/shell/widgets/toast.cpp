/*
 * Puts a short-lived label over the navigator root and deletes it when a timer of the context runs
 * out. The toast calls choose text and colours and meet in showToastIn, which builds and places
 * the label and hands it to showForAWhile for raising and removal.
 */
#include "app/shell/widgets/toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widget_helpers.h"

namespace tarnwick::app {

namespace {

void showToastIn(ShellContext& ctx, const std::string& text, ToastAlignment alignment, Argb fill, Argb ink,
                 std::chrono::milliseconds shown = std::chrono::seconds(3)) {
  QWidget* root = ctx.navigatorRoot();
  if (!root) return;
  auto* label = new QLabel(QString::fromStdString(text), root);
  label->setObjectName("toast");
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 8px 16px;")
                           .arg(widget_helpers::cssRgba(fill), widget_helpers::cssRgba(ink)));
  label->adjustSize();
  // Alignment -1, 0 and 1 put the label's centre on the near edge, the middle and the far edge:
  // with a height of 600 and y 0.8 it lies at 300 * 1.8 = 540. adjustSize must come first, as half
  // the label's size is subtracted.
  const double cx = root->width() / 2.0 * (1 + alignment.x);
  const double cy = root->height() / 2.0 * (1 + alignment.y);
  label->move(static_cast<int>(cx - label->width() / 2.0), static_cast<int>(cy - label->height() / 2.0));
  showForAWhile(ctx, label, shown);
}

}  // namespace

void showForAWhile(ShellContext& ctx, QWidget* notice, std::chrono::milliseconds shown) {
  notice->show();
  notice->raise();
  QPointer<QWidget> guard(notice);
  // The callback captures the holder of its own timer, which keeps the timer alive after this
  // function returns, and lets go of it once it has fired.
  auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
  *holder = ctx.timers().singleShot(shown, [guard, holder]() mutable {
    // The notice may have gone with its parent by now; guard is then null.
    if (guard) guard->deleteLater();
    holder.reset();
  });
}

void showToast(ShellContext& ctx, const std::string& text, ToastAlignment alignment, std::chrono::milliseconds shown) {
  const auto& palette = ctx.theme().color();
  showToastIn(ctx, text, alignment, palette.toastFill, palette.toastInk, shown);
}

void showErrorToast(ShellContext& ctx, const std::string& text, ToastAlignment alignment) {
  showToastIn(ctx, text, alignment, 0xFFE04F5F, 0xFFFFFFFF);
}

void onCopyFingerprint(ShellContext& ctx, const std::string& fingerprint) {
  if (fingerprint.empty()) {
    showToast(ctx, translate(ctx, "no fingerprints"));
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(fingerprint));
  showToast(ctx, fingerprint + "\n" + translate(ctx, "Copied"));
}

}  // namespace tarnwick::app
