#pragma once
// The opened core library: symbol lookup by name. Shared by the binding's wire object.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/library/shared_library.h"

namespace tarnwick::app {

// The platform's file name of the core library that every window opens.
inline constexpr const char* kCoreLibraryName = platform::library::kCoreLibraryFile;

class CoreLibrary {
 public:
  // Opens the library by name (the loader's search path) or by path.
  static std::expected<std::shared_ptr<CoreLibrary>, std::string> open(const std::string& name = kCoreLibraryName);
  ~CoreLibrary();

  // The same library with some exports hidden, as a library built without them would be.
  static std::shared_ptr<CoreLibrary> withoutExportsForTesting(std::shared_ptr<CoreLibrary> library,
                                                               std::vector<std::string> hidden);

  // The export's address, or the loader's lookup error.
  std::expected<void*, std::string> lookup(const char* symbol) const;
  const std::string& name() const { return _name; }

 private:
  CoreLibrary(std::shared_ptr<platform::library::SharedLibrary> library, std::string name);
  std::shared_ptr<platform::library::SharedLibrary> _library;
  std::string _name;
  std::vector<std::string> _hidden;
};

}  // namespace tarnwick::app
