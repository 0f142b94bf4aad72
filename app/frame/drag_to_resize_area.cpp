/*
 * Starts a window resize when the left button is pressed on the border of the content, in one of
 * two layouts. Either the area keeps a bare margin around the child and works out the edge from
 * the pointer position, or it lays one handle widget per named edge over a child that fills it.
 * Both end in startResizing, which passes the edge name to the window. The handles sit outside the
 * layout, so they are placed again on each resize.
 */
#include "app/frame/drag_to_resize_area.h"

#include <algorithm>

#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

// The edge name goes out unchanged as the "edge" argument, so the strings used by the handles and
// by edgeAt are also what the window receives.
void startResizing(WindowContext& instance, const std::string& edge) {
  instance.callOwnWindow("startResizing", {{engine::EncodableValue("edge"), engine::EncodableValue(edge)}});
}

// One enabled edge laid over the content.
class EdgeHandle final : public QWidget {
 public:
  EdgeHandle(WindowContext& instance, std::string edge, QWidget* parent)
      : QWidget(parent), instance_(instance), edge_(std::move(edge)) {
    setObjectName(QString::fromStdString("resizeEdge:" + edge_));
    setCursor(cursorForEdge(edge_));
  }
  const std::string& edge() const { return edge_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    startResizing(instance_, edge_);
    event->accept();
  }

 private:
  WindowContext& instance_;
  std::string edge_;
};

}  // namespace

Qt::CursorShape cursorForEdge(const std::string& edge) {
  if (edge == "left" || edge == "right") return Qt::SizeHorCursor;
  if (edge == "top" || edge == "bottom") return Qt::SizeVerCursor;
  if (edge == "topLeft" || edge == "bottomRight") return Qt::SizeFDiagCursor;
  // Reached by topRight and bottomLeft, but also by an unknown name; only an empty one gets the
  // arrow.
  if (!edge.empty()) return Qt::SizeBDiagCursor;
  return Qt::ArrowCursor;
}

DragToResizeArea::DragToResizeArea(WindowContext& instance, QWidget* child, int edgeSize, QWidget* parent)
    : QWidget(parent), instance_(instance), edgeSize_(edgeSize) {
  setObjectName("dragToResizeArea");
  // Without tracking, Qt sends moves only while a button is down, and the cursor could not follow
  // a hovering pointer.
  setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(edgeSize, edgeSize, edgeSize, edgeSize);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

DragToResizeArea::DragToResizeArea(WindowContext& instance, QWidget* child, int edgeSize, std::vector<std::string> edges,
                                   QWidget* parent)
    : QWidget(parent), instance_(instance), edgeSize_(edgeSize), edges_(std::move(edges)) {
  setObjectName("dragToResizeArea");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  // This widget is the handles' parent and deletes them; handles_ only points at them.
  for (const auto& edge : edges_) handles_.push_back(new EdgeHandle(instance_, edge, this));
  placeHandles();
}

bool DragToResizeArea::enabled(const std::string& edge) const {
  return edges_.empty() || std::find(edges_.begin(), edges_.end(), edge) != edges_.end();
}

std::string DragToResizeArea::edgeAt(const QPoint& p) const {
  // With edgeSize_ 8 and width 100, left is x 0 to 7 and right is x 92 to 99. Corners are tested
  // first, because a corner point also lies on two edges.
  const bool left = p.x() < edgeSize_, right = p.x() >= width() - edgeSize_;
  const bool top = p.y() < edgeSize_, bottom = p.y() >= height() - edgeSize_;
  std::string edge;
  if (top && left) edge = "topLeft";
  else if (top && right) edge = "topRight";
  else if (bottom && left) edge = "bottomLeft";
  else if (bottom && right) edge = "bottomRight";
  else if (left) edge = "left";
  else if (right) edge = "right";
  else if (top) edge = "top";
  else if (bottom) edge = "bottom";
  return enabled(edge) ? edge : std::string();
}

void DragToResizeArea::placeHandles() {
  const int e = edgeSize_, w = width(), h = height();
  for (QWidget* handle : handles_) {
    // handles_ is filled only in the constructor, with EdgeHandle objects, so the cast holds.
    const std::string& edge = static_cast<EdgeHandle*>(handle)->edge();
    QRect r;
    // The strips fill the gap between the corners: with w 300 and e 8, top starts at x 8 and is
    // 284 wide. The max keeps a very small window from giving a negative length, and an unknown
    // name leaves the rectangle empty.
    if (edge == "topLeft") r = QRect(0, 0, e, e);
    else if (edge == "top") r = QRect(e, 0, std::max(0, w - 2 * e), e);
    else if (edge == "topRight") r = QRect(w - e, 0, e, e);
    else if (edge == "left") r = QRect(0, e, e, std::max(0, h - 2 * e));
    else if (edge == "right") r = QRect(w - e, e, e, std::max(0, h - 2 * e));
    else if (edge == "bottomLeft") r = QRect(0, h - e, e, e);
    else if (edge == "bottom") r = QRect(e, h - e, std::max(0, w - 2 * e), e);
    else if (edge == "bottomRight") r = QRect(w - e, h - e, e, e);
    handle->setGeometry(r);
    handle->raise();
  }
}

void DragToResizeArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeHandles();
}

void DragToResizeArea::mousePressEvent(QMouseEvent* event) {
  const std::string edge = edgeAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || edge.empty()) return QWidget::mousePressEvent(event);
  startResizing(instance_, edge);
  event->accept();
}

void DragToResizeArea::mouseMoveEvent(QMouseEvent* event) {
  const std::string edge = edgeAt(event->position().toPoint());
  if (edge.empty()) unsetCursor();
  else setCursor(cursorForEdge(edge));
  QWidget::mouseMoveEvent(event);
}

void DragToResizeArea::leaveEvent(QEvent* event) {
  unsetCursor();
  QWidget::leaveEvent(event);
}

}  // namespace tarnwick::app
