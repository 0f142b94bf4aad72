/*
 * Turns typed characters into search or next callbacks for a list. The listener wraps the list,
 * gives it the focus when shown and filters its key presses; the buffer decides what each
 * printable key means. The buffer is held by reference and must outlive the listener.
 */
#include "app/shell/widgets/list_search_action_listener.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/shell/ui_timers.h"

namespace tarnwick::app {

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const auto c = character.toLower();
  const auto now = timers_.now();
  // last_ starts at -1, so the first key counts as expired. The time restarts with each key, so it
  // limits the gap between keys, not the whole word.
  const bool expired = last_.count() < 0 || now - last_ > kTimeout;
  last_ = now;
  if (expired) {
    buffer_ = c;
    return ListSearchAction::search;
  }
  // With a, a, b typed quickly, the first searches "a", the second goes to next with the buffer
  // still "a", and the third searches "ab".
  if (c == buffer_) return ListSearchAction::next;
  buffer_ += c;
  return ListSearchAction::search;
}

ListSearchActionListener::ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* list, Callback onNext,
                                                   Callback onSearch, QWidget* parent)
    : QWidget(parent), buffer_(buffer), list_(list), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(list_);
  list_->installEventFilter(this);
  setFocusProxy(list_);
}

void ListSearchActionListener::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  list_->setFocus(Qt::OtherFocusReason);
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const auto text = key->text();
    // Only keys that carry a printable character touch the buffer.
    if (!text.isEmpty() && text.at(0).isPrint()) {
      const auto action = buffer_.input(text);
      const auto& current = buffer_.text();
      if (action == ListSearchAction::next) {
        if (onNext_) onNext_(current);
      } else if (onSearch_) {
        onSearch_(current);
      }
    }
  }
  // The base filter returns false, so the list still handles the key itself.
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwick::app
