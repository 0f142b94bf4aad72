#pragma once
// The UI project: the data folder's three paths and the UI entry arguments.
#include <memory>
#include <string>
#include <vector>

#include "engine/ui_engine.h"

namespace tarnwick::runner {

class UiProject {
 public:
  // Paths are relative to the program's folder.
  explicit UiProject(const std::string& dataFolder);
  UiProject(std::string assetsPath, std::string icuDataPath, std::string aotLibraryPath);

  const std::string& assetsPath() const { return assets_; }
  const std::string& icuDataPath() const { return icuData_; }
  const std::string& aotLibraryPath() const { return aotLibrary_; }
  const std::vector<std::string>& entryArguments() const { return entryArguments_; }
  void setEntryArguments(std::vector<std::string> arguments) { entryArguments_ = std::move(arguments); }

  struct Deleter {
    void operator()(UiEngineProjectState* project) const { UiEngineProjectDestroy(project); }
  };
  // The engine's copy of the project.
  std::unique_ptr<UiEngineProjectState, Deleter> toEngineProject() const;

 private:
  std::string assets_;
  std::string icuData_;
  std::string aotLibrary_;
  std::vector<std::string> entryArguments_;
};

}  // namespace tarnwick::runner
