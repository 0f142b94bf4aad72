/*
 * Wraps the visible items into rows from left to right. The same walk, arrange, both measures and
 * places, so the height reported for a width is that of the rows setGeometry then makes at it. The
 * layout owns its items until takeAt hands one to the caller.
 */
#include "app/views/address_book/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace tarnwick::app {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// The zero height does no harm: arrange reads the rectangle's position and width, not its height.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest item, so that every item fits on a row of its own.
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), rowHeight = 0;
  for (QLayoutItem* item : items_) {
    // Skipped before any spacing is added, so a hidden item leaves no gap.
    if (item->widget() && item->widget()->isHidden()) continue;
    QSize size = item->sizeHint().expandedTo(item->minimumSize());
    // An item wider than the row gets the row's width (its text is cut with an ellipsis).
    size.setWidth(std::min(size.width(), std::max(1, area.width())));
    // The first item of a row stays whatever its width. QRect::right() is x + width - 1, hence the
    // + 1: two items of 48 with spacing 4 exactly fill a row of 100.
    if (x > area.x() && x + size.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + spacing_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + spacing_;
    rowHeight = std::max(rowHeight, size.height());
  }
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace tarnwick::app
