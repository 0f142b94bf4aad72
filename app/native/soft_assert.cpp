/*
 * Prints a failed condition and its place to stderr, then returns so the caller can recover.
 */
#include "app/native/soft_assert.h"

#include <cstdio>

namespace tarnwick::app {

void reportSoftAssertion(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "soft assertion failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
}

}  // namespace tarnwick::app
