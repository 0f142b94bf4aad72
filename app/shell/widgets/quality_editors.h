#pragma once
// The editors of a session's custom image quality (quality and frame-rate sliders) and of its
// trackpad speed.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/debouncer.h"
#include "app/shell/ui_timers.h"

class QCheckBox;
class QSlider;
class QLineEdit;

namespace tarnwick::app {

class ShellContext;

struct CustomImageQualityParams {
  std::function<void(double fps)> onFpsChanged;          // absent: the frame-rate slider is disabled
  std::function<void(double quality)> onQualityChanged;  // absent: the bitrate slider is disabled
  bool showFps = true;
  // Offers the "More" box, with which the bitrate slider reaches 2000 instead of 100.
  bool showMoreQuality = false;
  double fps = 30;
  double quality = 50;
};

// The bitrate row (10 to 100 in steps of 5, or 10 to 2000 in steps of 10 while "More" is
// ticked) and, when asked, the frame-rate row (5 to 120 in steps of 5).
class CustomImageQualityWidget : public QWidget {
 public:
  CustomImageQualityWidget(ShellContext& ctx, CustomImageQualityParams params, QWidget* parent = nullptr);
  QSlider* qualitySlider() const { return quality_; }
  QSlider* fpsSlider() const { return fps_; }
  QCheckBox* moreBox() const { return more_; }

 private:
  void setMore(bool more);

  ShellContext& ctx_;
  QSlider* quality_ = nullptr;
  QSlider* fps_ = nullptr;
  QCheckBox* more_ = nullptr;
  std::unique_ptr<Debouncer<double>> qualityDebounce_, fpsDebounce_;
};

// A slider from 10 to 1000 percent in 99 steps beside a number field followed by "%". The value
// lives in the caller's holder; `onDebouncer` hears it one second after the last slider change or
// applied submission. With a submit callback the field's submissions go there and nowhere else.
class TrackpadSpeedWidget : public QWidget {
 public:
  static constexpr std::chrono::seconds kDebounce{1};
  TrackpadSpeedWidget(ShellContext& ctx, std::shared_ptr<int> value, std::function<void(int)> onDebouncer,
                      std::function<void(const std::string&)> onChanged, std::function<void(const std::string&)> onSubmit,
                      QWidget* parent = nullptr);
  ~TrackpadSpeedWidget() override;
  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }
  void updateValue(int v);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void fitField();
  std::shared_ptr<int> value_;
  std::function<void(int)> onDebouncer_;
  std::function<void(const std::string&)> onChanged_, onSubmit_;
  std::unique_ptr<Debouncer<int>> debouncerSpeed_;
  QSlider* slider_ = nullptr;
  QLineEdit* field_ = nullptr;
};

}  // namespace tarnwick::app
