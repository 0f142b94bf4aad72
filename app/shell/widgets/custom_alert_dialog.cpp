#include "app/shell/widgets/custom_alert_dialog.h"

#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QAbstractSpinBox>
#include <QTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/scroll_into_view.h"

namespace tarnwick::app {

CustomAlertDialog::CustomAlertDialog(ShellContext& ctx, CustomAlertDialogParams p, QWidget* parent)
    : QWidget(parent), ctx_(ctx), onSubmit_(std::move(p.onSubmit)), onCancel_(std::move(p.onCancel)) {
  setObjectName("dialogFrame");
  // The box is drawn by this mark, so a dialog renamed by its caller keeps it.
  setProperty("dialogFrame", true);
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(280);  // the toolkit's narrowest alert dialog
  setStyleSheet(styleSheetFor(ctx.theme().current()));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool hasActions = !p.actions.empty();

  if (p.title) {
    auto* titleBox = new QWidget;
    auto* l = new QVBoxLayout(titleBox);
    l->setContentsMargins(p.titlePadding.value_or(MyTheme::dialogTitlePadding()));
    p.title->setProperty("role", "title");
    l->addWidget(p.title);
    column->addWidget(titleBox);
  }

  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(MyTheme::dialogContentPadding(hasActions));
  if (p.content) {
    if (p.contentMaxWidth) p.content->setMaximumWidth(*p.contentMaxWidth);
    bodyLayout->addWidget(p.content);
  }
  // Scrolls when the body is taller than the window.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("dialogScroll");
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The body shows the frame's ground. Not by a sheet's "transparent": that would become the
  // palette of everything in the body, and controls that paint their ground from the palette
  // (a tab page, a colour picker) would draw black.
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  scroll->setMinimumWidth(body->sizeHint().width());
  column->addWidget(scroll);
  // The body grows or shrinks (a note or an error appears): the dialog follows it, up to
  // the height past which it scrolls.
  growWithContent(scroll, 600);

  if (hasActions) {
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(MyTheme::dialogActionsPadding());
    rl->setSpacing(0);
    rl->addStretch(1);
    for (auto* a : p.actions) {
      rl->addSpacing(MyTheme::dialogButtonPadding().left());
      rl->addWidget(a);
    }
    column->addWidget(row);
  }
  watch(this);
}

void CustomAlertDialog::watch(QObject* o) {
  o->installEventFilter(this);
  for (auto* child : o->children()) {
    if (child->isWidgetType()) watch(child);
  }
}

void CustomAlertDialog::childEvent(QChildEvent* event) {
  if (event->added() && event->child()->isWidgetType()) watch(event->child());
  QWidget::childEvent(event);
}

void CustomAlertDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  takeFocus();
  // Asked once more right after the first frame, in case something took it meanwhile.
  refocus_ = ctx_.timers().singleShot(std::chrono::milliseconds(0), [this] { takeFocus(); });
}

void CustomAlertDialog::focusNextInScope() {
  QWidget* from = QApplication::focusWidget();
  if (!from || (from != this && !isAncestorOf(from))) from = this;
  QWidget* w = from->nextInFocusChain();
  // The focus chain is a ring over the window; stay inside this dialog.
  for (int guard = 0; w && w != from && guard < 10000; ++guard, w = w->nextInFocusChain()) {
    if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void CustomAlertDialog::takeFocus() {
  // While the window is not active its focus is the control that gets it back on activation.
  auto* f = QApplication::focusWidget();
  if (!f && window()) f = window()->focusWidget();
  if (f && (f == this || isAncestorOf(f))) return;
  if (QWidget* field = firstField()) {
    field->setFocus(Qt::OtherFocusReason);
    return;
  }
  setFocus(Qt::OtherFocusReason);
}

QWidget* CustomAlertDialog::firstField() const {
  // In the order Tab walks, so that "first" is the field a user reaches first.
  const QWidget* start = this;
  QWidget* w = start->nextInFocusChain();
  for (int guard = 0; w && w != start && guard < 10000; ++guard, w = w->nextInFocusChain()) {
    if (!isAncestorOf(w) || !w->isVisibleTo(this) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (auto* line = qobject_cast<QLineEdit*>(w); line && !line->isReadOnly()) return w;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && !plain->isReadOnly()) return w;
    if (auto* rich = qobject_cast<QTextEdit*>(w); rich && !rich->isReadOnly()) return w;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w); spin && !spin->isReadOnly()) return w;
  }
  return nullptr;
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched->isWidgetType() && watched != this) {
    // Children added later (a rebuilt row) are watched as they appear.
    if (event->type() == QEvent::ChildAdded) {
      auto* ce = static_cast<QChildEvent*>(event);
      if (ce->child()->isWidgetType()) watch(ce->child());
    }
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    return handleKey(static_cast<QKeyEvent*>(event));
  }
  return QWidget::eventFilter(watched, event);
}

bool CustomAlertDialog::handleKey(QKeyEvent* key) {
  const bool down = key->type() == QEvent::KeyPress;
  switch (key->key()) {
    case Qt::Key_Escape:
      if (down && onCancel_) {
        auto cancel = onCancel_;
        cancel();
      }
      return true;  // never reaches a text field
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (tabMark_ || !onSubmit_) return false;
      if (down) {
        auto submit = onSubmit_;
        submit();
      }
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab is the same Tab key, and must not leave the dialog either
      if (down) {
        tabMark_ = true;
        focusNextInScope();
      }
      return true;
    default:
      return false;
  }
}

QWidget* dialogText(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // A paragraph takes the width it needs up to the dialogs' 500 before it wraps.
  int widest = 0;
  for (const auto& line : text.split('\n')) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
  label->setMinimumWidth(std::min(widest + 2, 500));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace tarnwick::app
