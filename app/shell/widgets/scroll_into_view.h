#pragma once
// Bringing a message or note into sight inside the scroll areas that hold it.
class QScrollArea;
class QWidget;

namespace tarnwick::app {

// Once the layouts have placed `widget` (on the next turn of the loop), scrolls every
// scroll area around it, innermost first, so that it shows. Does nothing when the
// widget is gone or hidden by then.
void scrollIntoView(QWidget* widget);

// Keeps `area` as tall as the widget it holds, up to `maxHeight`, past which it scrolls:
// a dialog around it grows when a note or an error appears in it.
void growWithContent(QScrollArea* area, int maxHeight);

}  // namespace tarnwick::app
