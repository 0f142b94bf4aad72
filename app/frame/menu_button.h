#pragma once
// The icon button of the session toolbars and the file panes: an icon (and, for the wide
// form, a text beside it) on a coloured box that changes colour under the mouse, with a
// tooltip after 300 ms. Without a press action it does nothing and its icon is drawn faded.
#include <functional>
#include <optional>

#include <QIcon>
#include <QWidget>

class QTimer;

namespace tarnwick::app {

class MenuButton final : public QWidget {
 public:
  static constexpr int kTooltipDelayMs = 300;
  static constexpr double kDisabledOpacity = 0.35;

  MenuButton(const QString& tooltip, QIcon icon, QColor color, QColor hoverColor, std::function<void()> onPressed,
             QWidget* parent = nullptr);
  ~MenuButton() override;

  // The press action; none disables the button.
  void setAction(std::function<void()> onPressed);
  bool enabledAction() const { return static_cast<bool>(onPressed_); }
  void setIcon(QIcon icon);
  void setColors(QColor color, QColor hoverColor);
  void setTooltipText(const QString& tooltip);
  const QString& tooltipText() const { return tooltip_; }
  // The wide form: a text before or after the icon, in its own colour.
  void setText(const QString& text, bool textFirst, QColor textColor);
  const QString& text() const { return text_; }
  // Runs the press action, as a click does.
  void click();
  // Where the last press was, in global coordinates (menus open there).
  QPoint lastPressPosition() const { return lastPress_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString tooltip_;
  QIcon icon_;
  QColor color_, hover_;
  std::function<void()> onPressed_;
  QString text_;
  bool textFirst_ = false;
  QColor textColor_;
  bool hovered_ = false;
  bool pressed_ = false;
  QPoint lastPress_;
  QTimer* tooltipTimer_ = nullptr;
};

}  // namespace tarnwick::app
