#pragma once
// One viewer as the walk drives it: a private Xvfb display, the stand-in web service, the test
// build of the viewer on the stand-in core, and the probe that asks the viewer what it shows.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/walk/walk_probe.h"
#include "app/tests/walk/walk_rules.h"
#include "runner/tests/child_process.h"

namespace tarnwick::app::testing {
class Display;
}

namespace tarnwick::app::walk {

struct LaunchOptions {
  bool dark = false;
  std::string language;          // empty: English
  std::string coreState;         // more of the stand-in core's state.json (a JSON object's members)
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // more of the viewer's environment
  // Also the account server of the address books and device groups, which the core reaches.
  bool accounts = false;
  // Local options of the core, over the walk's own (which turns the question before closing
  // several tabs off).
  std::map<std::string, std::string> local = {};
};

class ViewerSession {
 public:
  ViewerSession();
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Starts the display, the service and the viewer; the reason when one of them does not come up.
  std::optional<std::string> start(const LaunchOptions& options);
  // A second start of the viewer with these arguments, which hands them to the running one.
  bool handOver(const std::vector<std::string>& arguments);

  // What the viewer shows now, asked once every window has drawn itself and stopped changing.
  std::optional<Probe> settledProbe();
  // What the viewer shows now, changing or not.
  std::optional<Probe> probe() { return probeOnce(); }
  Picture grab(unsigned long window);
  // What the window showed when the last probe was taken (the grab that settled with it), so
  // that the pixels checked and the widgets the probe placed are of one moment: a viewer that
  // changes by itself later (a toolbar that collapses after a while) cannot split the two.
  // A window the probe did not grab is grabbed now.
  Picture pictureOfProbe(unsigned long window);
  // The top-level windows above `window`, as screen boxes.
  std::vector<Box> coveringBoxes(const Probe& probe, unsigned long window);

  // The text of the last probe answer, as the viewer wrote it.
  const std::string& lastProbeText() const { return lastProbeText_; }
  testing::Display& x() { return *x_; }
  const std::string& serviceUser(int i) const { return users_[i].first; }
  const std::string& servicePassword(int i) const { return users_[i].second; }
  // The account server's seeded accounts (when it was started).
  const std::string& accountUser(int i) const { return accountUsers_[i].first; }
  const std::string& accountPassword(int i) const { return accountUsers_[i].second; }
  std::string viewerErrors() const { return viewer_ ? viewer_->errors() : std::string(); }
  bool viewerRunning() { return viewer_ && viewer_->running(); }
  // Keeps the viewer's output flowing, so that it never blocks on a full pipe.
  void drain();

 private:
  std::optional<Probe> probeOnce();
  bool startDisplay();

  runner::testing::TempFolder folder_;
  std::string displayName_;
  std::unique_ptr<runner::testing::ChildProcess> xvfb_, service_, accounts_, viewer_;
  std::unique_ptr<testing::Display> x_;
  std::map<std::string, std::optional<std::string>> environment_;
  std::vector<std::pair<std::string, std::string>> users_, accountUsers_;
  int probes_ = 0;
  std::string lastProbeText_;
  std::map<unsigned long, Picture> probePictures_;
};

}  // namespace tarnwick::app::walk
