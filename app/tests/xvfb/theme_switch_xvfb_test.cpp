// The theme as a user switches it, on a real X server (run under xvfb-run): the test build
// of the viewer runs its main window and a session window; the user opens Settings, picks
// Dark, then Light again, with clicks where those entries show. After each switch every
// text of both windows must be readable against what is drawn behind it, and the windows'
// grounds must have followed. The windows describe what they show in map files (a test
// build's own), which is how the test finds where to click and where each text is.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/tests/child_process.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib
#include "tarnwick_test_paths.h"

namespace tarnwick::app {
namespace {

using runner::testing::ChildProcess;
using runner::testing::TempFolder;
using testing::describe;
using testing::Display;
using testing::eventually;
using testing::TopWindow;

struct Entry {
  std::string name, kind, text;
  int x = 0, y = 0, w = 0, h = 0;
};

struct WindowMap {
  std::string title;
  std::vector<Entry> entries;
  const Entry* find(const std::string& name) const {
    for (const auto& e : entries)
      if (e.name == name && e.w > 0 && e.h > 0) return &e;
    return nullptr;
  }
};

std::optional<WindowMap> readMap(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  WindowMap map;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() == 2 && fields[0] == "title") {
      map.title = fields[1];
      continue;
    }
    if (fields.size() != 4) continue;
    Entry e{fields[0], fields[1], fields[2]};
    if (std::sscanf(fields[3].c_str(), "%d,%d,%d,%d", &e.x, &e.y, &e.w, &e.h) != 4) continue;
    map.entries.push_back(e);
  }
  return map;
}

// Relative luminance of an sRGB colour.
double relativeLuminance(unsigned rgb) {
  auto channel = [](unsigned v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

struct Picture {
  std::vector<unsigned> pixels;
  int width = 0, height = 0;
  unsigned at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // The contrast of a text's ink against its ground: the most common colour of its box is
  // the ground, the pixel furthest from it in luminance the ink.
  double textContrast(const Entry& e) const {
    std::map<unsigned, int> counts;
    const int x0 = std::max(0, e.x), y0 = std::max(0, e.y);
    const int x1 = std::min(width, e.x + e.w), y1 = std::min(height, e.y + e.h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) ++counts[at(x, y)];
    if (counts.empty()) return 0;
    const unsigned ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const double l = relativeLuminance(ground);
    double best = 1;
    for (const auto& [colour, n] : counts) best = std::max(best, contrast(l, relativeLuminance(colour)));
    return best;
  }
  // Pixels of pure black in the entry's box: no ground or ink of either theme is pure black,
  // but a groove or field left to the style over a translucent window is.
  int blackPixels(const Entry& e) const {
    int n = 0;
    for (int y = std::max(0, e.y); y < std::min(height, e.y + e.h); ++y)
      for (int x = std::max(0, e.x); x < std::min(width, e.x + e.w); ++x) n += (at(x, y) & 0xFFFFFF) == 0;
    return n;
  }
  double meanLuminance(int fromRow, int toRow) const {
    double sum = 0;
    long n = 0;
    for (int y = std::max(0, fromRow); y < std::min(height, toRow); ++y)
      for (int x = 0; x < width; ++x) sum += relativeLuminance(at(x, y)), ++n;
    return n ? sum / n : 0;
  }
};

class ThemeSwitchXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display) << "run under xvfb-run";
    for (const char* sub : {"/xdg", "/system", "/core", "/map"}) ::mkdir((runtime.path() + sub).c_str(), 0700);
    // The theme starts light; closing the session window with its tab asks nothing.
    std::ofstream(runtime.path() + "/core/state.json")
        << R"({"local": {"theme": "light", "enable-confirm-closing-tabs": "N"}})";
    environment = {{"TARNWICK_RUNTIME_DIR", runtime.path()},
                   {"CORVEXA_STANDIN_DIR", runtime.path() + "/core"},
                   {"XDG_RUNTIME_DIR", runtime.path() + "/xdg"},
                   {"HOME", runtime.path()},
                   {"TARNWICK_SYSTEM_ROOT", runtime.path() + "/system"},
                   {"TARNWICK_UI_MAP_DIR", runtime.path() + "/map"},
                   // Nothing listens there: the sign-in page stays as it is, and nothing leaves the machine.
                   {"TARNWICK_SERVICE_ORIGIN", "https://127.0.0.1:9"},
                   {"QT_QPA_PLATFORM", "xcb"}};
  }

  // The map of the window with this title, once its window has written one.
  std::optional<WindowMap> mapOf(const std::string& title) {
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(runtime.path() + "/map", error)) {
      if (file.path().extension() != ".map") continue;
      auto map = readMap(file.path());
      if (map && map->title == title) return map;
    }
    return std::nullopt;
  }

  // Waits for the entry to show in the window's map and clicks its middle.
  bool clickEntry(const TopWindow& window, const std::string& name, std::string& why) {
    const Entry* found = nullptr;
    std::optional<WindowMap> map;
    if (!eventually([&] {
          drain();
          map = mapOf(window.title);
          return map && (found = map->find(name)) != nullptr;
        })) {
      why = "no \"" + name + "\" in \"" + window.title + "\"";
      return false;
    }
    display.click(window.id, found->x + found->w / 2, found->y + found->h / 2);
    return true;
  }

  // The texts of the window (of those inside `within`, when given) that cannot be read, with
  // their contrast.
  std::vector<std::string> unreadable(const TopWindow& window, const Entry* within = nullptr) {
    std::vector<std::string> out;
    auto map = mapOf(window.title);
    if (!map) return {"no map of \"" + window.title + "\""};
    const Picture picture = look(window);
    if (picture.pixels.empty()) return {"no picture of \"" + window.title + "\""};
    for (const auto& e : map->entries) {
      if (e.text.empty() || e.h < 8 || e.w < 8) continue;
      if (within && (e.x < within->x || e.y < within->y || e.x + e.w > within->x + within->w ||
                     e.y + e.h > within->y + within->h))
        continue;
      const double c = picture.textContrast(e);
      if (c < 3.0) out.push_back(e.kind + " \"" + e.text + "\" (" + e.name + ") " + std::to_string(c));
    }
    return out;
  }

  // The window on top, as the user sees it once it has drawn itself there: two looks in a
  // row that agree (a session's moving picture never settles; its last look is taken).
  Picture look(const TopWindow& window) {
    display.raise(window.id);
    Picture last;
    for (int i = 0; i < 30; ++i) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Picture now;
      now.pixels = display.pixels(window.id, now.width, now.height);
      const bool same = !now.pixels.empty() && now.pixels == last.pixels;
      last = std::move(now);
      if (same) break;
    }
    return last;
  }

  // Keeps the viewer's debug output flowing while the test waits.
  void drain() {
    if (viewer) viewer->waitForError("\x01", std::chrono::milliseconds(20));
  }

  TempFolder runtime;
  Display display;
  std::map<std::string, std::optional<std::string>> environment;
  std::unique_ptr<ChildProcess> viewer;
};

// The classic home page of another app name, with recent peers: its left pane, its peer cards
// and the list of options under the connect box, as the user sees them in both themes.
TEST_F(ThemeSwitchXvfbTest, ClassicHomePageReadsInBothThemesAndItsLeftPaneShowsWhole) {
  std::string recent = "[";
  for (int i = 0; i < 6; ++i)
    recent += std::string(i ? "," : "") + R"({"id": ")" + std::to_string(418207001 + i * 7919) +
              R"(", "hostname": "front-)" + std::to_string(i + 1) + R"(", "username": "ana", "platform": "Windows")" +
              (i % 3 == 0 ? R"(, "alias": "front desk )" + std::to_string(i + 1) + "\"" : std::string()) + "}";
  recent += "]";
  std::ofstream(runtime.path() + "/core/state.json")
      << R"({"local": {"theme": "light"}, "identity": {"app_name": "CorvexaDesk"}, "recent": )" << recent << "}";
  viewer = ChildProcess::start(TARNWICK_TESTING_RUNNER_PATH, {}, environment);
  ASSERT_NE(viewer, nullptr);
  std::optional<TopWindow> main;
  std::optional<WindowMap> map;
  ASSERT_TRUE(eventually([&] {
    drain();
    map = readMap(runtime.path() + "/map/main.map");
    return map && map->find("leftColumn") && (main = display.shown(map->title)).has_value();
  })) << describe(display.windows()) << viewer->errors();

  // Every part of the pane shows inside it: a column wider than the pane would be cut at its
  // right edge, the ID board's settings button with it.
  auto wholePane = [&](const std::string& when) {
    std::optional<WindowMap> m;
    const Entry *pane = nullptr, *tip = nullptr, *more = nullptr;
    EXPECT_TRUE(eventually([&] {
      drain();
      m = readMap(runtime.path() + "/map/main.map");
      return m && (pane = m->find("leftColumn")) && (tip = m->find("deskTip")) && (more = m->find("idBoardSettings"));
    })) << when << ": the pane, its tip or the ID board's settings button does not show";
    if (!pane || !tip || !more) return;
    EXPECT_LT(tip->x + tip->w, pane->x + pane->w) << when << ": the tip runs to the pane's edge";
    EXPECT_LE(more->x + more->w, pane->x + pane->w) << when;
  };
  auto readable = [&](const std::string& when, const Entry* within = nullptr) {
    std::string list;
    for (const auto& b : unreadable(*main, within)) list += "\n  " + b;
    EXPECT_TRUE(list.empty()) << when << ":" << list;
  };
  // The connect box's options for a typed text: readable, on a ground of the theme, and a
  // scroll bar of the theme beside them.
  auto options = [&](const std::string& when) {
    std::string why;
    ASSERT_TRUE(clickEntry(*main, "remoteId", why)) << why << viewer->errors();
    display.key(main->id, XK_a, ControlMask);
    display.type(main->id, "front");
    const Entry* list = nullptr;
    std::optional<WindowMap> m;
    ASSERT_TRUE(eventually([&] {
      drain();
      m = readMap(runtime.path() + "/map/main.map");
      return m && (list = m->find("autocompleteList")) && m->find("option-418207001");
    })) << when << ": no options under the connect box";
    const Picture picture = look(*main);
    EXPECT_EQ(picture.blackPixels(*list), 0) << when << ": black inside the options list";
    const Entry shown = *list;
    readable(when + " with the options list", &shown);
    display.key(main->id, XK_Escape);
  };

  wholePane("light");
  readable("light");
  options("light");
  std::string why;
  ASSERT_TRUE(clickEntry(*main, "settings", why)) << why << viewer->errors();
  for (const char* radio : {"radio:dark", "radio:light"}) {
    ASSERT_TRUE(clickEntry(*main, radio, why)) << why << viewer->errors();
    const bool dark = std::string(radio) == "radio:dark";
    EXPECT_TRUE(eventually([&] {
      drain();
      const Picture m = look(*main);
      return dark ? m.meanLuminance(40, m.height) < 0.2 : m.meanLuminance(40, m.height) > 0.6;
    }, std::chrono::seconds(10))) << radio;
    // The settings page's own list scrolls beside a bar of the theme.
    std::optional<WindowMap> m;
    const Entry* page = nullptr;
    ASSERT_TRUE(eventually([&] {
      drain();
      m = readMap(runtime.path() + "/map/main.map");
      return m && (page = m->find("DesktopSettingPage"));
    })) << radio;
    EXPECT_EQ(look(*main).blackPixels(*page), 0) << radio << ": black on the settings page";
    // Back to the home tab, whose page was built in the other theme.
    const Entry* home = nullptr;
    ASSERT_TRUE(eventually([&] {
      drain();
      m = readMap(runtime.path() + "/map/main.map");
      if (!m) return false;
      for (const auto& e : m->entries)
        if (e.text == "Home" && e.w > 0) home = &e;
      return home != nullptr;
    })) << radio;
    display.click(main->id, home->x + home->w / 2, home->y + home->h / 2);
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(runtime.path() + "/map", ignored))
      std::filesystem::remove(file.path(), ignored);
    wholePane(radio);
    readable(radio);
    options(radio);
    ASSERT_TRUE(clickEntry(*main, "settings", why)) << why << viewer->errors();
  }
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

TEST_F(ThemeSwitchXvfbTest, LightDarkLightKeepsEveryTextOfEveryWindowReadable) {
  viewer = ChildProcess::start(TARNWICK_TESTING_RUNNER_PATH, {}, environment);
  ASSERT_NE(viewer, nullptr);
  std::optional<TopWindow> main, session;
  ASSERT_TRUE(eventually([&] {
    drain();
    return (main = display.shown("Tarnwick Viewer")).has_value();
  })) << describe(display.windows()) << viewer->errors();
  // A second start hands its link to the running viewer, which opens the session window.
  auto second = ChildProcess::start(TARNWICK_TESTING_RUNNER_PATH, {"tarnwicktechnician://123456789"}, environment);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->waitForExit(), 1) << second->errors();
  ASSERT_TRUE(eventually([&] {
    drain();
    return (session = display.shown("Remote computer - Tarnwick Viewer")).has_value();
  })) << describe(display.windows()) << viewer->errors();
  ASSERT_TRUE(eventually([&] {
    drain();
    return mapOf(main->title) && mapOf(session->title) && mapOf(main->title)->find("Home");
  })) << viewer->errors();

  // Both windows show the product's icon.
  for (const TopWindow* window : {&*main, &*session})
    EXPECT_EQ(display.iconSize(window->id), (std::pair<unsigned long, unsigned long>{256, 256})) << window->title;

  std::string why;
  ASSERT_TRUE(clickEntry(*main, "settings", why)) << why << viewer->errors();
  struct Step {
    const char* radio;
    bool dark;
  };
  for (const Step& step : {Step{"radio:dark", true}, Step{"radio:light", false}}) {
    ASSERT_TRUE(clickEntry(*main, step.radio, why)) << why << viewer->errors();
    // The grounds follow: the main window's page and the session window's tab bar.
    auto followed = [&] {
      drain();
      const Picture m = look(*main), s = look(*session);
      const double mainGround = m.meanLuminance(40, m.height), sessionBar = s.meanLuminance(0, 28);
      return step.dark ? mainGround < 0.2 && sessionBar < 0.2 : mainGround > 0.6 && sessionBar > 0.6;
    };
    EXPECT_TRUE(eventually(followed, std::chrono::seconds(10))) << step.radio;
    // Maps written from now on describe the new look.
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(runtime.path() + "/map", ignored))
      std::filesystem::remove(file.path(), ignored);
    ASSERT_TRUE(eventually([&] {
      drain();
      return mapOf(main->title) && mapOf(session->title);
    })) << viewer->errors();
    for (const TopWindow* window : {&*main, &*session}) {
      std::string list;
      for (const auto& b : unreadable(*window)) list += "\n  " + b;
      EXPECT_TRUE(list.empty()) << step.radio << " in \"" << window->title << "\":" << list;
    }
  }
  display.requestClose(session->id);
  display.requestClose(main->id);
  EXPECT_EQ(viewer->waitForExit(std::chrono::seconds(30)), 0) << viewer->errors();
}

}  // namespace
}  // namespace tarnwick::app
