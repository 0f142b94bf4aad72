#pragma once
// The view geometry of a session: where and how large the remote image is drawn in the
// window, its view and scroll styles, and edge scrolling (the view follows a pointer that
// rests in the border of an image larger than the window).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QSizeF>

#include "app/shell/change_notifier.h"
#include "app/shell/reactive.h"
#include "app/shell/ui_timers.h"
#include "app/native/lifetime.h"

namespace tarnwick::app::models {

class FFI;
class CanvasModel;

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
const char* scrollStyleName(ScrollStyle style);
// The three names; anything else is none.
std::optional<ScrollStyle> scrollStyleNamed(const std::string& name);

enum class EdgeScrollState { inactive, armed, active };

// One evaluation of a view style: the style's name, the canvas size and the displays' size.
struct ViewStyle {
  std::string style;
  double width = 1080.0;
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;

  // Widths and heights agree when they do to the hundredth.
  bool operator==(const ViewStyle& o) const;
  size_t hash() const;
  // "adaptive": the displays fitted into the canvas; every other style 1.
  double scale() const;
};

struct Vec2 {
  double x = 0;
  double y = 0;
  bool operator==(const Vec2&) const = default;
};

// The scroll view of one axis as the image view attaches it: its offset, the largest
// offset and the viewport's extent.
struct ScrollPosition {
  double offset = 0;
  double maxOffset = 0;
  double viewport = 0;
  double extentBefore() const { return offset; }
  double extentAfter() const { return maxOffset - offset; }
};

class ScrollController {
 public:
  // Set by the image view while its scroll view of this axis exists.
  std::optional<ScrollPosition> position;
  // The image view's jump to an offset; without one the stored position just moves.
  std::function<void(double offset)> onJump;
  void jumpTo(double offset);
};

// The per-frame scroller that edge scrolling uses when the OS cursor cannot be moved.
class EdgeScrollFallbackState {
 public:
  static constexpr std::chrono::milliseconds kFrame{16};
  EdgeScrollFallbackState(CanvasModel& canvas, UiTimers& timers) : canvas_(canvas), timers_(timers) {}
  Vec2 velocity;
  bool isRunning() const { return ticker_ && ticker_->isActive(); }
  // Nothing while running; otherwise the next tick is a first one.
  void start();
  void stop();
  // `elapsed`: time since the ticker started.
  void emitTick(std::chrono::milliseconds elapsed);

 private:
  CanvasModel& canvas_;
  UiTimers& timers_;
  std::unique_ptr<UiTimer> ticker_;
  std::chrono::milliseconds startedAt_{0};
  std::chrono::milliseconds lastTick_{0};
  bool firstTick_ = true;
};

class CanvasModel : public ChangeNotifier {
 public:
  explicit CanvasModel(LifetimePtr<FFI> parent);
  ~CanvasModel() override;

  double x = 0;
  double y = 0;
  double scale = 1.0;
  double devicePixelRatio = 1.0;
  QSizeF size{0, 0};
  std::string id;  // peer id, set by the aggregate's start
  std::string sessionId;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness = 100;
  EdgeScrollState edgeScrollState = EdgeScrollState::inactive;
  bool bumpMouseIsWorking = true;
  ViewStyle lastViewStyle;
  ScrollController horizontal;
  ScrollController vertical;
  Reactive<bool> imageOverflow{false};

  // The window the canvas lies in: its logical size and pixel ratio. Unset: the window's root
  // view. The session page points them at its own view.
  std::function<QSizeF()> windowSizeSource;
  std::function<double()> devicePixelRatioSource;

  // Window chrome around the canvas, from the window's state.
  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }

  QSizeF getSize() const;
  QSizeF updateSize();
  double getAdjustY() const { return 0; }
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const;
  double windowDevicePixelRatio() const;

  // Back to the start values (offset 0, scale 1, the default view style).
  void clear();
  void update(double x, double y, double scale);
  void resetOffset();
  void _resetCanvasOffset(int displayWidth, int displayHeight);
  // Re-reads the session's view style and lays the image out again.
  QCoro::Task<void> updateViewStyle(bool refreshMousePos = true);
  // Reads the session's scroll style; fails on a name it does not know.
  QCoro::Task<void> updateScrollStyle();
  void updateEdgeScrollEdgeThickness(int thickness);
  QCoro::Task<void> initializeEdgeScrollEdgeThickness();
  // For the view styles "original" and "custom": resets the scroll position and re-reads the
  // fractions after `delay` and the next frame.
  QCoro::Task<void> tryUpdateScrollStyle(std::chrono::milliseconds delay, std::optional<std::string> viewStyle);
  // The first image: no saved view is read back, so the cursor goes to the displays' corner.
  QCoro::Task<void> initializeCursorAndCanvas();
  void initializeEdgeScrollFallback();
  void activateLocalCursor();

  void updateScrollPercent();
  // Non-finite fractions are stored as 0.
  void setScrollPercent(double fx, double fy);
  std::pair<Vec2, Vec2> getScrollInfo() const;
  void pushScrollPositionToUI(double px, double py);
  void _resetScroll() { setScrollPercent(0, 0); }

  void panX(double dx);
  void panY(double dy);
  // Pointer-following pan: the image point under the pointer sits at the pointer's fraction
  // of the canvas.
  void moveDesktopMouse(double x, double y);
  void updateLocalCursor();

  QCoro::Task<void> edgeScrollMouse(double x, double y);
  void performEdgeScroll(Vec2 delta);
  void disableEdgeScroll();
  void cancelEdgeScroll();
  void rearmEdgeScroll() { edgeScrollState = EdgeScrollState::armed; }
  EdgeScrollFallbackState* edgeScrollFallback() { return edgeScrollFallback_.get(); }

 private:
  FFI* session() const { return parent_.get(); }
  LifetimePtr<FFI> parent_;
  std::unique_ptr<EdgeScrollFallbackState> edgeScrollFallback_;
  std::unique_ptr<UiTimer> scrollStyleTimer_;
};

// Stores the view of a session that closes (the session UI option "canvas").
QCoro::Task<void> setCanvasConfig(FFI& ffi, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale);

}  // namespace tarnwick::app::models
