#pragma once
// The table of window states the walk opens: one row per state, reached from its group's start
// by the steps a user takes (clicks on what shows, keys typed into the focused window).
#include <map>
#include <string>
#include <vector>

namespace tarnwick::app::walk {

struct Step {
  enum class Kind { click, rightClick, key, type, waitFor, waitGone, waitEnabled, closeWindow, focusIn, handOver, restPointer, resize };
  Kind kind = Kind::click;
  // click, waitFor, waitGone, focusIn: a widget's object name or text, optionally after its
  // window's label and a "/" ("Settings/radio:dark"); closeWindow: a window's label; type: text;
  // key: an X key name ("Escape", "Return"); handOver: a launch link for a second start;
  // resize: a window's label, a "/" and its new size ("Settings/600x480").
  std::string target;
};

inline Step click(std::string target) { return {Step::Kind::click, std::move(target)}; }
inline Step rightClick(std::string target) { return {Step::Kind::rightClick, std::move(target)}; }
inline Step key(std::string name) { return {Step::Kind::key, std::move(name)}; }
inline Step type(std::string text) { return {Step::Kind::type, std::move(text)}; }
inline Step waitFor(std::string target) { return {Step::Kind::waitFor, std::move(target)}; }
inline Step waitGone(std::string target) { return {Step::Kind::waitGone, std::move(target)}; }
// Waits until the widget shows and takes input again (a request it waited for has ended).
inline Step waitEnabled(std::string target) { return {Step::Kind::waitEnabled, std::move(target)}; }
inline Step closeWindow(std::string label) { return {Step::Kind::closeWindow, std::move(label)}; }
inline Step handOver(std::string link) { return {Step::Kind::handOver, std::move(link)}; }
// The user's pointer rests in the screen's bottom right corner, off every window, until a
// click moves it: nothing the pointer rests on changes by itself meanwhile.
inline Step restPointer() { return {Step::Kind::restPointer, {}}; }
// The window of this label takes a new size, as the user drags its edge.
inline Step resize(const std::string& label, int width, int height) {
  return {Step::Kind::resize, label + "/" + std::to_string(width) + "x" + std::to_string(height)};
}
// The keyboard is in this field: keys typed now land in it.
inline Step focusIn(std::string target) { return {Step::Kind::focusIn, std::move(target)}; }

// How a group starts: the viewer's arguments and the stand-in core's state, then the steps to
// its start state, which every row of the group returns to.
struct Group {
  std::string name;
  std::vector<std::string> arguments;
  std::string coreState;
  std::vector<Step> setup;
  // How the theme is switched at run time from the start state, and back to it.
  std::vector<Step> toDark, toLight;
  // Texts of this group that are names and data (computers, people, versions).
  std::vector<std::string> data;
  // Whether its start state is also checked at its windows' minimum size.
  bool minimumSize = true;
  // More of the viewer's environment (a stand-in program it runs in place of an installed one).
  std::map<std::string, std::string> environment = {};
  // False for the product's own English pages, whose texts are not translated.
  bool translated = true;
  // Whether its start state is checked: not where it is another group's, checked there.
  bool startChecked = true;
  // Object names of texts whose colours the product's design fixes below body contrast (a
  // label at half the title's strength, white on a fixed gradient): held to 3:1, as the
  // design allows no more.
  std::vector<std::string> fixedColours = {};
  // Whether its viewer's core reaches the account server of the address books and groups.
  bool accounts = false;
  // Texts the product shows as they are in every language, matched whole (the session
  // toolbar's short labels).
  std::vector<std::string> asTheyAre = {};
  // Local options of the stand-in core this group starts with.
  std::map<std::string, std::string> localOptions = {};
};

struct Row {
  std::string group;
  std::string name;
  std::vector<Step> steps;  // from the group's start state
  std::vector<Step> back;   // to the group's start state again
  bool minimumSize = true;  // also checked with its window at its minimum size
};

const std::vector<Group>& groups();
const std::vector<Row>& rows();

}  // namespace tarnwick::app::walk
