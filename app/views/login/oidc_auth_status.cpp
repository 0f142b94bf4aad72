/*
 * Shows a sign-in address in one of two forms inside a bordered box: a label cut to the width it
 * has, or a read-only text that wraps the whole address. The constructor builds both, and
 * setExpanded shows one and hides the other. A left click on the label only runs the caller's
 * callback, so the form changes when the caller calls setExpanded. Every cut starts from the full
 * address kept in url_, so a widened box shows more of it again.
 */
#include "app/views/login/oidc_auth_status.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"

namespace tarnwick::app {

OidcAuthFallback::OidcAuthFallback(ShellContext& ctx, const QString& url, bool expanded, std::function<void()> onActivate,
                                   QWidget* parent)
    : QFrame(parent), url_(url), onActivate_(std::move(onActivate)) {
  setObjectName("oidcAuthFallback");
  const bool dark = ctx.theme().currentThemeMode() == ThemeMode::dark;
  const QString blue = dark ? "#64B5F6" : "#1565C0";
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  auto* hint = new QLabel(QString::fromStdString(translate(ctx, "Browser didn't open? Use the url below to sign in.")));
  hint->setObjectName("oidcAuthHint");
  hint->setAlignment(Qt::AlignHCenter);
  hint->setWordWrap(true);
  hint->setStyleSheet("font-size: 12px; color: gray;");
  column->addWidget(hint);
  auto* box = new QFrame;
  box->setObjectName("oidcAuthUrlBox");
  box->setMinimumHeight(28);
  box->setStyleSheet("#oidcAuthUrlBox { border: 1px solid rgba(128,128,128,110); border-radius: 4px; }");
  auto* inBox = new QVBoxLayout(box);
  inBox->setContentsMargins(6, 2, 6, 2);
  line_ = new QLabel;
  line_->setObjectName("oidcAuthUrl");
  line_->setToolTip(QString::fromStdString(translate(ctx, "Copy to clipboard")));
  line_->setCursor(Qt::PointingHandCursor);
  line_->setStyleSheet(QString("color: %1; text-decoration: underline;").arg(blue));
  // Without this, a label that does not wrap asks for at least the width of its text, and a long
  // address would keep the box from getting narrower.
  line_->setMinimumWidth(1);
  line_->installEventFilter(this);
  inBox->addWidget(line_);
  whole_ = new QPlainTextEdit(url_);
  whole_->setObjectName("oidcAuthUrlFull");
  whole_->setReadOnly(true);
  whole_->setWordWrapMode(QTextOption::WrapAnywhere);
  whole_->setFrameShape(QFrame::NoFrame);
  whole_->setToolTip(QString::fromStdString(translate(ctx, "Copy to clipboard")));
  whole_->setStyleSheet(QString("QPlainTextEdit { color: %1; background: transparent; }").arg(blue));
  // Room for four lines plus 8 pixels: a line spacing of 15 gives 68. A longer address scrolls
  // inside.
  whole_->setFixedHeight(4 * whole_->fontMetrics().lineSpacing() + 8);
  inBox->addWidget(whole_);
  column->addWidget(box);
  // Last, since it reaches through line_ and whole_, which must both exist by now.
  setExpanded(expanded);
}

void OidcAuthFallback::setExpanded(bool expanded) {
  expanded_ = expanded;
  line_->setVisible(!expanded);
  whole_->setVisible(expanded);
  elide();
}

bool OidcAuthFallback::eventFilter(QObject* watched, QEvent* event) {
  if (watched == line_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (onActivate_) onActivate_();
    return true;
  }
  // The line is cut for the width it has: its own, which its box may change after this
  // frame took its size.
  if (watched == line_ && event->type() == QEvent::Resize) elide();
  return QFrame::eventFilter(watched, event);
}

void OidcAuthFallback::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  elide();
}

void OidcAuthFallback::elide() {
  // A label still 5 pixels wide is cut for 20; one of 300 is cut for 300.
  const int room = std::max(20, line_->width());
  line_->setText(line_->fontMetrics().elidedText(url_, Qt::ElideRight, room));
}

}  // namespace tarnwick::app
