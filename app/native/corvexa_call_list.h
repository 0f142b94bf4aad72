#pragma once
// The table of core calls as the binding was generated from it.
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct CorvexaCallInfo {
  std::string_view coreName;  // snake case, the export is "wire_" + this
  std::string_view method;    // the CorvexaImpl method
  std::string_view mode;      // "async", "sync" or "stream"
  std::string_view result;
  int argCount;
};

const std::vector<CorvexaCallInfo>& corvexaCalls();

}  // namespace tarnwick::app
