#pragma once
// One viewer instance per application name.
#include <string>
#include <vector>

namespace tarnwick::runner {

// Arguments that let a new instance start beside a running one, matched exactly.
inline const std::vector<std::string> SecondInstanceArguments = {"--install", "--cm"};

enum class InstanceDecision { StartNew, Raised, Forwarded };

// Looks for a running window of the runner's class titled `appName`. Without one, or
// with a second-instance argument, a new instance starts. Otherwise the running one
// is raised (no arguments) or gets this process's command line through the link
// plugin; the caller then exits with 1.
InstanceDecision settleSingleInstance(const std::string& appName, const std::vector<std::string>& arguments);

}  // namespace tarnwick::runner
