#pragma once
// The small editors of how a session is viewed: the custom scale (5 to 1000 percent, 100 at a
// third of the slider, applied 300 ms after the last change) and the edge-scroll border
// (20 to 150 pixels), with a slider thumb that shows the value and its unit.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QColor>
#include <QSlider>
#include <QWidget>

#include "app/shell/debouncer.h"
#include "app/native/lifetime.h"

class QPainter;
class QToolButton;

namespace tarnwick::app {

class ShellContext;
namespace models {
class FFI;
}

// A slider thumb that shows the value: a rounded rectangle with the value and the unit in it.
struct RectValueThumbShape {
  double min = 0;
  double max = 1;
  double width = 52;
  double height = 24;
  double radius = 4;
  std::string unit;
  // From the slider position (0..1) to the value shown; none: min + t * (max - min).
  std::function<double(double t)> formatter;

  QSizeF preferredSize() const { return {width, height}; }
  // The value at position t, rounded, followed by the unit.
  QString label(double t) const;
  void paint(QPainter& painter, QPointF centre, double t, QColor fill) const;
};

// A slider whose track is the theme's primary colour and whose thumb is a value thumb.
class ValueSlider final : public QSlider {
 public:
  ValueSlider(RectValueThumbShape thumb, QColor primary, QWidget* parent = nullptr);
  const RectValueThumbShape& thumb() const { return thumb_; }
  // The slider's position as a fraction of its range.
  double fraction() const;
  // The thumb's centre travels this far along the painted track.
  static constexpr int kMinTravel = 180;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The pointer moves the thumb's centre along the painted track, wherever it is pressed.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void followPointer(double x);

  RectValueThumbShape thumb_;
  QColor primary_;
  bool dragging_ = false;
};

// The state behind a custom-scale editor: the shown percent and slider position, and the
// debounced apply that stores the percent and switches the session to the "custom" style.
class CustomScaleControls {
 public:
  static constexpr int kDivisions = 995;
  static constexpr std::chrono::milliseconds kApplyDelay{300};

  // `rebuild` redraws the editor; `onChanged` hears every new percent.
  CustomScaleControls(ShellContext& ctx, std::shared_ptr<models::FFI> ffi, std::function<void()> rebuild,
                      std::function<void(int)> onChanged);
  // A change not applied yet is applied now: the callback has already reported it.
  ~CustomScaleControls();

  int scaleValue() const { return _scaleValue; }
  double sliderPosition() const { return _sliderPos; }
  // The stored percent was read (or failed to be).
  bool initialValueRead() const { return initialValueRead_; }
  void nudgeScale(int delta);
  void onSliderChanged(double position);

  static double _mapPercentToPos(int percent);
  static int _mapPosToPercent(double position);
  static double _snapNormalizedPos(double position);

 private:
  void readInitial();
  void _applyScale(int percent);
  static QCoro::Task<void> applyScale(LifetimePtr<models::FFI> ffi, int percent, LifetimeToken alive,
                                      CustomScaleControls* self);

  ShellContext& ctx_;
  std::shared_ptr<models::FFI> ffi_;
  std::function<void()> rebuild_;
  std::function<void(int)> onChanged_;
  int _scaleValue = 100;
  double _sliderPos = 0;
  std::unique_ptr<Debouncer<int>> _debouncerScale;
  std::unique_ptr<UiTimer> initialRead_;
  bool initialValueRead_ = false;
  Lifetime lifetime_;
};

// The display menu's custom-scale editor: minus, the slider, plus, and a divider below.
class CustomScaleMenuControls final : public QWidget {
 public:
  CustomScaleMenuControls(ShellContext& ctx, std::shared_ptr<models::FFI> ffi, std::function<void(int)> onChanged = {},
                          QWidget* parent = nullptr);
  ~CustomScaleMenuControls() override;
  CustomScaleControls& controls() { return *controls_; }
  ValueSlider* slider() const { return slider_; }
  QToolButton* minusButton() const { return minus_; }
  QToolButton* plusButton() const { return plus_; }

 private:
  void rebuild();
  std::unique_ptr<CustomScaleControls> controls_;
  ValueSlider* slider_ = nullptr;
  QToolButton* minus_ = nullptr;
  QToolButton* plus_ = nullptr;
};

// The edge-scroll border: 20 to 150 pixels in one-pixel steps; every change is reported as is.
class EdgeThicknessControl final : public QWidget {
 public:
  EdgeThicknessControl(ShellContext& ctx, double value, std::function<void(double)> onChanged,
                       std::optional<QColor> primary = std::nullopt, QWidget* parent = nullptr);
  ValueSlider* slider() const { return slider_; }

 private:
  ValueSlider* slider_ = nullptr;
};

}  // namespace tarnwick::app
