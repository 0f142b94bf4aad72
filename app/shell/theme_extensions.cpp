/*
 * Supplies the fixed light and dark colour sets that a theme carries and blends one set into
 * another. light() and dark() hand out shared constant objects, while lerp fills a fresh object by
 * passing matching fields of two sets through lerpColor. The sets never change once built, so the
 * functions can be called in any order.
 */
#include "app/shell/theme_extensions.h"

#include <cmath>

namespace tarnwick::app {

// Alpha is blended like the colour bytes, with no premultiplying. Halfway from 0x42000000 to
// 0x3DFFFFFF, alpha 66 and 61 give 63.5, rounded to 64, and the colour bytes give 127.5, rounded
// to 128: 0x40808080.
Argb lerpColor(Argb a, Argb b, double t) {
  Argb out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    long c = std::lround(ca + (cb - ca) * t);
    // A t outside 0 to 1 can overshoot: 0 to 255 at 1.2 gives 306, whose extra bit would spill
    // into the next channel.
    c = c < 0 ? 0 : (c > 255 ? 255 : c);
    out |= static_cast<Argb>(c) << shift;
  }
  return out;
}

const ColorThemeExtension& ColorThemeExtension::light() {
  // Built on the first call and then kept, so callers may hold the reference.
  static const ColorThemeExtension v = [] {
    ColorThemeExtension e;
    e.windowBorder = 0xFFCCCCCC;
    e.fieldBorder = 0xFFBBBBBB;
    e.toolbarBorder = 0x42000000;
    e.selectionHighlight = 0xFFE5E5E5;
    e.dragHandle = 0xFF424242;
    e.toolbarShadow = 0xFF000000;
    e.errorBannerFill = 0xFFFDEEEB;
    e.ownMark = 0xFF4CAF50;
    e.toastFill = 0x99000000;
    e.toastInk = 0xFFFFFFFF;
    e.toolbarDivider = 0x61000000;
    return e;
  }();
  return v;
}

const ColorThemeExtension& ColorThemeExtension::dark() {
  static const ColorThemeExtension v = [] {
    ColorThemeExtension e;
    e.windowBorder = 0xFF555555;
    e.fieldBorder = 0xFFE5E5E5;
    e.toolbarBorder = 0x3DFFFFFF;
    e.selectionHighlight = 0xFF3F3F3F;
    e.dragHandle = 0xFF9E9E9E;
    e.toolbarShadow = 0xFF9E9E9E;
    e.errorBannerFill = 0xFF470F2D;
    e.ownMark = 0xFF69F0AE;
    // Toast fill and ink swap black and white against the light set; change them as a pair or the
    // text loses its contrast.
    e.toastFill = 0x99FFFFFF;
    e.toastInk = 0xFF000000;
    e.toolbarDivider = 0x62FFFFFF;
    return e;
  }();
  return v;
}

ColorThemeExtension ColorThemeExtension::lerp(const ThemeExtension* other, double t) const {
  const auto* o = dynamic_cast<const ColorThemeExtension*>(other);
  // The cast yields null for a null pointer as well as for another class, so both end here and t
  // has no effect, even at 1.
  if (!o) return *this;
  // Starts with every colour at zero, so one added to the class but not blended below would come
  // out fully transparent.
  ColorThemeExtension r;
  r.windowBorder = lerpColor(windowBorder, o->windowBorder, t);
  r.fieldBorder = lerpColor(fieldBorder, o->fieldBorder, t);
  r.toolbarBorder = lerpColor(toolbarBorder, o->toolbarBorder, t);
  r.selectionHighlight = lerpColor(selectionHighlight, o->selectionHighlight, t);
  r.dragHandle = lerpColor(dragHandle, o->dragHandle, t);
  r.toolbarShadow = lerpColor(toolbarShadow, o->toolbarShadow, t);
  r.errorBannerFill = lerpColor(errorBannerFill, o->errorBannerFill, t);
  r.ownMark = lerpColor(ownMark, o->ownMark, t);
  r.toastFill = lerpColor(toastFill, o->toastFill, t);
  r.toastInk = lerpColor(toastInk, o->toastInk, t);
  r.toolbarDivider = lerpColor(toolbarDivider, o->toolbarDivider, t);
  return r;
}

const TabbarTheme& TabbarTheme::light() {
  static const TabbarTheme v = [] {
    TabbarTheme e;
    e.activeTabIcon = 0xFF0071FF;
    e.inactiveTabIcon = 0xFFA2CBF1;
    e.activeLabel = 0xFF000000;
    e.inactiveLabel = 0xFF707070;
    e.activeGlyph = 0xFF1A1A1A;
    e.inactiveGlyph = 0xFF606060;
    e.separator = 0xFFEEEEEE;
    e.captionHover = 0x8AFFFFFF;
    e.closeHover = 0xFFFFFFFF;
    e.activeTabFill = 0x8AFFFFFF;
    return e;
  }();
  return v;
}

const TabbarTheme& TabbarTheme::dark() {
  static const TabbarTheme v = [] {
    TabbarTheme e;
    // Same value as in the light set, so it holds still during a blend.
    e.activeTabIcon = 0xFF0071FF;
    e.inactiveTabIcon = 0xFF1E4162;
    e.activeLabel = 0xFFFFFFFF;
    e.inactiveLabel = 0xFFC0C0C0;
    e.activeGlyph = 0xFFC0C0C0;
    e.inactiveGlyph = 0xFFFFFFFF;
    e.separator = 0xFF404040;
    e.captionHover = 0x42000000;
    e.closeHover = 0xFF000000;
    e.activeTabFill = 0x42000000;
    return e;
  }();
  return v;
}

TabbarTheme TabbarTheme::lerp(const ThemeExtension* other, double t) const {
  const auto* o = dynamic_cast<const TabbarTheme*>(other);
  if (!o) return *this;
  TabbarTheme r;
  r.activeTabIcon = lerpColor(activeTabIcon, o->activeTabIcon, t);
  r.inactiveTabIcon = lerpColor(inactiveTabIcon, o->inactiveTabIcon, t);
  r.activeLabel = lerpColor(activeLabel, o->activeLabel, t);
  r.inactiveLabel = lerpColor(inactiveLabel, o->inactiveLabel, t);
  r.activeGlyph = lerpColor(activeGlyph, o->activeGlyph, t);
  r.inactiveGlyph = lerpColor(inactiveGlyph, o->inactiveGlyph, t);
  r.separator = lerpColor(separator, o->separator, t);
  r.captionHover = lerpColor(captionHover, o->captionHover, t);
  r.closeHover = lerpColor(closeHover, o->closeHover, t);
  r.activeTabFill = lerpColor(activeTabFill, o->activeTabFill, t);
  return r;
}

}  // namespace tarnwick::app
