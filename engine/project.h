#pragma once
// The UI project an engine runs: where its assets, Unicode data and compiled UI
// module are, and the arguments the UI entry gets.
#include <string>
#include <vector>

namespace tarnwick::engine {

struct Project {
  std::string assetsPath;
  std::string icuDataPath;
  std::string aotLibraryPath;
  std::vector<std::string> entryArguments;
};

// A relative path taken from the program's own folder, as the project's paths are.
std::string resolveFromProgramFolder(const std::string& path);

}  // namespace tarnwick::engine
