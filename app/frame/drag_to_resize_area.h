#pragma once
// A border around a frameless window's content: pressing it starts the window system's
// resize from that edge or corner. The cursor shows the edge under the pointer.
#include <string>
#include <vector>

#include <QWidget>

namespace tarnwick::app {

class WindowContext;

class DragToResizeArea final : public QWidget {
 public:
  // Every edge, as a margin of `edgeSize` around the child.
  DragToResizeArea(WindowContext& instance, QWidget* child, int edgeSize, QWidget* parent = nullptr);
  // Only the named edges ("topLeft", "top", "topRight", ...), as transparent strips of
  // `edgeSize` over the child, which fills the area.
  DragToResizeArea(WindowContext& instance, QWidget* child, int edgeSize, std::vector<std::string> edges,
                   QWidget* parent = nullptr);

  // The edge under a point of this widget ("left", "topRight", ...), empty inside and on
  // an edge that is not enabled.
  std::string edgeAt(const QPoint& point) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool enabled(const std::string& edge) const;
  void placeHandles();

  WindowContext& instance_;
  int edgeSize_;
  std::vector<std::string> edges_;  // empty: all
  std::vector<QWidget*> handles_;
};

// The cursor that shows an edge.
Qt::CursorShape cursorForEdge(const std::string& edge);

}  // namespace tarnwick::app
