/*
 * Turns the viewer's tab-separated probe answer into windows, each with one flat list of widgets,
 * and gives every entry its report name. A "top" line opens a window and the lines after it belong
 * to that window until the next "top". Parents are stored as places in the list, and naming runs
 * last because it climbs those links. The lookups return pointers into the parsed lists, so they
 * hold only while the Probe lives unchanged.
 */
#include "app/tests/walk/walk_probe.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tarnwick::app::walk {
namespace {

// Empty fields are kept, so columns never shift: "a\t\tb" gives three fields. A blank line gives
// one empty field, which is why f[0] can be read unchecked.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type at = 0;
  while (true) {
    const auto tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// Numbers that are absent stay 0: "5,6" gives a box of no size, which counts as empty.
Box boxOf(const std::string& text) {
  Box b;
  std::sscanf(text.c_str(), "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h);
  return b;
}

int number(const std::string& text) { return std::atoi(text.c_str()); }

// "Class#name", with the nearest named ancestor after an "@" when the widget has no name of
// its own, and the window's name first when the window is not the group's main one.
void nameWidgets(TopLevel& top) {
  for (Widget& w : top.widgets) {
    std::string id = w.className + "#" + w.name;
    if (w.name.empty()) {
      // Climbs to the nearest named ancestor and stops at parent -1. An unnamed QLabel inside
      // "serverTile" becomes "QLabel#@serverTile".
      for (int p = w.parent; p >= 0 && p < static_cast<int>(top.widgets.size()); p = top.widgets[p].parent)
        if (!top.widgets[p].name.empty()) {
          id += "@" + top.widgets[p].name;
          break;
        }
    }
    if (w.role == "tab" || (w.role == "item" && w.name.empty())) id = w.role + ":" + w.text;
    if (w.role == "item" && !w.name.empty()) id = "item:" + w.name;
    w.id = top.label() + "/" + id;
  }
}

}  // namespace

// Boxes that only touch share nothing: 0,0,10,10 with 5,5,10,10 gives 5,5,5,5, but with 10,0,10,10
// it gives the empty box.
Box Box::intersected(const Box& o) const {
  const int left = std::max(x, o.x), top = std::max(y, o.y);
  const int right = std::min(x + w, o.x + o.w), bottom = std::min(y + h, o.y + o.h);
  return right > left && bottom > top ? Box{left, top, right - left, bottom - top} : Box{};
}

const Widget* TopLevel::focus() const {
  for (const Widget& w : widgets)
    if (w.focused) return &w;
  return nullptr;
}

// The first match in list order wins, and widgets with no visible part are passed over.
const Widget* TopLevel::find(const std::string& nameOrText) const {
  for (const Widget& w : widgets)
    if ((w.name == nameOrText || w.text == nameOrText) && !w.seen.empty()) return &w;
  return nullptr;
}

const TopLevel* Probe::top(unsigned long window) const {
  for (const TopLevel& t : tops)
    if (t.window == window) return &t;
  return nullptr;
}

// Lines before the first "top", of an unknown kind or with too few fields are skipped; only a
// missing "end" rejects the whole answer.
std::optional<Probe> parseProbe(const std::string& text) {
  Probe probe;
  std::istringstream in(text);
  bool ended = false;
  std::map<int, int> positions;  // the viewer's index of a widget -> its place in the list
  for (std::string line; std::getline(in, line);) {
    const auto f = fieldsOf(line);
    if (f[0] == "end") {
      ended = true;
      break;
    }
    if (f[0] == "top" && f.size() >= 8) {
      TopLevel t;
      t.window = std::stoul(f[1]);
      t.className = f[2], t.name = f[3], t.title = f[4];
      t.frame = boxOf(f[5]);
      std::sscanf(f[6].c_str(), "%d,%d", &t.minWidth, &t.minHeight);
      t.popup = f[7] == "1";
      probe.tops.push_back(std::move(t));
      // Widget indices are resolved per window, so those of the last window must not lead into
      // this one's list.
      positions.clear();
      continue;
    }
    if (probe.tops.empty()) continue;
    TopLevel& t = probe.tops.back();
    if (f[0] == "w" && f.size() >= 16) {
      Widget w;
      w.index = number(f[1]), w.parent = number(f[2]);
      w.className = f[3], w.name = f[4];
      w.enabled = f[5] == "1", w.focused = f[6] == "1";
      w.rect = boxOf(f[7]), w.seen = boxOf(f[8]), w.room = boxOf(f[9]);
      w.need = number(f[10]);
      w.wraps = f[11] == "1", w.scrolled = f[12] == "1";
      w.role = f[13];
      w.large = f[14] == "1";
      w.text = f[15];
      // A text that itself holds tabs was split into extra fields; they are joined again with
      // spaces.
      for (std::size_t i = 16; i < f.size(); ++i) w.text += " " + f[i];
      // The viewer's indices count its widgets alone; the tabs, menu entries and icon parts
      // that follow a widget take places of their own in the list.
      const auto parent = positions.find(w.parent);
      // Only a parent listed earlier is found; otherwise the widget becomes a root. With widget 0
      // and two tabs already listed, widget 1 is stored at place 3.
      w.parent = parent == positions.end() ? -1 : parent->second;
      positions[w.index] = static_cast<int>(t.widgets.size());
      w.index = static_cast<int>(t.widgets.size());
      t.widgets.push_back(std::move(w));
    } else if (f[0] == "tab" && f.size() >= 6) {
      Widget w;
      w.index = static_cast<int>(t.widgets.size());
      const auto bar = positions.find(number(f[1]));
      w.parent = bar == positions.end() ? -1 : bar->second;
      w.className = "QTabBar::tab";
      w.enabled = f[2] == "1";
      w.rect = w.seen = boxOf(f[3]);
      // Six pixels on each side are not available to the text: a tab 100 wide has room for 88.
      w.room = Box{w.rect.x + 6, w.rect.y, w.rect.w - 12, w.rect.h};
      w.need = number(f[4]);
      w.role = "tab";
      w.text = f[5];
      if (w.parent >= 0 && w.parent < w.index) w.scrolled = t.widgets[w.parent].scrolled;
      t.widgets.push_back(std::move(w));
    } else if (f[0] == "part" && f.size() >= 3) {
      const auto found = positions.find(number(f[1]));
      const int owner = found == positions.end() ? -1 : found->second;
      if (owner < 0 || owner >= static_cast<int>(t.widgets.size())) continue;
      // The icon starts as a copy of its button and so keeps its name, enabled state and flags.
      Widget w = t.widgets[owner];
      w.index = static_cast<int>(t.widgets.size());
      w.parent = owner;
      w.className += "::icon";
      w.rect = w.room = boxOf(f[2]);
      // Measured only where its button shows whole.
      w.seen = t.widgets[owner].seen == t.widgets[owner].rect ? w.rect : Box{};
      w.role = "icon";
      // Without the text, a search by the button's caption cannot land on its icon.
      w.text.clear();
      t.widgets.push_back(std::move(w));
    } else if (f[0] == "own" && !t.widgets.empty()) {
      // Marks the entry added last, so an "own" line has to follow directly after the one it
      // describes.
      t.widgets.back().own = true;
    } else if (f[0] == "item" && f.size() >= 8) {
      // Menu entries keep parent -1, so an unnamed one is told apart by its text alone.
      Widget w;
      w.index = static_cast<int>(t.widgets.size());
      w.className = "QMenu::item";
      w.enabled = f[2] == "1";
      w.rect = w.seen = w.room = boxOf(f[3]);
      w.state = f[4];
      w.submenu = f[5] == "1";
      w.role = "item";
      w.name = f[6];
      w.text = f[7];
      t.widgets.push_back(std::move(w));
    }
  }
  if (!ended) return std::nullopt;
  for (TopLevel& t : probe.tops) nameWidgets(t);
  return probe;
}

}  // namespace tarnwick::app::walk
