#pragma once
// The platform mark of a Windows computer in the console's list: four panes with a small
// badge naming the Windows version in the corner and the full name as its tooltip.
#include <string>

#include <QPixmap>
#include <QWidget>

class QPainter;

namespace tarnwick::app {

inline constexpr int kWindowsIconBox = 30;
inline constexpr int kWindowsMarkSize = 25;
inline constexpr int kWindowsBadgeHeight = 13;

// "Windows 11", "Windows Server" or "Windows — version not yet reported".
std::string tarnwickWindowsLabel(const std::string& version);
// The badge text ("7", "8", "8.1", "10", "11"), empty when no badge is shown.
std::string tarnwickWindowsBadge(const std::string& version);
// 13, 17 or 21 pixels for one, two or three characters; 0 without a badge.
int tarnwickWindowsBadgeWidth(const std::string& version);

// Paints the four panes scaled from their 25 by 25 design space into `size`.
class WindowsMark {
 public:
  static constexpr unsigned kBlue = 0xFF397BE2;
  void paint(QPainter& painter, const QSizeF& size) const;
};

class TarnwickWindowsIcon final : public QWidget {
 public:
  // `surface` is the theme's surface colour under the badge.
  TarnwickWindowsIcon(const std::string& version, QColor surface, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {kWindowsIconBox, kWindowsIconBox}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string _badge;
  QColor _surface;
};

// The mark with its badge as a picture (for list rows drawn from pictures).
QPixmap tarnwickWindowsIconPixmap(const std::string& version, QColor surface, qreal devicePixelRatio = 1.0);
// Paints the whole 30 by 30 box at the painter's origin.
void paintTarnwickWindowsIcon(QPainter& painter, const std::string& version, QColor surface);

}  // namespace tarnwick::app
