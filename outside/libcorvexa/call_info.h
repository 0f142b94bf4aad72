#pragma once
// The stand-in's view of one core call, generated from the same table as the UI's binding.
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tarnwick::standin {

enum class CallMode { Async, Sync, Stream };

struct ArgInfo {
  std::string_view name;
  std::string_view type;
};

struct CallInfo {
  std::string_view name;
  CallMode mode;
  std::string_view result;
  std::vector<ArgInfo> args;
};

const char* modeName(CallMode mode);

}  // namespace tarnwick::standin
