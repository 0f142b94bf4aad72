#pragma once
// A floating overlay the user drags inside the window (the chat window, the mobile
// action bar), kept inside the window and moved out of the on-screen keyboard's way.
#include <functional>
#include <memory>

#include <QPointF>
#include <QSizeF>
#include <QWidget>

namespace tarnwick::app {

// The stored position of a floating overlay: `update` saves a new position, and
// `tryAdjust` moves it so that a box of the given size (times scale) fits the window.
class DraggableKeyPosition {
 public:
  virtual ~DraggableKeyPosition() = default;
  QPointF pos;
  virtual void update(QPointF p) { pos = p; }
  virtual void tryAdjust(double width, double height, double scale, QSizeF window);
};

struct DraggableParams {
  bool checkKeyboard = false;
  bool checkScreen = false;
  std::shared_ptr<DraggableKeyPosition> position;
  double width = 0, height = 0;
  // The chat model's position hook, when a chat window is attached.
  std::function<void(QPointF)> setChatWindowPosition;
  // Builds the content, given the drag handler (delta in logical pixels).
  std::function<QWidget*(std::function<void(QPointF)> onPanUpdate)> builder;
};

class Draggable : public QWidget {
 public:
  Draggable(DraggableParams params, QWidget* window);

  // Moves by `delta` within `windowSize`, clamped at the edges.
  void onPanUpdate(QSizeF windowSize, QPointF delta);
  // Follows the on-screen keyboard, given its height (0 without one).
  void checkKeyboard(QSizeF windowSize, double bottomInset);
  void checkScreenSize(QSizeF windowSize);
  QPointF position() const { return params_.position->pos; }
  // Re-places the content for the window's current size and keyboard inset.
  void relayout(double bottomInset = 0);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  DraggableParams params_;
  QWidget* content_ = nullptr;
  bool keyboardVisible_ = false;
  double savedY_ = 0;
  double lastInset_ = 0;
};

}  // namespace tarnwick::app
