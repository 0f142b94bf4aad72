#pragma once
// Empties a layout that a view builds anew: its widgets are hidden at once and deleted on the
// loop's next turn (a slot of theirs may be running), nested layouts are emptied the same way.
class QLayout;

namespace tarnwick::app {

void clearLayout(QLayout* layout);

}  // namespace tarnwick::app
