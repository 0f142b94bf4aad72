#pragma once
// A broken invariant the program can live through: TARNWICK_ASSERT(condition, action) logs the
// condition and where it failed, then runs `action` (return, co_return, continue, ...), the safe way
// out. For what the code's own structure promises (the window owner destroys a window's pages before
// its context, so a page never sees its window gone), not for what outside input or timing may do:
// those are ordinary branches.
namespace tarnwick::app {

// Writes "soft assertion failed: <condition> at <file>:<line>" to the error output.
void reportSoftAssertion(const char* condition, const char* file, int line);

}  // namespace tarnwick::app

// The else form keeps `action` free to be break or continue of the loop around it.
#define TARNWICK_ASSERT(condition, action)                                       \
  if (condition) {                                                               \
  } else {                                                                       \
    ::tarnwick::app::reportSoftAssertion(#condition, __FILE__, __LINE__);        \
    action;                                                                      \
  }                                                                              \
  do {                                                                           \
  } while (false)
