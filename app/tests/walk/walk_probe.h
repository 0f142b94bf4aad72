#pragma once
// The viewer's answer to the walk's probe, read back: every shown top-level window with its
// widgets as the test build describes them (class, name, state, place, text and the room its
// style leaves for the text), and the names the walk gives widgets in its reports.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::app::walk {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool contains(const Box& o, int slack = 0) const {
    return o.x >= x - slack && o.y >= y - slack && o.x + o.w <= x + w + slack && o.y + o.h <= y + h + slack;
  }
  Box intersected(const Box& o) const;
  bool operator==(const Box&) const = default;
};

struct Widget {
  int index = -1, parent = -1;
  std::string className, name;
  bool enabled = true, focused = false, wraps = false, scrolled = false, large = false;
  bool own = false;      // in a page or dialog of the product's own (English texts as written)
  Box rect, seen, room;  // in the window
  int need = 0;          // the width its text takes
  std::string role;      // "text", "icon", "field", "hint", "value", "check", "tab", "item" or empty
  std::string text;
  std::string state;     // of a menu item: "on", "off" or "-"
  bool submenu = false;
  std::string id;        // the walk's name for it: see widgetId
};

struct TopLevel {
  unsigned long window = 0;  // the X window
  std::string className, name, title;
  Box frame;                 // on the screen
  int minWidth = 0, minHeight = 0;
  bool popup = false;
  std::vector<Widget> widgets;
  // The window's own name in reports: its object name, else its title, else its class.
  std::string label() const { return !name.empty() ? name : !title.empty() ? title : className; }
  const Widget* focus() const;
  const Widget* find(const std::string& nameOrText) const;
};

struct Probe {
  std::vector<TopLevel> tops;
  const TopLevel* top(unsigned long window) const;
};

// Parses a probe answer; none when it is incomplete.
std::optional<Probe> parseProbe(const std::string& text);

}  // namespace tarnwick::app::walk
