#pragma once
// The rules every window state is held to, measured on the pixels drawn (a grab of the real X
// window) and on what the probe says of each widget.
#include <functional>
#include <string>
#include <vector>

#include "app/tests/walk/walk_probe.h"

namespace tarnwick::app::walk {

// A grab of one top-level window, 0xRRGGBB row by row.
struct Picture {
  std::vector<unsigned> pixels;
  int width = 0, height = 0;
  unsigned at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool empty() const { return pixels.empty(); }
};

// What a box shows: its ground (the most common colour), its ink (the strongest colour against
// the ground once the thin edge of anti-aliasing is left out) and their contrast ratio.
struct Inks {
  unsigned ground = 0, ink = 0;
  double contrast = 1;
  int inkPixels = 0;
};
Inks measure(const Picture& picture, const Box& box);

double contrastRatio(unsigned a, unsigned b);
double colourDistance(unsigned a, unsigned b);

struct Fault {
  std::string rule;    // contrast, icon, cut, inside, switch, disabled, focus, translated
  std::string widget;  // Widget::id, or the window's label for a rule of the whole window
  Box box;             // where it shows, in the window
  std::string detail;
};

struct RuleContext {
  bool testLanguage = false;
  int screenWidth = 0, screenHeight = 0;
  // Whether a widget belongs to this state (the rest was checked with the state it came from).
  std::function<bool(const Widget&)> checked = [](const Widget&) { return true; };
  // Grounds whose colour is fixed for the product (the accent of its buttons): the texts on them
  // are held to 3:1 alone, as the product's colours allow no more.
  // The session toolbar's blue and red buttons are of the product's colours too.
  std::vector<unsigned> fixedGrounds = {0x0071FF, 0x2196F3, 0x2C8CFF, 0xFF5252};
  // Inks whose colour is fixed the same way (the primary blue of links and accents).
  std::vector<unsigned> fixedInks = {0x2196F3, 0x0071FF};
  // Texts whose colours a design fixes, held to 3:1 like those on the fixed grounds.
  std::function<bool(const Widget&)> fixedColour = [](const Widget&) { return false; };
  // Texts that are names and data, shown as they are in every language.
  std::function<bool(const std::string&)> isData = [](const std::string&) { return false; };
};

// Rules 1-4, 6 and 8 on one window as it shows.
std::vector<Fault> checkWindow(const TopLevel& top, const Picture& picture, const RuleContext& context);

// Rule 5: the widgets of a window switched to a theme that draw unlike the same window started
// in it (both grabs at the same size, the probes of the same state).
std::vector<Fault> compareSwitched(const TopLevel& switched, const Picture& switchedPicture, const TopLevel& started,
                                   const Picture& startedPicture, const RuleContext& context);

// Rule 7 for a window that has just opened: its focus is in its first text field.
std::vector<Fault> checkOpeningFocus(const TopLevel& top, const RuleContext& context);

}  // namespace tarnwick::app::walk
