#pragma once
// A failed system call as this layer reports it: the error number and its text after what failed.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/process/child_process.h"

namespace tarnwick::platform::process {

inline ProcessError sysError(int code, std::string_view what) {
  return ProcessError{code, std::string(what) + ": " + std::strerror(code)};
}

}  // namespace tarnwick::platform::process
