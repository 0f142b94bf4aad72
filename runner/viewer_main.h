#pragma once
// The runner's entry: the core first, then the single instance, then the window.
namespace tarnwick::runner {

// Returns the process's exit code.
int ViewerMain(int argc, const char* const* argv);

}  // namespace tarnwick::runner
