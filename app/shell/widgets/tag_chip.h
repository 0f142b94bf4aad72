#pragma once
// The chip of an address-book tag, as the tag panel and the tag dialogs show it: selected, the
// tag's colour with white text and a white dot; otherwise the theme's background with the
// normal text and the dot in the tag's colour. "Untagged" has no dot. Drawn by itself, so that
// no style makes both states look alike.
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QPushButton>
#include <QString>

namespace tarnwick::app {

class ShellContext;

class TagChip final : public QPushButton {
 public:
  TagChip(ShellContext& ctx, const QString& text, QColor color, bool selected, bool dot);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Shows the new state at once, in place (the dialogs keep their focus).
  void setSelected(bool selected);
  // The unselected chip takes the theme's card ground and text from the application palette when
  // painted (its own palette carries the button rules of the window's sheet).
  QColor boxColor() const;
  QColor textColor() const;
  // The text as the chip draws it at its present width (cut with an ellipsis when it must be).
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  // A font set after the chip was laid out (a style sheet, the theme's body size) changes its size.
  void changeEvent(QEvent* event) override;

 private:
  static constexpr int kOutside = 4;
  int textWidth(const QString& text) const;
  QSize sizeFor(int textWidth) const;
  QRectF textArea() const;
  QString text_;
  QColor color_;
  bool selected_ = false, dot_ = true;
};

// Makes each click of `chip` add `tag` to the end of `chosen` or take it out again, and show
// the new state on the chip at once.
void toggleTagOnClick(TagChip* chip, std::shared_ptr<std::vector<std::string>> chosen, std::string tag);

}  // namespace tarnwick::app
