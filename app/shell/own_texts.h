#pragma once
// The product's own pages and dialogs (the console, Tendline, the Host page, their dialogs)
// hold English texts as written; the pages that come from the remote-desktop interface pass
// every text through `translate`. The root of a page or dialog of the first kind says so with
// a property, which every widget inside it shares, and so does a menu or a window parented
// there.
#include <QVariant>
#include <QWidget>

namespace tarnwick::app {

inline constexpr char kOwnTextsProperty[] = "tarnwickOwnTexts";

// Marks `root` as a page or dialog of the product's own; returns it.
template <class W>
W* withOwnTexts(W* root) {
  root->setProperty(kOwnTextsProperty, true);
  return root;
}

// Whether `widget` lies inside such a page or dialog (or in a menu or window opened from one).
inline bool holdsOwnTexts(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w->property(kOwnTextsProperty).toBool()) return true;
  return false;
}

}  // namespace tarnwick::app
