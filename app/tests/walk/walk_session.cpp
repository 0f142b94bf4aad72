#include "app/tests/walk/walk_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tarnwick_test_paths.h"

#include "app/tests/xvfb/x_display.h"  // last: it brings Xlib

namespace tarnwick::app::walk {

using namespace std::chrono_literals;

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The display numbers the walk may take: TARNWICK_WALK_DISPLAYS ("710-739") where a machine
// shares its displays out, otherwise any free one from 100 on.
std::pair<int, int> displayRange() {
  int first = 100, last = 999;
  if (const char* range = std::getenv("TARNWICK_WALK_DISPLAYS"); range && *range) std::sscanf(range, "%d-%d", &first, &last);
  return {first, last};
}

// A session's picture keeps moving under the controls drawn over it: its pixels are left out
// when a window is compared with itself, and those of the controls over it are kept, so that a
// window is settled once everything but the moving picture has stopped changing.
std::vector<unsigned> steadyPixels(const TopLevel& top, Picture picture) {
  std::vector<Box> moving, kept;
  for (const Widget& w : top.widgets) {
    if (w.name == "image-paint") moving.push_back(w.seen);
    else if (!w.role.empty()) kept.push_back(w.seen);
  }
  if (moving.empty() || picture.empty()) return std::move(picture.pixels);
  for (const Box& m : moving)
    for (int y = std::max(0, m.y); y < std::min(picture.height, m.y + m.h); ++y)
      for (int x = std::max(0, m.x); x < std::min(picture.width, m.x + m.w); ++x) {
        bool keep = false;
        for (const Box& k : kept) keep = keep || (x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h);
        if (!keep) picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = 0;
      }
  return std::move(picture.pixels);
}

// What a stand-in server writes to its ready file once it serves: where, its certificate
// authority and its seeded accounts.
struct Served {
  std::string origin, ca;
  std::vector<std::pair<std::string, std::string>> users;
};

// Starts the stand-in server `program` into `process` and reads its ready file; the reason when
// it does not come up.
std::expected<Served, std::string> startServer(const char* program, const std::string& readyFile, const std::string& what,
                                               std::unique_ptr<runner::testing::ChildProcess>& process) {
  process = runner::testing::ChildProcess::start(program, {"--ready-file", readyFile}, {});
  if (!process) return std::unexpected(what + " does not start");
  std::string ready;
  for (int wait = 0; wait < 300 && ready.empty(); ++wait) {
    ready = readFile(readyFile);
    if (ready.empty()) process->waitForError("\x01", 20ms);
  }
  if (ready.empty()) return std::unexpected(what + " is not ready: " + process->errors());
  Served served;
  std::istringstream lines(ready);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind >> a >> b;
    if (kind == "origin") served.origin = a;
    if (kind == "ca") served.ca = a;
    if (kind == "user") served.users.emplace_back(a, b);
  }
  return served;
}

}  // namespace

ViewerSession::ViewerSession() = default;

ViewerSession::~ViewerSession() {
  if (viewer_) viewer_->kill();
  if (service_) service_->kill();
  if (accounts_) accounts_->kill();
  x_.reset();
  // The X server ends by its own hand on a terminate signal, which takes its lock file and
  // socket with it; killed outright it would leave the display number looking taken.
  if (xvfb_ && xvfb_->running()) {
    ::kill(xvfb_->pid(), SIGTERM);
    if (!xvfb_->waitForExit(10s)) xvfb_->kill();
  }
}

void ViewerSession::drain() {
  if (viewer_) viewer_->waitForError("\x01", 1ms);
  if (service_) service_->waitForError("\x01", 1ms);
  if (accounts_) accounts_->waitForError("\x01", 1ms);
}

// A free display number is claimed by its lock file, which the X server writes with its own
// process id: a display that another test's server took first is left for the next number.
bool ViewerSession::startDisplay() {
  const auto [first, last] = displayRange();
  // Tests that start together spread over the range instead of all trying its first number.
  const int span = last - first + 1;
  const int offset = static_cast<int>(::getpid() % span);
  for (int i = 0; i < span; ++i) {
    const int number = first + (offset + i) % span;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // A lock whose server has gone is stale: the server we start takes it over.
    if (const std::string owner = readFile(lock); !owner.empty()) {
      const int pid = std::atoi(owner.c_str());
      if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    }
    auto server = runner::testing::ChildProcess::start(
        "/usr/bin/Xvfb", {":" + std::to_string(number), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, {});
    if (!server) continue;
    const std::string name = ":" + std::to_string(number);
    bool ours = false;
    for (int wait = 0; wait < 200 && server->running(); ++wait) {
      const std::string owner = readFile(lock);
      if (!owner.empty() && std::atoi(owner.c_str()) == server->pid() && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        ours = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!ours) {
      server->kill();
      continue;
    }
    auto display = std::make_unique<testing::Display>(name.c_str());
    for (int wait = 0; wait < 100 && !*display; ++wait) {
      std::this_thread::sleep_for(20ms);
      display = std::make_unique<testing::Display>(name.c_str());
    }
    if (!*display) {
      server->kill();
      continue;
    }
    xvfb_ = std::move(server);
    x_ = std::move(display);
    displayName_ = name;
    return true;
  }
  return false;
}

std::optional<std::string> ViewerSession::start(const LaunchOptions& options) {
  if (!startDisplay()) return "no free X display";
  const std::string root = folder_.path();
  for (const char* sub : {"/xdg", "/system", "/core", "/map", "/data"}) ::mkdir((root + sub).c_str(), 0700);
  auto service = startServer(TARNWICK_WALK_WEBSERVICE, root + "/service.ready", "the stand-in web service", service_);
  if (!service) return service.error();
  const std::string origin = service->origin, ca = service->ca;
  users_ = service->users;
  std::string apiServer, apiCa;
  if (options.accounts) {
    auto accounts = startServer(TARNWICK_WALK_ACCOUNTSERVER, root + "/accounts.ready", "the account-server stand-in", accounts_);
    if (!accounts) return accounts.error();
    apiServer = accounts->origin, apiCa = accounts->ca;
    accountUsers_ = accounts->users;
  }
  std::map<std::string, std::string> values = {{"theme", options.dark ? "dark" : "light"}, {"enable-confirm-closing-tabs", "N"}};
  if (!options.language.empty()) values["lang"] = options.language;
  for (const auto& [key, value] : options.local) values[key] = value;
  std::string local;
  for (const auto& [key, value] : values) local += (local.empty() ? "\"" : ", \"") + key + "\": \"" + value + "\"";
  std::ofstream(root + "/core/state.json") << R"({"local": {)" << local << "}" << (options.coreState.empty() ? "" : ", ")
                                           << options.coreState << "}";
  environment_ = {{"DISPLAY", displayName_},
                  {"TARNWICK_RUNTIME_DIR", root},
                  {"CORVEXA_STANDIN_DIR", root + "/core"},
                  {"XDG_RUNTIME_DIR", root + "/xdg"},
                  {"XDG_DATA_HOME", root + "/data"},
                  {"HOME", root},
                  {"TARNWICK_SYSTEM_ROOT", root + "/system"},
                  {"TARNWICK_UI_MAP_DIR", root + "/map"},
                  {"TARNWICK_SERVICE_ORIGIN", origin},
                  {"TARNWICK_CA_BUNDLE", ca},
                  {"QT_QPA_PLATFORM", "xcb"},
                  {"QT_SCALE_FACTOR", std::nullopt},
                  {"QT_SCREEN_SCALE_FACTORS", std::nullopt}};
  for (const auto& [name, value] : options.environment) environment_[name] = value;
  if (options.accounts) {
    environment_["CORVEXA_STANDIN_API_SERVER"] = apiServer;
    environment_["CORVEXA_STANDIN_CA"] = apiCa;
  }
  viewer_ = runner::testing::ChildProcess::start(TARNWICK_TESTING_RUNNER_PATH, options.arguments, environment_);
  if (!viewer_) return "the viewer does not start";
  for (int wait = 0; wait < 600; ++wait) {
    drain();
    if (auto probe = probeOnce(); probe && !probe->tops.empty()) return std::nullopt;
    if (!viewer_->running()) return "the viewer ended: " + viewer_->errors();
  }
  return "the viewer shows no window: " + viewer_->errors();
}

bool ViewerSession::handOver(const std::vector<std::string>& arguments) {
  auto second = runner::testing::ChildProcess::start(TARNWICK_TESTING_RUNNER_PATH, arguments, environment_);
  if (!second) return false;
  for (int wait = 0; wait < 200 && second->running(); ++wait) {
    drain();
    second->waitForExit(50ms);
  }
  return !second->running();
}

std::optional<Probe> ViewerSession::probeOnce() {
  const std::filesystem::path folder = folder_.path() + "/map";
  const int number = ++probes_;
  {
    std::ofstream(folder / "probe.request.new") << number << "\n";
  }
  std::error_code error;
  std::filesystem::rename(folder / "probe.request.new", folder / "probe.request", error);
  const std::filesystem::path answer = folder / ("probe." + std::to_string(number));
  for (int wait = 0; wait < 250; ++wait) {
    if (std::filesystem::exists(answer, error)) {
      lastProbeText_ = readFile(answer);
      auto probe = parseProbe(lastProbeText_);
      std::filesystem::remove(answer, error);
      return probe;
    }
    viewer_->waitForError("\x01", 20ms);
  }
  return std::nullopt;
}

Picture ViewerSession::grab(unsigned long window) {
  Picture picture;
  picture.pixels = x_->pixels(window, picture.width, picture.height);
  return picture;
}

std::optional<Probe> ViewerSession::settledProbe() {
  // Settled: two probes and the grabs of every window between them agree. A window that keeps
  // changing (a session's moving picture) is taken as it is after a few rounds.
  std::optional<Probe> last;
  std::map<unsigned long, std::vector<unsigned>> lastPixels;
  probePictures_.clear();
  for (int round = 0; round < 12; ++round) {
    if (round) std::this_thread::sleep_for(40ms);
    drain();
    auto probe = probeOnce();
    if (!probe) continue;
    std::map<unsigned long, std::vector<unsigned>> pixels;
    std::map<unsigned long, Picture> pictures;
    for (const TopLevel& top : probe->tops) {
      pictures[top.window] = grab(top.window);
      pixels[top.window] = steadyPixels(top, pictures[top.window]);
    }
    std::ostringstream shape, lastShape;
    auto shapeOf = [](const Probe& p, std::ostringstream& out) {
      for (const TopLevel& t : p.tops) {
        out << t.window << ":" << t.frame.w << "x" << t.frame.h << ";";
        for (const Widget& w : t.widgets) out << w.id << w.rect.x << "," << w.rect.y << "," << w.rect.w << w.text << w.enabled << w.focused << ";";
      }
    };
    shapeOf(*probe, shape);
    if (last) shapeOf(*last, lastShape);
    const bool same = last && shape.str() == lastShape.str() && pixels == lastPixels;
    last = std::move(probe);
    lastPixels = std::move(pixels);
    probePictures_ = std::move(pictures);
    if (same) return last;
  }
  return last;
}

Picture ViewerSession::pictureOfProbe(unsigned long window) {
  if (const auto found = probePictures_.find(window); found != probePictures_.end()) return found->second;
  return grab(window);
}

std::vector<Box> ViewerSession::coveringBoxes(const Probe& probe, unsigned long window) {
  std::vector<Box> out;
  bool above = false;
  for (Window w : x_->stacking()) {
    if (w == window) {
      above = true;
      continue;
    }
    if (!above) continue;
    if (const TopLevel* top = probe.top(w)) out.push_back(top->frame);
  }
  return out;
}

}  // namespace tarnwick::app::walk
