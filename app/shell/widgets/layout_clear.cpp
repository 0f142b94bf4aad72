#include "app/shell/widgets/layout_clear.h"

#include <QLayout>
#include <QWidget>

namespace tarnwick::app {

void clearLayout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;  // a nested layout is its own item
  }
}

}  // namespace tarnwick::app
