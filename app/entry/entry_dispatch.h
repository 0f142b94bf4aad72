#pragma once
// Which kind of window an engine instance is, read from its entry arguments: the
// runner's first window (process arguments, then the core's strings) or a sub-window
// that the multi-window service started with "multi_window", its id and a start object.
#include <string>
#include <vector>

#include "app/window/window_kinds.h"

namespace tarnwick::app {

EntryDecision dispatchEntry(const std::vector<std::string>& arguments);

}  // namespace tarnwick::app
