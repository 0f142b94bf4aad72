#include "app/common/widgets/scroll_into_view.h"

#include <vector>

#include <QLayout>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace tarnwick::app {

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

}  // namespace tarnwick::app
