#include "app/tests/walk/walk_rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tarnwick::app::walk {
namespace {

double luminanceOf(unsigned rgb) {
  auto channel = [](unsigned v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

bool isControl(const Widget& w) { return !w.role.empty(); }

bool hasLetters(const std::string& text) {
  int run = 0;
  for (char c : text) {
    run = ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// The box a widget's ink is measured in: its text's room where it has one, clipped to what shows.
Box inkBox(const Widget& w) {
  const Box room = w.room.empty() ? w.rect : w.room;
  return room.intersected(w.seen);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string hex(unsigned rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

}  // namespace

double contrastRatio(unsigned a, unsigned b) {
  const double la = luminanceOf(a), lb = luminanceOf(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double colourDistance(unsigned a, unsigned b) {
  const double dr = double((a >> 16) & 0xFF) - double((b >> 16) & 0xFF);
  const double dg = double((a >> 8) & 0xFF) - double((b >> 8) & 0xFF);
  const double db = double(a & 0xFF) - double(b & 0xFF);
  return std::sqrt(dr * dr + dg * dg + db * db);
}

Inks measure(const Picture& picture, const Box& box) {
  Inks inks;
  const Box inside = box.intersected(Box{0, 0, picture.width, picture.height});
  if (inside.empty()) return inks;
  std::map<unsigned, int> counts;
  for (int y = inside.y; y < inside.y + inside.h; ++y)
    for (int x = inside.x; x < inside.x + inside.w; ++x) ++counts[picture.at(x, y)];
  inks.ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  inks.ink = inks.ground;
  // Every other colour by its contrast with the ground. The ink is the strongest colour that more
  // than a stray pixel or two has (one in a hundred of the pixels that are not ground, at least
  // three): the faint edge of anti-aliased glyphs does not hide it, a lone pixel does not make it.
  std::vector<std::pair<double, int>> others;
  std::vector<unsigned> colours;
  int total = 0;
  for (const auto& [colour, n] : counts) {
    if (colour == inks.ground) continue;
    const double c = contrastRatio(colour, inks.ground);
    if (c < 1.05) continue;
    others.emplace_back(c, static_cast<int>(colours.size()));
    colours.push_back(colour);
    total += n;
  }
  inks.inkPixels = total;
  if (total < 3) return inks;
  std::sort(others.begin(), others.end(), [](auto& a, auto& b) { return a.first > b.first; });
  const int least = std::max(3, total / 100);
  // Colours a shade apart count together: anti-aliasing spreads one ink over many near colours.
  for (const auto& [c, i] : others) {
    int near = 0;
    for (const auto& [colour, n] : counts)
      if (colour != inks.ground && colourDistance(colour, colours[i]) <= 24) near += n;
    if (near >= least) {
      inks.contrast = c;
      inks.ink = colours[i];
      return inks;
    }
  }
  return inks;
}

std::vector<Fault> checkWindow(const TopLevel& top, const Picture& picture, const RuleContext& context) {
  std::vector<Fault> faults;
  const Box window{0, 0, top.frame.w, top.frame.h};
  if (context.screenWidth > 0 &&
      !Box{0, 0, context.screenWidth, context.screenHeight}.contains(top.frame) && !top.popup)
    faults.push_back({"inside", top.label(), window, "the window runs off the screen"});
  for (const Widget& w : top.widgets) {
    if (!context.checked(w) || w.seen.empty()) continue;
    // What shows of a widget half scrolled out of sight is not measured: its ink may be out of view.
    const bool whole = w.seen == w.rect;
    const bool texty = w.role == "text" || w.role == "check" || w.role == "field" || w.role == "hint" ||
                       w.role == "value" || w.role == "tab" || w.role == "item";
    // 1 and 2: ink against ground.
    if (w.enabled && whole && texty && !w.text.empty() && !picture.empty()) {
      const Box box = inkBox(w);
      if (box.w >= 4 && box.h >= 6) {
        const Inks inks = measure(picture, box);
        const bool fixed =
            std::find(context.fixedGrounds.begin(), context.fixedGrounds.end(), inks.ground) != context.fixedGrounds.end() ||
            std::find(context.fixedInks.begin(), context.fixedInks.end(), inks.ink) != context.fixedInks.end() ||
            context.fixedColour(w);
        const double least = w.role == "hint" || w.large || fixed ? 3.0 : 4.5;
        if (inks.contrast < least)
          faults.push_back({"contrast", w.id, box,
                            "\"" + w.text + "\": " + hex(inks.ink) + " on " + hex(inks.ground) + " is " + number(inks.contrast) +
                                ":1, under " + number(least) + ":1"});
      }
    }
    if (w.enabled && whole && w.role == "icon" && !picture.empty()) {
      // The middle of the icon's box, where its glyph is: a box filled with one colour (a black
      // square) shows no glyph, whatever lies around it.
      const Box box{w.rect.x + w.rect.w / 5, w.rect.y + w.rect.h / 5, w.rect.w - 2 * (w.rect.w / 5), w.rect.h - 2 * (w.rect.h / 5)};
      const Inks inks = measure(picture, box);
      if (box.w >= 6 && box.h >= 6 && inks.contrast < 3.0)
        faults.push_back({"icon", w.id, box,
                          hex(inks.ink) + " on " + hex(inks.ground) + " is " + number(inks.contrast) + ":1, under 3:1"});
    }
    // 2: a menu entry that switches something on and off shows its state either way: a mark at
    // its leading edge or a switch at its trailing one.
    if (w.enabled && w.role == "item" && (w.state == "on" || w.state == "off") && !picture.empty() && w.rect.w > 80) {
      const Box lead{w.rect.x, w.rect.y + 2, 28, w.rect.h - 4}, trail{w.rect.x + w.rect.w - 44, w.rect.y + 2, 44, w.rect.h - 4};
      const double shown = std::max(measure(picture, lead).contrast, measure(picture, trail).contrast);
      if (shown < 3.0)
        faults.push_back({"icon", w.id, w.rect, "switched " + w.state + ", it shows no mark of it (" + number(shown) + ":1)"});
    }
    // 3: a text wider than the room its style leaves. A field scrolls a long text, so only a
    // short value (a number, a port) must show whole.
    if (texty && !w.text.empty() && w.room.w > 0) {
      const bool field = w.role == "field" || w.role == "hint" || w.role == "value";
      const bool cut = w.need > w.room.w + 1 && (!field || w.text.size() <= 8);
      if (cut)
        faults.push_back({"cut", w.id, w.rect,
                          "\"" + w.text + "\" needs " + std::to_string(w.need) + " px, its room is " + std::to_string(w.room.w)});
    }
    // 4: inside the window and not clipped by its parent (unless it scrolls there).
    if (isControl(w) && w.role != "tab" && w.role != "item" && !w.scrolled) {
      if (!window.contains(w.rect, 1))
        faults.push_back({"inside", w.id, w.rect.intersected(window), "it runs past the window's edge"});
      else if (!(w.seen == w.rect) && (w.seen.w + 2 < w.rect.w || w.seen.h + 2 < w.rect.h))
        faults.push_back({"inside", w.id, w.seen, "its parent cuts it to " + std::to_string(w.seen.w) + "x" + std::to_string(w.seen.h) +
                                                      " of " + std::to_string(w.rect.w) + "x" + std::to_string(w.rect.h)});
    }
    // 8: a text in English where the test language is shown, in the pages that come from the
    // remote-desktop interface, which show every text through translation. The product's own
    // pages and dialogs hold English texts as written: a real core's table holds many of their
    // words as keys ("Cancel", "Settings", "Refresh"), and translating them would show a user
    // of another language a console of mixed languages. An interface text in the same window
    // (the tab strip, a shared message box over the console) is still held to the rule.
    if (context.testLanguage && texty && !w.own && w.role != "field" && w.role != "value" && hasLetters(w.text) &&
        w.text.find("\u27e6") == std::string::npos && !context.isData(w.text))
      faults.push_back({"translated", w.id, w.rect, "\"" + w.text + "\" is not translated"});
  }
  // 4: sibling controls that overlap.
  for (std::size_t i = 0; i < top.widgets.size(); ++i) {
    const Widget& a = top.widgets[i];
    if (!isControl(a) || a.role == "tab" || a.role == "item" || !context.checked(a)) continue;
    for (std::size_t j = i + 1; j < top.widgets.size(); ++j) {
      const Widget& b = top.widgets[j];
      if (b.parent != a.parent || !isControl(b) || b.role == "tab" || b.role == "item") continue;
      const Box overlap = a.seen.intersected(b.seen);
      if (overlap.w > 2 && overlap.h > 2)
        faults.push_back({"inside", b.id, overlap, "it overlaps " + a.id});
    }
  }
  // 6: a disabled control that draws like an enabled one of its kind in the same window.
  if (!picture.empty())
    for (const Widget& w : top.widgets) {
      if (w.enabled || !isControl(w) || !context.checked(w) || !(w.seen == w.rect)) continue;
      const Widget* twin = nullptr;
      for (const Widget& o : top.widgets)
        if (o.enabled && o.className == w.className && o.role == w.role && !o.seen.empty() &&
            (!twin || (o.parent == w.parent && twin->parent != w.parent)))
          twin = &o;
      if (!twin) continue;
      const Inks mine = measure(picture, w.rect.intersected(w.seen)), theirs = measure(picture, twin->rect.intersected(twin->seen));
      if (colourDistance(mine.ground, theirs.ground) < 12 && colourDistance(mine.ink, theirs.ink) < 24)
        faults.push_back({"disabled", w.id, w.seen,
                          "draws like the enabled " + twin->id + " (" + hex(mine.ink) + " on " + hex(mine.ground) + ")"});
    }
  return faults;
}

std::vector<Fault> compareSwitched(const TopLevel& switched, const Picture& switchedPicture, const TopLevel& started,
                                   const Picture& startedPicture, const RuleContext& context) {
  std::vector<Fault> faults;
  std::multimap<std::string, const Widget*> twins;
  for (const Widget& w : started.widgets) twins.emplace(w.id, &w);
  // A session's picture keeps moving, and the two viewers grab it at other moments: a widget
  // that shows it over most of its box (the picture, its views, an overlay over it) is not
  // compared; the controls drawn over the picture are.
  std::vector<Box> moving;
  for (const Widget& w : switched.widgets)
    if (w.name == "image-paint") moving.push_back(w.seen);
  auto overPicture = [&moving](const Widget& w) {
    if (!w.role.empty()) return false;
    for (const Box& m : moving) {
      const Box both = w.rect.intersected(m);
      if (!both.empty() && 2LL * both.w * both.h > 1LL * w.rect.w * w.rect.h) return true;
    }
    return false;
  };
  std::set<std::string> said;
  for (const Widget& w : switched.widgets) {
    if (!context.checked(w) || w.seen.empty() || said.contains(w.id) || overPicture(w)) continue;
    const Widget* twin = nullptr;
    auto [from, to] = twins.equal_range(w.id);
    for (auto it = from; it != to; ++it)
      if (it->second->rect == w.rect) twin = it->second;
    if (!twin) continue;
    // Large views that draw their own changing content (a session's picture) are compared by
    // their ground alone; every other widget by ground and ink.
    const Inks mine = measure(switchedPicture, w.rect.intersected(w.seen)), theirs = measure(startedPicture, twin->rect.intersected(twin->seen));
    const bool grounds = colourDistance(mine.ground, theirs.ground) > 16;
    const bool inksDiffer = isControl(w) && colourDistance(mine.ink, theirs.ink) > 40 &&
                            std::abs(mine.contrast - theirs.contrast) > 0.5;
    if (grounds || inksDiffer) {
      said.insert(w.id);
      faults.push_back({"switch", w.id, w.seen,
                        "switched: " + hex(mine.ink) + " on " + hex(mine.ground) + ", started: " + hex(theirs.ink) + " on " + hex(theirs.ground)});
    }
  }
  return faults;
}

std::vector<Fault> checkOpeningFocus(const TopLevel& top, const RuleContext& context) {
  const Widget* first = nullptr;
  for (const Widget& w : top.widgets)
    if (context.checked(w) && w.enabled && (w.role == "field" || w.role == "hint") && w.className != "QComboBox" && !w.seen.empty()) {
      first = &w;
      break;
    }
  if (!first) return {};
  const Widget* focus = top.focus();
  if (focus && (focus->role == "field" || focus->role == "hint")) return {};
  return {{"focus", first->id, first->seen,
           "opened with the keyboard on " + (focus ? focus->id : std::string("nothing")) + ", not on its first field"}};
}

}  // namespace tarnwick::app::walk
