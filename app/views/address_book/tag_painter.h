#pragma once
// The row of coloured dots that marks a peer's address-book tags on the peer cards, the
// connect box's options and the address-book view. Callers look the tag colours up; the
// painter knows only colours. The dots lie to the left of the painter's origin.
#include <cstdint>
#include <vector>

#include <QColor>
#include <QPainterPath>

class QPainter;

namespace tarnwick::app {

class TagPainter {
 public:
  // Colours as 32-bit ARGB values, in the order of the peer's tags.
  TagPainter(const std::vector<std::uint32_t>& argbColors, double radius);

  // Paints the dots relative to the painter's origin; the room the caller gives is not used.
  void paint(QPainter& painter) const;

  // The shape of dot `i` (0 is the rightmost): a full circle for the last one, a circle with
  // a bite out of its left side for every other.
  QPainterPath dotPath(int i) const;
  int count() const { return static_cast<int>(colors_.size()); }
  // The colour of dot `i`: the given colours are drawn last first.
  QColor colorAt(int i) const { return colors_[i]; }

 private:
  std::vector<QColor> colors_;  // reversed
  double radius_;
};

}  // namespace tarnwick::app
