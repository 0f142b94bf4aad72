/*
 * Helps content fit and show inside scroll areas. One function scrolls the enclosing areas until a
 * widget is visible; the other keeps an area's minimum height in step with its content through an
 * event filter. Both queue work to the event loop so that sizes are read after pending layout
 * changes.
 */
#include "app/common/widgets/scroll_into_view.h"

#include <algorithm>
#include <vector>

#include <QEvent>

#include <QLayout>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace tarnwick::app {
namespace {

class FollowContent final : public QObject {
 public:
  FollowContent(QScrollArea* area, int maxHeight) : QObject(area), _area(area), _maxHeight(maxHeight) { fit(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The layout's request comes before it settles: the height is taken on the next turn.
    if (event->type() == QEvent::LayoutRequest) QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void fit() {
    // A content hint of 120 with a limit of 300 gives 120; a hint of 500 gives 300 and the rest
    // scrolls.
    if (QWidget* content = _area->widget()) _area->setMinimumHeight(std::min(content->sizeHint().height(), _maxHeight));
  }
  QScrollArea* _area;
  int _maxHeight;
};

}  // namespace

void scrollIntoView(QWidget* widget) {
  if (!widget) return;
  QPointer<QWidget> target = widget;
  QMetaObject::invokeMethod(
      widget,
      [target] {
        if (!target || !target->isVisible()) return;
        // Settle pending layouts from the outside in, so the geometry read below is current.
        std::vector<QWidget*> chain;
        for (QWidget* up = target; up; up = up->parentWidget()) chain.push_back(up);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
          if (QLayout* l = (*it)->layout()) l->activate();
        // Nested areas are handled from the innermost outwards, with a vertical margin of 8 pixels
        // around the target.
        for (QWidget* up = target->parentWidget(); up; up = up->parentWidget())
          if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(target, 0, 8);
      },
      Qt::QueuedConnection);
}

void growWithContent(QScrollArea* area, int maxHeight) {
  if (!area || !area->widget()) return;
  // The area is the filter's parent and deletes it.
  area->widget()->installEventFilter(new FollowContent(area, maxHeight));
}

}  // namespace tarnwick::app
