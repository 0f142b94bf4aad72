#pragma once
// The floating session toolbar's state of one page: pinned, hidden and collapsed.
#include <string>

#include "app/common/reactive.h"

namespace tarnwick::app {

class CorvexaImpl;

class ToolbarState {
 public:
  Reactive<bool> pin{false};
  Reactive<bool> hide{false};
  Reactive<bool> collapse{false};

  // Flips the session toggle "hide-toolbar" and the hidden flag.
  void switchHide(CorvexaImpl* core, const std::string& sessionId);
};

}  // namespace tarnwick::app
