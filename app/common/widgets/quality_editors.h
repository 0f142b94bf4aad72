#pragma once
// The editors of a session's custom image quality (quality and frame-rate sliders) and of its
// trackpad speed.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/common/ui_timers.h"

class QSlider;
class QLineEdit;

namespace tarnwick::app {

class ShellContext;

struct CustomImageQualityParams {
  std::function<void(double fps)> onFpsChanged;
  std::function<void(double quality)> onQualityChanged;
  bool showFps = true;
  bool showMoreQuality = false;  // the quality slider reaches 2000 instead of 100
  double fps = 30;
  double quality = 50;
};

// Each change reaches its action one second after the last move of that slider.
class CustomImageQualityWidget : public QWidget {
 public:
  CustomImageQualityWidget(ShellContext& ctx, CustomImageQualityParams params, QWidget* parent = nullptr);
  QSlider* qualitySlider() const { return quality_; }
  QSlider* fpsSlider() const { return fps_; }

 private:
  ShellContext& ctx_;
  QSlider* quality_ = nullptr;
  QSlider* fps_ = nullptr;
  std::unique_ptr<UiTimer> qualityDebounce_, fpsDebounce_;
};

// A slider from 10 to 1000 percent in 99 steps beside a number field followed by "%".
class TrackpadSpeedWidget : public QWidget {
 public:
  TrackpadSpeedWidget(std::shared_ptr<int> value, std::function<void(const std::string&)> onChanged,
                      std::function<void(const std::string&)> onSubmit, QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<int> value_;
  std::function<void(const std::string&)> onChanged_, onSubmit_;
  QSlider* slider_ = nullptr;
  QLineEdit* field_ = nullptr;
};

}  // namespace tarnwick::app
