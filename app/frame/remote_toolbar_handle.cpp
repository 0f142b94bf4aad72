// The toolbar's drag handle: grip, full screen, minimise and collapse.
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "app/shell/common.h"
#include "app/shell/async_errors.h"
#include "app/shell/shell_context.h"
#include "app/shell/themed_icon.h"
#include "app/frame/remote_toolbar.h"
#include "app/frame/remote_toolbar_menus.h"
#include "app/frame/toolbar_state.h"
#include "app/models/ffi.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

// Builds the toolbar's small strip, which drags the bar along or between the window's edges and
// holds the full screen, minimise and collapse buttons. The grip turns a drag into pointerDown,
// dragStart, updatePreview for the moves and commitPreview, in that order. Meanwhile the candidate
// edge and fraction live in the toolbar's preview state and a picture of the strip follows the
// pointer; the release copies them into the docked state, the cache and the session's options.
// Direction and buttons are settled in the constructor, so a change of full screen asks the
// toolbar for a new build.
constexpr int kStrip = 20;
constexpr int kHandleIcon = 20;

enum class HandleGlyph { dragHorizontal, dragVertical, fullscreen, fullscreenExit, minus, up, down, left, right };

// The handle's line icons, in a 20-pixel box.
void drawHandleGlyph(QPainter& p, HandleGlyph g, const QColor& color) {
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Draws two lines of three dots. The first coordinate runs over 5, 10 and 15 and the second over
  // 7.5 and 12.5, so the group is centred on 10 in both directions. It replaces the line pen set
  // above with a fill.
  auto dots = [&](bool horizontal) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) {
        const double a = 5 + i * 5, b = 7.5 + j * 5;
        p.drawEllipse(horizontal ? QPointF(a, b) : QPointF(b, a), 1.4, 1.4);
      }
  };
  switch (g) {
    case HandleGlyph::dragHorizontal:
      dots(true);
      break;
    case HandleGlyph::dragVertical:
      p.drawLine(QPointF(5, 8), QPointF(15, 8));
      p.drawLine(QPointF(5, 12), QPointF(15, 12));
      break;
    case HandleGlyph::fullscreen:
      // Each bracket has its corner on the outside of the box; the exit glyph below uses the same
      // end points with the corners turned inwards.
      p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(4, 4), QPointF(8, 4)}));
      p.drawPolyline(QPolygonF({QPointF(12, 4), QPointF(16, 4), QPointF(16, 8)}));
      p.drawPolyline(QPolygonF({QPointF(16, 12), QPointF(16, 16), QPointF(12, 16)}));
      p.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(4, 16), QPointF(4, 12)}));
      break;
    case HandleGlyph::fullscreenExit:
      p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(8, 8), QPointF(8, 4)}));
      p.drawPolyline(QPolygonF({QPointF(12, 4), QPointF(12, 8), QPointF(16, 8)}));
      p.drawPolyline(QPolygonF({QPointF(16, 12), QPointF(12, 12), QPointF(12, 16)}));
      p.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(8, 12), QPointF(4, 12)}));
      break;
    case HandleGlyph::minus:
      p.drawLine(QPointF(5, 10), QPointF(15, 10));
      break;
    case HandleGlyph::up:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 7.5), QPointF(15, 12.5)}));
      break;
    case HandleGlyph::down:
      p.drawPolyline(QPolygonF({QPointF(5, 7.5), QPointF(10, 12.5), QPointF(15, 7.5)}));
      break;
    case HandleGlyph::left:
      p.drawPolyline(QPolygonF({QPointF(12.5, 5), QPointF(7.5, 10), QPointF(12.5, 15)}));
      break;
    case HandleGlyph::right:
      p.drawPolyline(QPolygonF({QPointF(7.5, 5), QPointF(12.5, 10), QPointF(7.5, 15)}));
      break;
  }
}

// Drawn in the palette's text ink when painted, so the strip follows a theme switch; the strip
// paints its own ground from the same theme.
QIcon glyph(HandleGlyph g) {
  // The glyph is captured by value, because the icon calls the function again whenever it paints,
  // long after this call has returned.
  return paintedIcon([g](QPainter& p, const QColor& ink) { drawHandleGlyph(p, g, ink); }, QSizeF(kHandleIcon, kHandleIcon));
}

// A handle button: no padding, no minimum size, transparent but under the pointer.
QToolButton* stripButton(const QString& objectName, const QString& tooltip, const QIcon& icon) {
  auto* b = new QToolButton;
  b->setObjectName(objectName);
  b->setToolTip(tooltip);
  b->setIcon(icon);
  b->setIconSize(QSize(kHandleIcon, kHandleIcon));
  // Button and icon have the same size, so the strip's thickness follows from it: 20 pixels plus a
  // margin of 1 on both sides.
  b->setFixedSize(kHandleIcon, kHandleIcon);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  // The hover colour is the one that menu entries use, there written as 0x2C, 0x8C, 0xFF, 0x26.
  b->setStyleSheet(
      "QToolButton { border: none; padding: 0; margin: 0; background: transparent; }"
      "QToolButton:hover { background: rgba(44, 140, 255, 38); }");
  return b;
}

// The grip: the press, drag and release of the pointer become the handle's drag.
class Grip final : public QLabel {
 public:
  Grip(DraggableShowHide& handle, QWidget* view, const QIcon& icon) : handle_(handle), view_(view), icon_(icon) {
    setObjectName("remote_toolbar_grip");
    setFixedSize(kHandleIcon, kHandleIcon);
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  // Painted from the icon each time, in the ink of the theme it paints in: a picture taken once
  // would keep the old theme's ink after a switch.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    icon_.paint(&p, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    // Records where the press happened, since the first move event already lies some way from it
    // and the grab point should be the pressed one.
    handle_.pointerDown(inView(event));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves without a preceding left press on the grip are ignored, as are those that arrive after
    // the button was let go elsewhere.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    // The drag begins with the first move and not with the press, so a plain click on the grip
    // leaves the docking as it is.
    if (!dragging_) {
      dragging_ = true;
      handle_.dragStart();
    }
    handle_.updatePreview(inView(event));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = false;
    // A click without a move has no preview to commit.
    if (!dragging_) return;
    dragging_ = false;
    handle_.commitPreview();
  }

 private:
  // Positions are given in the view's coordinates, which stay put while the preview changes.
  // Without a view the grip's own coordinates are used.
  QPointF inView(QMouseEvent* event) const {
    return view_ ? QPointF(view_->mapFromGlobal(event->globalPosition())) : event->position();
  }
  DraggableShowHide& handle_;
  QPointer<QWidget> view_;
  QIcon icon_;
  bool pressed_ = false;
  bool dragging_ = false;
};

}  // namespace

DraggableShowHide::DraggableShowHide(RemoteToolbar& toolbar, QWidget* parent) : QWidget(parent), toolbar_(toolbar) {
  setObjectName("remote_toolbar_handle");
  setAttribute(Qt::WA_TranslucentBackground);
  // The drag bounds are read once; a missing or unreadable one is written as its default.
  if (CorvexaImpl* core = toolbar_.core()) {
    // Returns the stored fraction, or the fallback when it does not parse. The default is written
    // in the background, so the constructor goes on with the fallback without waiting for it.
    auto bound = [core](const char* key, double fallback) {
      if (auto v = parseFraction(core->mainGetLocalOption(key).value_or(""))) return *v;
      runDetached(core->mainSetLocalOption(key, fractionText(fallback)));
      return fallback;
    };
    dragLeft_ = bound("remote-menubar-drag-left", 0.0);
    dragRight_ = bound("remote-menubar-drag-right", 1.0);
  }
  const ToolbarEdge docked = toolbar_.edge.get();
  const bool horizontal = isHorizontalEdge(docked);
  const bool collapsed = toolbar_.toolbarState().collapse.get();
  ShellContext* ctx = toolbar_.shell();
  // Without a shell context the untranslated text is shown.
  auto tr = [ctx](const char* text) { return QString::fromStdString(ctx ? translate(*ctx, text) : std::string(text)); };

  auto* box = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
  box->setContentsMargins(1, 1, 1, 1);
  box->setSpacing(0);
  // The direction is fixed for this strip's lifetime; docking at an edge of the other direction
  // needs a new strip.
  grip_ = new Grip(*this, toolbar_.view(), glyph(horizontal ? HandleGlyph::dragHorizontal : HandleGlyph::dragVertical));
  box->addWidget(grip_);
  // Only a collapsed bar gets the monitor switch here, and only while there is a session to switch
  // in.
  if (collapsed && toolbar_.ffi()) box->addWidget(new toolbar::MinimizedMonitorSwitchButton(toolbar_.peerId(), toolbar_.ffi(), this));

  const bool fullscreen = toolbar_.ffi() && toolbar_.ffi()->window().stateGlobal().fullscreen.get();
  auto* full = stripButton("remote_toolbar_fullscreen", tr(fullscreen ? "Exit Fullscreen" : "Fullscreen"),
                           glyph(fullscreen ? HandleGlyph::fullscreenExit : HandleGlyph::fullscreen));
  RemoteToolbar* bar = &toolbar_;
  // The state is read at the moment of the click, so the button toggles what is true then and not
  // what was true when the strip was built. Using the strip as context ends the connection along
  // with it.
  QObject::connect(full, &QToolButton::clicked, this, [bar] {
    const bool now = bar->ffi() && bar->ffi()->window().stateGlobal().fullscreen.get();
    bar->setFullscreen(!now);
  });
  fullscreen_ = full;
  box->addWidget(full);
  // Minimise is offered in full screen alone; outside it the member for this button is left unset.
  if (fullscreen) {
    auto* minimise = stripButton("remote_toolbar_minimize", tr("Minimize"), glyph(HandleGlyph::minus));
    QObject::connect(minimise, &QToolButton::clicked, this, [bar] { bar->minimize(); });
    minimize_ = minimise;
    box->addWidget(minimise);
  }
  // The arrow points towards the edge while the bar is out, away from it while collapsed.
  HandleGlyph toward = HandleGlyph::up, away = HandleGlyph::down;
  // Top is the default set above, so its case changes nothing. For a bar docked at the left the
  // arrow points left while the bar is out and right once it is collapsed.
  switch (docked) {
    case ToolbarEdge::top:
      break;
    case ToolbarEdge::bottom:
      toward = HandleGlyph::down, away = HandleGlyph::up;
      break;
    case ToolbarEdge::left:
      toward = HandleGlyph::left, away = HandleGlyph::right;
      break;
    case ToolbarEdge::right:
      toward = HandleGlyph::right, away = HandleGlyph::left;
      break;
  }
  auto* collapse = stripButton("remote_toolbar_collapse", tr(collapsed ? "Show Toolbar" : "Hide Toolbar"),
                               glyph(collapsed ? away : toward));
  QObject::connect(collapse, &QToolButton::clicked, this, [bar] {
    bar->toolbarState().switchCollapse(bar->sessionId());
  });
  collapse_ = collapse;
  box->addWidget(collapse);
  // Fixes just the thickness, 20 + 2 pixels, and leaves the length to the buttons in the row.
  if (horizontal) setFixedHeight(kStrip + 2);
  else setFixedWidth(kStrip + 2);

  // Full screen changes the buttons.
  if (toolbar_.ffi()) {
    // The state and a token of its window are kept, because the destructor has to know whether the
    // state still exists before it unsubscribes.
    fullscreenState_ = &toolbar_.ffi()->window().stateGlobal();
    windowAlive_ = toolbar_.ffi()->window().aliveToken();
    LifetimeToken alive = toolbar_.lifetime_.token();
    // The listener catches the toolbar and its token, not the strip, since the rebuild it requests
    // may replace this strip. Clearing built_ before scheduling the layout is what marks the
    // current widgets as outdated.
    fullscreenWatcher_ = fullscreenState_->fullscreen.listen([bar, alive](const bool&) {
      if (alive.expired()) return;
      bar->built_ = false;
      bar->scheduleRelayout();
    });
  }
}

DraggableShowHide::~DraggableShowHide() {
  // A window already gone took its state with it.
  if (fullscreenState_ && !windowAlive_.expired()) fullscreenState_->fullscreen.unlisten(fullscreenWatcher_);
  // The drag image is a child of the view, not of the strip, so a strip destroyed during a drag
  // would otherwise leave it on the screen.
  delete dragImage_.data();
}

void DraggableShowHide::paintEvent(QPaintEvent*) {
  // While a drag runs the strip is not shown in its place: its image follows the pointer.
  if (toolbar_.dragging.get()) return;
  ShellContext* ctx = toolbar_.shell();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(toolbar::ToolbarTheme::borderColor(ctx), 1));
  p.setBrush(toolbar::ToolbarTheme::menuBarBackground(ctx));
  // Radius 5 on the two corners that face away from the edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = 5;
  bool tl = false, tr = false, br = false, bl = false;
  switch (toolbar_.edge.get()) {
    case ToolbarEdge::top:
      bl = br = true;
      break;
    case ToolbarEdge::right:
      tl = bl = true;
      break;
    case ToolbarEdge::bottom:
      tl = tr = true;
      break;
    case ToolbarEdge::left:
      tr = br = true;
      break;
  }
  QPainterPath path;
  // Walks round clockwise from the top left. A square corner has its line run right up to the
  // corner; a rounded one stops 5 pixels short and bridges the gap with a curve that has the
  // corner as its control point.
  path.moveTo(r.left() + (tl ? radius : 0), r.top());
  path.lineTo(r.right() - (tr ? radius : 0), r.top());
  if (tr) path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
  path.lineTo(r.right(), r.bottom() - (br ? radius : 0));
  if (br) path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
  path.lineTo(r.left() + (bl ? radius : 0), r.bottom());
  if (bl) path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
  path.lineTo(r.left(), r.top() + (tl ? radius : 0));
  if (tl) path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
  p.drawPath(path);
}

void DraggableShowHide::pointerDown(QPointF position) { pointerDown_ = position; }

// Fixes everything the drag is measured against, puts up the drag image and then makes the strip
// invisible. The preview starts from the present edge and fraction, so a release right after the
// start leaves the bar where it was.
void DraggableShowHide::dragStart() {
  toolbar_.markToolbarDragEpoch();
  if (pointerDown_) ensureDragGrabOffset(*pointerDown_);
  // Read once, so a change of the setting halfway through does not alter the rules of a drag
  // already running.
  anyEdge_ = toolbar_.anyEdge.get();
  // The drag image: a picture of the strip, held where it was grabbed.
  if (QWidget* view = toolbar_.view()) {
    auto* image = new QLabel(view);
    image->setObjectName("remote_toolbar_drag_image");
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The picture must be taken before the opacity effect is set and before dragging turns true.
    // After either step the strip draws nothing and the image would be blank.
    image->setPixmap(grab());
    image->resize(size());
    const QPointF topLeft = QPointF(mapTo(view, QPoint(0, 0)));
    // This offset is measured from the strip and serves the image; grabOffset_ is measured from
    // the whole toolbar and serves the docking fraction. If no press was recorded, the image is
    // held by its middle.
    dragImageGrab_ = pointerDown_ ? *pointerDown_ - topLeft : QPointF(width() / 2.0, height() / 2.0);
    image->move(topLeft.toPoint());
    image->show();
    image->raise();
    dragImage_ = image;
  }
  // The strip in its place is not drawn meanwhile (grip and buttons included), but it keeps
  // the pointer.
  auto* unseen = new QGraphicsOpacityEffect(this);
  unseen->setOpacity(0);
  setGraphicsEffect(unseen);
  toolbar_.dragging.set(true);
  toolbar_.previewEdge.set(toolbar_.edge.get());
  toolbar_.previewFraction.set(toolbar_.fraction.get());
  update();
}

// Runs once for each drag; later calls return at once until resetDragTracking() clears the value.
// It stores the bar's size and the distance from the bar's origin to the pointer, so the bar does
// not jump to put its start under the pointer.
void DraggableShowHide::ensureDragGrabOffset(QPointF position) {
  if (grabOffset_) return;
  QWidget* view = toolbar_.view();
  const QSizeF viewSize = view ? QSizeF(view->size()) : QSizeF();
  const ToolbarEdge docked = toolbar_.edge.get();
  barSizeAtDragStart_ = toolbarSizeForEdge(docked, toolbar_.measuredSize.get());
  grabOffset_ = position - toolbarOffsetForEdge(docked, viewSize, *barSizeAtDragStart_, toolbar_.fraction.get());
  // Just the distance along the docked edge is kept as a single number, so it can be used again
  // when the preview moves to an edge of the other direction.
  grabOffsetAlongEdge_ = isHorizontalEdge(docked) ? grabOffset_->x() : grabOffset_->y();
}

// Chooses the edge first, because the bar's size and the axis to measure on both depend on it, and
// then works out the fraction along that edge. Nothing is stored permanently here.
void DraggableShowHide::updatePreview(QPointF position) {
  ensureDragGrabOffset(position);
  QWidget* view = toolbar_.view();
  const QSizeF viewSize = view ? QSizeF(view->size()) : QSizeF();
  // The previous preview is handed on together with the docked edge, so the choice can take into
  // account where the preview already is.
  const ToolbarEdge preview = toolbar_.previewEdge.get().value_or(toolbar_.edge.get());
  const ToolbarEdge e = nearestToolbarEdge(position, viewSize, anyEdge_, toolbar_.edge.get(), preview);
  toolbar_.previewEdge.set(e);
  const QSizeF s = toolbarSizeForEdge(e, barSizeAtDragStart_);
  const bool horizontal = isHorizontalEdge(e);
  const double length = horizontal ? s.width() : s.height();
  // The bar can be shorter at the new edge than where it was grabbed. A grab at 300 with a length
  // of 200 becomes 200, which keeps the pointer on the bar.
  const double grab = std::clamp(grabOffsetAlongEdge_.value_or(0.0), 0.0, length);
  // The stored left and right bounds limit dragging along the top and bottom; at the sides the
  // full range from 0 to 1 is open.
  const double f = horizontal
                       ? fractionForAlignedDrag(position.x(), grab, dragLeft_, viewSize.width(), dragRight_, s.width())
                       : fractionForAlignedDrag(position.y(), grab, 0.0, viewSize.height(), 1.0, s.height());
  toolbar_.previewFraction.set(f);
  moveDragImage(position);
}

// Keeps the grabbed spot under the pointer. A strip at (100, 0) pressed at (130, 10) gives an
// offset of (30, 10), so a pointer at (200, 50) puts the image at (170, 40), or at (170, 0)
// without any-edge docking.
void DraggableShowHide::moveDragImage(QPointF position) {
  if (!dragImage_) return;
  QPointF at = position - dragImageGrab_;
  // Without any-edge docking the image moves only sideways.
  if (!anyEdge_) at.setY(dragImage_->y());
  dragImage_->move(at.toPoint());
  dragImage_->raise();
}

// The offsets must go after each drag, since ensureDragGrabOffset() would otherwise keep measuring
// the next one from the old grab point.
void DraggableShowHide::resetDragTracking() {
  pointerDown_.reset();
  grabOffset_.reset();
  grabOffsetAlongEdge_.reset();
  barSizeAtDragStart_.reset();
}

// Ends the drag in two parts: the preview state, the effect and the image are cleared in any case,
// and the new docking is applied only if both an edge and a fraction were previewed.
void DraggableShowHide::commitPreview() {
  // Both values are read before the preview is cleared just below.
  const auto e = toolbar_.previewEdge.get();
  const auto f = toolbar_.previewFraction.get();
  toolbar_.previewEdge.set(std::nullopt);
  toolbar_.previewFraction.set(std::nullopt);
  toolbar_.dragging.set(false);
  // Removing the effect also deletes it, as the widget owns it, and makes the strip visible again.
  setGraphicsEffect(nullptr);
  delete dragImage_.data();
  toolbar_.markToolbarDragEpoch();
  resetDragTracking();
  toolbar_.syncDockingOptionsAfterDragIfNeeded();
  update();
  if (!e || !f) return;
  RemoteToolbar& bar = toolbar_;  // setting the edge may rebuild this strip later
  // Copied beside the reference to the bar, so the code after the edge change does not read this
  // strip's members.
  const bool anyEdge = anyEdge_;
  bar.edge.set(*e);
  bar.fraction.set(*f);
  const std::string session = bar.sessionId();
  // The cache is filled directly, while the options below are written in the background.
  if (ShellContext* ctx = bar.shell()) cacheToolbarDockingOptions(*ctx, session, *e, *f, anyEdge);
  if (CorvexaImpl* core = bar.core()) {
    runDetached(core->sessionPeerOption(session, "remote-menubar-edge", toolbarEdgeName(*e)));
    runDetached(core->sessionPeerOption(session, "remote-menubar-frac", fractionText(*f)));
    // With docking limited to the fixed edge, the fraction is stored under a second key as well.
    if (!anyEdge) {
      runDetached(core->sessionPeerOption(session, "remote-menubar-drag-x", fractionText(*f)));
    }
  }
}

}  // namespace tarnwick::app
