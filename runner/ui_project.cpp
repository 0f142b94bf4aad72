/*
 * Holds the paths and entry arguments as owned strings and lends them to the engine as C pointers
 * when a project is created.
 */
#include "runner/ui_project.h"

namespace tarnwick::runner {

UiProject::UiProject(const std::string& dataFolder)
    : UiProject(dataFolder + "/ui_assets", dataFolder + "/icudtl.dat", dataFolder + "/app.so") {}

UiProject::UiProject(std::string assetsPath, std::string icuDataPath, std::string aotLibraryPath)
    : assets_(std::move(assetsPath)), icuData_(std::move(icuDataPath)), aotLibrary_(std::move(aotLibraryPath)) {}

std::unique_ptr<UiEngineProjectState, UiProject::Deleter> UiProject::toEngineProject() const {
  std::vector<const char*> arguments;
  for (const auto& arg : entryArguments_) arguments.push_back(arg.c_str());
  // These pointers are only borrowed: the strings belong to this object and the pointer array ends
  // with this call, so nothing may use the array after the return.
  UiEngineProjectProperties properties{assets_.c_str(), icuData_.c_str(), aotLibrary_.c_str(),
                                       static_cast<int>(arguments.size()), arguments.data()};
  return std::unique_ptr<UiEngineProjectState, Deleter>(UiEngineProjectCreate(&properties));
}

}  // namespace tarnwick::runner
