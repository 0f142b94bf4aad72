#pragma once
// The floating bar of a mobile peer's navigation buttons (back, home, recent apps, hide).
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::app {

class StoredDraggablePosition;
class Draggable;

struct MobileActions {
  std::function<void()> back, home, recent, hide;
};

// Twice the canvas scale, but at least 0.85.
double mobileActionsScale(double canvasScale);

// Places the bar over `window` (the session's overlay): at the centre bottom when its stored
// position is invalid, else pulled inside the window; 200 × 45 times the scale. The buttons'
// drawings come from the module's assets under `assetsRoot`.
Draggable* makeMobileActionsOverlayEntry(QWidget* window, double canvasScale,
                                         std::shared_ptr<StoredDraggablePosition> position, MobileActions actions,
                                         const std::string& assetsRoot = {});

}  // namespace tarnwick::app
