#pragma once
// The window's root view as the window kinds' builders fill it: one column without margins.
class QVBoxLayout;

namespace tarnwick::app {

class WindowContext;
class WindowPages;

// The column of the window's root view, made on first use; null when the window has no view.
QVBoxLayout* rootLayout(WindowContext& instance);
// The notice of a window whose core could not be opened.
void showCoreMissing(WindowPages& window);

}  // namespace tarnwick::app
