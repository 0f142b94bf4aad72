#include "app/shell/widgets/scroll_into_view.h"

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
    // A new width re-wraps the content's text, which changes the height it needs.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
      QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void fit() {
    QWidget* content = _area->widget();
    if (!content) return;
    // Wrapped text needs the height of the width it is shown at, not of its preferred width.
    const int width = _area->viewport()->width();
    const int needed = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : content->sizeHint().height();
    _area->setMinimumHeight(std::min(needed + 2 * _area->frameWidth(), _maxHeight));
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
        for (QWidget* up = target->parentWidget(); up; up = up->parentWidget())
          if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(target, 0, 8);
      },
      Qt::QueuedConnection);
}

void growWithContent(QScrollArea* area, int maxHeight) {
  if (!area || !area->widget()) return;
  area->widget()->installEventFilter(new FollowContent(area, maxHeight));
}

}  // namespace tarnwick::app
