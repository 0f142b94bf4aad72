#pragma once
// The framed call-to-action button of the home page's help cards: 150 wide, its
// translated label shrinking from 20 down to 12 points to stay on one line.
#include <functional>
#include <string>

#include <QWidget>

class QLabel;

namespace tarnwick::app {

class ShellContext;

class FixedWidthButton : public QWidget {
 public:
  FixedWidthButton(ShellContext& ctx, std::string label, std::function<void()> onTap, QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  std::uint32_t borderColor() const;
  std::uint32_t fillColor() const;
  int labelPointSize() const { return fontSize_; }

  static constexpr int kWidth = 150;
  static constexpr int kPadding = 8;
  static constexpr int kRadius = 10;
  static constexpr int kMaxFont = 20;
  static constexpr int kMinFont = 12;
  static constexpr int kLabelSideSpace = 12;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void fitLabel();
  std::function<void()> onTap_;
  QString text_;
  int fontSize_ = kMaxFont;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace tarnwick::app
