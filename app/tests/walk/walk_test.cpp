// The walk of every window: each group of rows starts the test build of the viewer on its own
// X display (started Light, started Dark, switched each way at run time, or in the test
// language), opens every row's window state as a user would, and holds what each shows, at its
// default and at its minimum size, to the rules of walk_rules.h. A fault fails the walk unless
// known_faults.txt lists it; a listed fault that no longer shows fails it too, so that the list
// only shrinks. Each fault found is saved as a cropped picture in the walk's output folder.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "app/tests/walk/walk_rows.h"
#include "app/tests/walk/walk_rules.h"
#include "app/tests/walk/walk_session.h"
#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib

namespace tarnwick::app::walk {
namespace {

using namespace std::chrono_literals;

// The states a group is walked in: the theme it starts in, the one it is switched to (if any)
// and the language.
struct State {
  std::string name;
  bool startDark = false;
  bool switched = false;  // to the other theme once the group's start state is reached
  std::string language;
  bool endsDark() const { return startDark != switched; }
};

// The size a window without a minimum of its own is checked at, besides its default one.
constexpr int kSmallWidth = 600, kSmallHeight = 480;

void PrintTo(const State& state, std::ostream* out) { *out << state.name; }

const std::vector<State>& states() {
  static const std::vector<State> all = {
      {"light", false, false, ""},
      {"dark", true, false, ""},
      {"light>dark", false, true, ""},
      {"dark>light", true, true, ""},
      {"light:qps", false, false, "qps"},
  };
  return all;
}

struct KnownFault {
  std::string row, state, widget, rule;
  auto operator<=>(const KnownFault&) const = default;
};

// The known faults, and those of them that a race of the viewer shows in some runs only.
struct KnownFaults {
  std::set<KnownFault> all, racy;
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

KnownFaults readKnownFaults() {
  KnownFaults out;
  std::ifstream in(TARNWICK_WALK_KNOWN_FAULTS);
  for (std::string line; std::getline(in, line);) {
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    while (true) {
      const auto bar = line.find(" | ", at);
      parts.push_back(trimmed(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
    if (parts.size() == 4 || (parts.size() == 5 && parts[4] == "racy")) {
      const KnownFault fault{parts[0], parts[1], parts[2], parts[3]};
      out.all.insert(fault);
      if (parts.size() == 5) out.racy.insert(fault);
    }
  }
  return out;
}

std::string fileSafe(const std::string& text) {
  std::string out;
  for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return out.substr(0, 80);
}

void savePicture(const Picture& picture, const Box& box, const std::string& path) {
  const Box inside = box.intersected(Box{0, 0, picture.width, picture.height});
  if (inside.empty()) return;
  // A little of what surrounds the widget shows where it sits.
  const Box crop = Box{inside.x - 8, inside.y - 8, inside.w + 16, inside.h + 16}.intersected(Box{0, 0, picture.width, picture.height});
  QImage image(crop.w, crop.h, QImage::Format_RGB32);
  for (int y = 0; y < crop.h; ++y)
    for (int x = 0; x < crop.w; ++x) image.setPixel(x, y, picture.at(crop.x + x, crop.y + y));
  image.save(QString::fromStdString(path));
}

// A widget as the walk finds it in what shows: `target` is "[window label/]name", or with its
// name part starting "=" the widget whose text that is. The top-most window is searched first.
struct Found {
  const TopLevel* top = nullptr;
  const Widget* widget = nullptr;
};

Found findTarget(const Probe& probe, ViewerSession& session, const std::string& target) {
  std::string windowLabel, name = target;
  if (const auto slash = target.find('/'); slash != std::string::npos && target[0] != '=') {
    windowLabel = target.substr(0, slash);
    name = target.substr(slash + 1);
  }
  const bool byText = !name.empty() && name[0] == '=';
  if (byText) name = name.substr(1);
  std::vector<unsigned long> order = session.x().stacking();
  std::reverse(order.begin(), order.end());
  for (unsigned long window : order) {
    const TopLevel* top = probe.top(window);
    if (!top || (!windowLabel.empty() && top->label() != windowLabel)) continue;
    for (const Widget& w : top->widgets)
      if ((byText ? w.text == name : w.name == name) && !w.seen.empty()) return {top, &w};
  }
  return {};
}

unsigned long topMost(const Probe& probe, ViewerSession& session) {
  std::vector<unsigned long> order = session.x().stacking();
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (probe.top(*it)) return *it;
  return 0;
}

// The windows that show, for a report of a step that could not be taken.
std::string describeShown(ViewerSession& session) {
  std::string out;
  auto probe = session.settledProbe();
  if (!probe) return "(no probe)";
  for (const TopLevel& top : probe->tops) {
    out += "\"" + top.label() + "\" (" + std::to_string(top.widgets.size()) + " widgets:";
    int n = 0;
    for (const Widget& w : top.widgets)
      if (!w.name.empty() && n++ < 12) out += " " + w.name;
    out += ")";
  }
  std::string stack;
  for (unsigned long w : session.x().stacking()) stack += " " + std::to_string(w);
  return out + "; stacking:" + stack;
}

// Runs one step; the reason when it cannot be taken.
std::optional<std::string> runStep(ViewerSession& session, const Step& step, std::vector<Fault>& focusFaults) {
  auto probe = session.settledProbe();
  if (!probe) return "the viewer does not answer the probe";
  auto waitFor = [&](const std::string& target, bool gone, bool enabled = false) {
    for (int i = 0; i < 150; ++i) {
      if (auto p = session.probe()) {
        const Found found = findTarget(*p, session, target);
        const bool shows = found.widget != nullptr && (!enabled || found.widget->enabled);
        if (shows != gone) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  switch (step.kind) {
    case Step::Kind::click:
    case Step::Kind::rightClick: {
      Found found;
      for (int i = 0; i < 150 && !found.widget; ++i) {
        if (i) {
          std::this_thread::sleep_for(50ms);
          probe = session.probe();
          if (!probe) continue;
        }
        found = findTarget(*probe, session, step.target);
      }
      if (!found.widget) return "nothing to click named \"" + step.target + "\"";
      if (!found.widget->enabled) return "\"" + step.target + "\" is disabled";
      const Box& b = found.widget->seen;
      session.x().raise(found.top->window);
      if (step.kind == Step::Kind::click) {
        session.x().click(found.top->window, b.x + b.w / 2, b.y + b.h / 2);
      } else {
        session.x().rightClick(found.top->window, b.x + b.w / 2, b.y + b.h / 2);
      }
      return std::nullopt;
    }
    case Step::Kind::key: {
      const KeySym symbol = XStringToKeysym(step.target.c_str());
      if (symbol == NoSymbol || !session.x().key(topMost(*probe, session), symbol)) return "no key " + step.target;
      return std::nullopt;
    }
    case Step::Kind::type: {
      // "$user" and "$password" are the stand-in service's first account.
      const std::string text = step.target == "$user"       ? session.serviceUser(0)
                               : step.target == "$password" ? session.servicePassword(0)
                                                            : step.target;
      if (!session.x().type(topMost(*probe, session), text)) return "cannot type \"" + step.target + "\"";
      return std::nullopt;
    }
    case Step::Kind::waitFor:
      if (!waitFor(step.target, false)) return "\"" + step.target + "\" does not show in " + describeShown(session);
      return std::nullopt;
    case Step::Kind::waitEnabled:
      if (!waitFor(step.target, false, true)) return "\"" + step.target + "\" does not take input again";
      return std::nullopt;
    case Step::Kind::waitGone:
      if (!waitFor(step.target, true)) return "\"" + step.target + "\" does not go";
      return std::nullopt;
    case Step::Kind::closeWindow:
      for (const TopLevel& top : probe->tops)
        if (top.label() == step.target) {
          session.x().requestClose(top.window);
          return std::nullopt;
        }
      return "no window \"" + step.target + "\" to close";
    case Step::Kind::focusIn: {
      // The keyboard must be in the field now; a key typed lands there.
      const Found found = findTarget(*probe, session, step.target);
      if (!found.widget) return "no field \"" + step.target + "\"";
      const Widget* focus = found.top->focus();
      if (!focus || focus->id != found.widget->id) {
        focusFaults.push_back({"focus", found.widget->id, found.widget->seen,
                               "the keyboard is on " + (focus ? focus->id : std::string("nothing")) + " instead"});
        return std::nullopt;
      }
      const std::string before = found.widget->role == "field" ? found.widget->text : std::string();
      session.x().type(found.top->window, "7");
      std::optional<Probe> after;
      for (int i = 0; i < 20; ++i) {
        after = session.settledProbe();
        if (!after) continue;
        const Found again = findTarget(*after, session, step.target);
        if (again.widget && again.widget->text != before && again.widget->role == "field") break;
      }
      const Found again = after ? findTarget(*after, session, step.target) : Found{};
      // A password field shows its mask: there the key shows as one more mask character.
      const bool landed = again.widget && (again.widget->text.find('7') != std::string::npos || again.widget->text.size() > before.size());
      if (!landed)
        if (again.widget && again.widget->className == "QLineEdit" && again.widget->role != "hint")
          focusFaults.push_back({"focus", found.widget->id, found.widget->seen, "a key typed does not land in it"});
      session.x().key(found.top->window, XK_BackSpace);
      return std::nullopt;
    }
    case Step::Kind::handOver:
      if (!session.handOver({step.target})) return "the launch link is not handed over";
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> runSteps(ViewerSession& session, const std::vector<Step>& steps, std::vector<Fault>& focusFaults) {
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (auto why = runStep(session, steps[i], focusFaults)) return "step " + std::to_string(i + 1) + ": " + *why;
  return std::nullopt;
}

// The widgets as they show in a state, to tell which ones a row brought.
std::set<std::string> shapeOf(const Probe& probe) {
  std::set<std::string> out;
  for (const TopLevel& top : probe.tops)
    for (const Widget& w : top.widgets)
      out.insert(w.id + "|" + std::to_string(w.rect.x) + "," + std::to_string(w.rect.y) + "," + std::to_string(w.rect.w) + "," +
                 std::to_string(w.rect.h) + "|" + w.text + "|" + std::to_string(w.enabled));
  return out;
}
std::string shapeKey(const Widget& w) {
  return w.id + "|" + std::to_string(w.rect.x) + "," + std::to_string(w.rect.y) + "," + std::to_string(w.rect.w) + "," +
         std::to_string(w.rect.h) + "|" + w.text + "|" + std::to_string(w.enabled);
}

struct FoundFault {
  std::string row, state;
  Fault fault;
};

class WalkTest : public ::testing::TestWithParam<std::pair<std::string, State>> {};

// Checks every window of a state; the widgets a row did not bring are left to the row they came with.
// The group's start state as it showed: a control that a row disabled is compared with itself there.
struct StartLook {
  const Probe* probe = nullptr;
  std::map<unsigned long, Picture> pictures;
};

// Rule 6 against the start: a control enabled at the start and disabled now, at the same place,
// that draws as it drew then.
std::vector<Fault> disabledLikeAtStart(const TopLevel& top, const Picture& picture, const StartLook& start,
                                       const RuleContext& context) {
  std::vector<Fault> faults;
  if (!start.probe) return faults;
  const TopLevel* before = start.probe->top(top.window);
  const auto shot = start.pictures.find(top.window);
  if (!before || shot == start.pictures.end()) return faults;
  for (const Widget& w : top.widgets) {
    if (w.enabled || w.role.empty() || !context.checked(w) || !(w.seen == w.rect)) continue;
    for (const Widget& was : before->widgets)
      if (was.id == w.id && was.enabled && was.rect == w.rect && was.seen == was.rect) {
        const Inks now = measure(picture, w.rect), then = measure(shot->second, was.rect);
        if (colourDistance(now.ground, then.ground) < 12 && colourDistance(now.ink, then.ink) < 24)
          faults.push_back({"disabled", w.id, w.rect, "disabled, it draws as it did enabled (" + std::to_string(now.ink) + ")"});
        break;
      }
  }
  return faults;
}

// The widgets that an in-window dialog lies over: its overlay's scrim dims them on purpose (a
// modal dialog is what the user reads now) and its box hides them. They were checked in the
// state they came from.
std::set<int> underDialog(const TopLevel& top) {
  std::map<int, const Widget*> byIndex;
  const Widget* overlay = nullptr;
  for (const Widget& w : top.widgets) {
    byIndex[w.index] = &w;
    if (w.name.starts_with("dialog-") && !w.seen.empty()) overlay = &w;  // the last one is drawn on top
  }
  std::set<int> out;
  if (!overlay) return out;
  for (const Widget& w : top.widgets) {
    bool inside = false;
    for (const Widget* p = &w; p && !inside; p = byIndex.contains(p->parent) ? byIndex[p->parent] : nullptr) inside = p == overlay;
    if (!inside && !w.seen.intersected(overlay->seen).empty()) out.insert(w.index);
  }
  return out;
}

void checkState(ViewerSession& session, ViewerSession* twin, const Probe& probe, const Probe* twinProbe,
                const StartLook& start, const std::function<bool(const Widget&)>& brought, bool whole, const State& state, const Group& group,
                const std::string& row, const std::string& stateName, const std::filesystem::path& out,
                std::vector<FoundFault>& found) {
  RuleContext context;
  context.testLanguage = !state.language.empty();
  context.screenWidth = 1920, context.screenHeight = 1080;
  context.checked = [&](const Widget& w) { return whole || brought(w); };
  context.isData = [&](const std::string& text) {
    for (const std::string& d : group.data)
      if (text.find(d) != std::string::npos) return true;
    return false;
  };
  // What the probe said, for whoever adds a row and looks for a widget's name.
  std::ofstream(out / (fileSafe(row) + "-" + fileSafe(stateName) + ".probe.txt")) << session.lastProbeText();
  for (const TopLevel& top : probe.tops) {
    const Picture picture = session.grab(top.window);
    // Pixels of a widget that another window covers are not its own.
    const std::vector<Box> covers = session.coveringBoxes(probe, top.window);
    const std::set<int> hidden = underDialog(top);
    RuleContext local = context;
    local.checked = [&, covers, hidden](const Widget& w) {
      if (!context.checked(w) || hidden.contains(w.index)) return false;
      const Box onScreen{w.seen.x + top.frame.x, w.seen.y + top.frame.y, w.seen.w, w.seen.h};
      for (const Box& c : covers)
        if (!onScreen.intersected(c).empty()) return false;
      return true;
    };
    std::vector<Fault> faults = checkWindow(top, picture, local);
    for (Fault& f : disabledLikeAtStart(top, picture, start, local)) faults.push_back(std::move(f));
    // A page or dialog that brought a text field has the keyboard in it.
    if (!top.popup) {
      auto focus = checkOpeningFocus(top, local);
      faults.insert(faults.end(), focus.begin(), focus.end());
    }
    if (twin && twinProbe)
      for (const TopLevel& other : twinProbe->tops)
        if (other.label() == top.label() && other.frame.w == top.frame.w && other.frame.h == top.frame.h) {
          // Only what shows in both: a widget that another window covers in either is left out.
          const std::vector<Box> twinCovers = twin->coveringBoxes(*twinProbe, other.window);
          RuleContext both = local;
          both.checked = [&, twinCovers](const Widget& w) {
            if (!local.checked(w)) return false;
            const Box onScreen{w.seen.x + other.frame.x, w.seen.y + other.frame.y, w.seen.w, w.seen.h};
            for (const Box& c : twinCovers)
              if (!onScreen.intersected(c).empty()) return false;
            return true;
          };
          auto differ = compareSwitched(top, picture, other, twin->grab(other.window), both);
          faults.insert(faults.end(), differ.begin(), differ.end());
          break;
        }
    // Where the keyboard goes and what is translated do not change with the size: they are
    // held to the default size alone.
    if (stateName.ends_with("@min"))
      std::erase_if(faults, [](const Fault& f) { return f.rule == "focus" || f.rule == "translated"; });
    int n = 0;
    for (Fault& f : faults) {
      savePicture(picture, f.box, (out / (fileSafe(row) + "-" + fileSafe(stateName) + "-" + f.rule + "-" + std::to_string(++n) + ".png")).string());
      found.push_back({row, stateName, std::move(f)});
    }
    bool brought = whole;
    for (const Widget& w : top.widgets) brought = brought || local.checked(w);
    if (brought)
      savePicture(picture, Box{0, 0, picture.width, picture.height},
                  (out / (fileSafe(row) + "-" + fileSafe(stateName) + "-" + fileSafe(top.label()) + ".png")).string());
  }
}

TEST_P(WalkTest, EveryRowReadsWholeAndInsideItsWindow) {
  const auto& [groupName, state] = GetParam();
  const Group* group = nullptr;
  for (const Group& g : groups())
    if (g.name == groupName) group = &g;
  ASSERT_NE(group, nullptr);
  if (state.switched && group->toDark.empty()) GTEST_SKIP() << groupName << " has no theme of its own to switch";
  const std::filesystem::path out = std::filesystem::path(TARNWICK_WALK_OUTPUT) / fileSafe(groupName + "-" + state.name);
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);

  std::vector<Fault> focusFaults;
  auto launch = [&](ViewerSession& session, bool dark) -> std::optional<std::string> {
    if (auto why = session.start({dark, state.language, group->coreState, group->arguments})) return why;
    if (auto why = runSteps(session, group->setup, focusFaults)) return "setup " + *why;
    return std::nullopt;
  };
  ViewerSession session;
  std::unique_ptr<ViewerSession> twin;
  // A switched state is compared with the same state started in its theme, walked beside it.
  if (state.switched) twin = std::make_unique<ViewerSession>();
  auto started = launch(session, state.startDark);
  ASSERT_FALSE(started) << *started << "\n" << session.viewerErrors();
  if (twin) {
    auto twinStarted = launch(*twin, state.endsDark());
    ASSERT_FALSE(twinStarted) << *twinStarted;
    auto why = runSteps(session, state.endsDark() ? group->toDark : group->toLight, focusFaults);
    ASSERT_FALSE(why) << "switching the theme: " << *why;
  }

  std::vector<FoundFault> found;
  std::vector<std::string> unreached;
  std::set<std::string> walked;
  auto base = session.settledProbe();
  ASSERT_TRUE(base) << session.viewerErrors();
  const std::set<std::string> baseShape = shapeOf(*base);
  StartLook startLook{&*base, {}};
  for (const TopLevel& top : base->tops) startLook.pictures[top.window] = session.grab(top.window);
  std::set<std::string> baseNames;
  for (const TopLevel& top : base->tops)
    for (const Widget& w : top.widgets) baseNames.insert(w.id + "|" + w.text);
  std::vector<const Row*> groupRows;
  // TARNWICK_WALK_ROW walks only the rows whose name holds it (and the group's start).
  const char* only = std::getenv("TARNWICK_WALK_ROW");
  for (const Row& r : rows())
    if (r.group == groupName && (!only || !*only || r.name.find(only) != std::string::npos)) groupRows.push_back(&r);

  // The group's start state is its first row: every widget of it is checked.
  auto walkRow = [&](const std::string& rowName, const std::vector<Step>& steps, const std::vector<Step>& back, bool minimum,
                     bool whole) {
    std::vector<Fault> rowFocus;
    if (auto why = runSteps(session, steps, rowFocus)) {
      unreached.push_back(rowName + ": " + *why);
      runSteps(session, back, rowFocus);
      return;
    }
    if (twin) {
      std::vector<Fault> ignored;
      if (auto why = runSteps(*twin, steps, ignored)) unreached.push_back(rowName + " (started twin): " + *why);
    }
    walked.insert(rowName);
    auto probe = session.settledProbe();
    std::optional<Probe> twinProbe = twin ? twin->settledProbe() : std::nullopt;
    if (!probe) {
      unreached.push_back(rowName + ": no probe");
      return;
    }
    for (Fault& f : rowFocus) found.push_back({rowName, state.name, f});
    // What the row brought: at the default size, every widget that is not where and as it was at
    // the start; at the minimum size, where every widget moves, those of another name or text.
    const auto broughtHere = [&](const Widget& w) { return !baseShape.contains(shapeKey(w)); };
    const auto broughtSmall = [&](const Widget& w) { return !baseNames.contains(w.id + "|" + w.text); };
    checkState(session, twin.get(), *probe, twinProbe ? &*twinProbe : nullptr, startLook, broughtHere, whole, state, *group, rowName,
               state.name, out, found);
    if (minimum) {
      // The window the row opened (or the group's own) at its minimum size, then as it was.
      // The window the row opened, else the top-most one (X's stacking order, which the steps
      // decide, not the order the viewer lists its windows in).
      const TopLevel* target = nullptr;
      for (const TopLevel& top : probe->tops)
        if (!top.popup && !base->top(top.window)) target = &top;
      if (!target)
        for (unsigned long window : session.x().stacking())
          if (const TopLevel* top = probe->top(window); top && !top->popup) target = top;
      if (target) {
        auto [w, h] = session.x().minimumSize(target->window);
        w = std::max(w, target->minWidth), h = std::max(h, target->minHeight);
        // A window that sets no minimum of its own is taken as small as a user commonly makes it.
        if (w <= 0 || h <= 0) w = kSmallWidth, h = kSmallHeight;
        if (w > 0 && h > 0 && (w < target->frame.w || h < target->frame.h)) {
          const Box frame = target->frame;
          const unsigned long window = target->window;
          session.x().resize(window, w, h);
          if (twin)
            if (twinProbe)
              for (const TopLevel& t : twinProbe->tops)
                if (t.label() == target->label()) twin->x().resize(t.window, w, h);
          auto small = session.settledProbe();
          std::optional<Probe> twinSmall = twin ? twin->settledProbe() : std::nullopt;
          if (small)
            checkState(session, twin.get(), *small, twinSmall ? &*twinSmall : nullptr, StartLook{}, broughtSmall, whole, state, *group,
                       rowName, state.name + "@min", out, found);
          session.x().resize(window, frame.w, frame.h);
          if (twin && twinSmall)
            for (const TopLevel& t : twinSmall->tops)
              if (t.label() == target->label()) twin->x().resize(t.window, frame.w, frame.h);
        }
      }
    }
    if (auto why = runSteps(session, back, rowFocus)) unreached.push_back(rowName + " (back): " + *why);
    if (twin) {
      std::vector<Fault> ignored;
      runSteps(*twin, back, ignored);
    }
  };
  walkRow(groupName, {}, {}, group->minimumSize, true);
  for (const Row* row : groupRows) walkRow(row->name, row->steps, row->back, row->minimumSize, false);

  // The faults found against the list of known ones, for the rows this state walked.
  const KnownFaults listed = readKnownFaults();
  const std::set<KnownFault>& known = listed.all;
  std::set<KnownFault> seen;
  std::string unexpected;
  // A widget that shows in several rows (the tab strip) is held to its fault in the first of them.
  std::set<std::string> first;
  std::vector<FoundFault> distinct;
  for (const FoundFault& f : found)
    if (first.insert(f.state + "|" + f.fault.widget + "|" + f.fault.rule).second) distinct.push_back(f);
  found = std::move(distinct);
  for (const FoundFault& f : found) {
    const KnownFault key{f.row, f.state, f.fault.widget, f.fault.rule};
    if (!seen.insert(key).second) continue;
    if (!known.contains(key))
      unexpected += "\n  " + f.row + " | " + f.state + " | " + f.fault.widget + " | " + f.fault.rule + "    (" + f.fault.detail + ")";
  }
  std::string gone;
  for (const KnownFault& k : known) {
    const std::string base = k.state.substr(0, k.state.find('@'));
    if (base != state.name || !walked.contains(k.row) || seen.contains(k) || listed.racy.contains(k)) continue;
    gone += "\n  " + k.row + " | " + k.state + " | " + k.widget + " | " + k.rule;
  }
  std::ofstream(out / "faults.txt") << [&] {
    std::string all;
    std::set<KnownFault> listed;
    for (const FoundFault& f : found)
      if (listed.insert({f.row, f.state, f.fault.widget, f.fault.rule}).second)
        all += f.row + " | " + f.state + " | " + f.fault.widget + " | " + f.fault.rule + "\n";
    return all;
  }();
  EXPECT_TRUE(unexpected.empty()) << "faults the list does not know (pictures in " << out.string() << "):" << unexpected;
  EXPECT_TRUE(gone.empty()) << "listed faults that no longer show: take these lines out of known_faults.txt:" << gone;
  std::string reach;
  for (const auto& u : unreached) reach += "\n  " + u;
  EXPECT_TRUE(unreached.empty()) << "rows the walk could not reach:" << reach;
}

std::vector<std::pair<std::string, State>> allStates() {
  std::vector<std::pair<std::string, State>> out;
  for (const Group& g : groups())
    for (const State& s : states()) out.emplace_back(g.name, s);
  return out;
}

std::string stateTestName(const ::testing::TestParamInfo<std::pair<std::string, State>>& info) {
  std::string name = info.param.first + "_" + info.param.second.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(States, WalkTest, ::testing::ValuesIn(allStates()), stateTestName);

}  // namespace
}  // namespace tarnwick::app::walk
